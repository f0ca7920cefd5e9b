// "arbormap ui": the control's property page as a local web page, served by
// this process on 127.0.0.1 until Ctrl-C.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "control/outline.h"
#include "platform/ddeclient.h"

struct WebUiOptions {
    uint16_t port = 0;  // 0: a free port
    std::optional<std::string> controlFile;
    ToggleScript toggleScript = ToggleScript::JavaScript;
    std::string registryPath;  // empty: the default registry file
    std::string modulePath;    // what registration names as the server
};

// Serves the page; host answers the document-path request. Prints the page's
// address (with its token) on standard output. Returns the exit status.
int runWebUi(const WebUiOptions& options, platform::DdeClient& host);

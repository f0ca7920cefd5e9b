// The page's documents at their addresses: the page itself, its style sheet
// and its script, from the web files built into the binary.
#pragma once

#include <optional>
#include <string>
#include <string_view>

struct PageFile {
    std::string body;
    const char* contentType;
};

// The document at path ("/", "/index.html", "/app.css", "/app.js"), or none.
// The page names its style sheet and script with the token, so the browser
// may load them.
std::optional<PageFile> pageFile(std::string_view path, std::string_view token);

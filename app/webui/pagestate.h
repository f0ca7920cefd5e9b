// The page's state (GET /api/state and the answer to every command): the
// items, the status texts since the page last looked, the open modal box,
// the crawl controls, the control's run-time text and the registration panel.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

class CArbormapCtrl;
class CArbormapPropPage;
class JsonWriter;
class ModalHost;
class RegistrationPanel;
class WebPageWindow;

struct PageStateSources {
    WebPageWindow& window;
    CArbormapPropPage& page;
    ModalHost& modals;
    CArbormapCtrl& control;
    RegistrationPanel& registration;
    const std::optional<std::string>& controlFile;
    const std::string& startFolder;  // where the file dialog opens
};

// Writes the state's members into the object out has open; the caller adds
// its own (a command's result) and closes it. since: the status texts the
// page has seen; startPending: a Start accepted but not yet begun.
void writePageState(JsonWriter& out, const PageStateSources& sources, size_t since,
                    bool startPending);

// The platform stand-ins of the web page: the page's items held in the
// server, message boxes and the file dialog as modal boxes in the browser
// (served by Arbormap), and the message pump that serves waiting requests.
#pragma once

#include <csignal>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/webui/webserver.h"
#include "platform/filedialog.h"
#include "platform/messagepump.h"
#include "platform/pagewindow.h"

class CArbormapPropPage;

// One open modal box: a message box, the file dialog or the About box. Its
// caller waits, serving requests, until the page answers it.
struct Modal {
    enum class Kind { MessageBox, FileDialog, About };
    Kind kind = Kind::MessageBox;
    int id = 0;
    std::optional<std::string> caption;  // none: the default caption
    std::string text;
    platform::FileDialogRequest request;  // the file dialog's
    bool done = false;
    int button = platform::IDCANCEL;
    std::optional<std::string> path;  // the file dialog's answer on OK
};

// Modal boxes open in the page, innermost last. run() returns when the page
// answered the box, or when the program is asked to stop.
class ModalHost {
  public:
    ModalHost(WebServer& server, const volatile std::sig_atomic_t& stopping)
        : server_(server), stopping_(stopping) {}
    Modal run(Modal modal);
    Modal* top() { return stack_.empty() ? nullptr : stack_.back(); }
    Modal* find(int id);

  private:
    WebServer& server_;
    const volatile std::sig_atomic_t& stopping_;
    std::vector<Modal*> stack_;
    int nextId_ = 1;
};

// Used when a box has no caption of its own.
inline constexpr const char* kDefaultCaption = "Arbormap";

class WebPageWindow : public platform::PageWindow {
  public:
    explicit WebPageWindow(ModalHost& modals);

    bool hasItem(int item) override;
    std::string getItemText(int item) override;
    void setItemText(int item, std::string_view text) override;
    void enableItem(int item, bool enable) override;
    int messageBox(std::string_view text, std::optional<std::string_view> caption,
                   unsigned type) override;
    int appMessageBox(std::string_view text, unsigned type) override;
    void invalidateItem(int item, bool erase) override;
    void updateItem(int item) override;

    bool isEnabled(int item) const { return disabled_.count(item) == 0; }
    // Every text item 213 was given, numbered from 1, so the page can show
    // each one even when several changed between two looks.
    const std::vector<std::string>& statusTexts() const { return statusTexts_; }
    // Bumped by every visible change.
    uint64_t version() const { return version_; }

  private:
    ModalHost& modals_;
    std::map<int, std::string> texts_;
    std::set<int> disabled_;
    std::vector<std::string> statusTexts_;
    uint64_t version_ = 0;
};

// The crawl's pump: requests waiting on the server are its messages. Ctrl-C
// counts as one "Stop Scanning".
class WebMessagePump : public platform::MessagePump {
  public:
    WebMessagePump(WebServer& server, const volatile std::sig_atomic_t& stopping)
        : server_(server), stopping_(stopping) {}
    void setPage(CArbormapPropPage* page) { page_ = page; }

    bool hasMessage() override;
    void dispatchOne() override;
    uint32_t tickCount() override;

  private:
    WebServer& server_;
    const volatile std::sig_atomic_t& stopping_;
    CArbormapPropPage* page_ = nullptr;
    bool stopSent_ = false;
};

// The page's own open-file dialog.
class WebFileDialog : public platform::FileDialog {
  public:
    explicit WebFileDialog(ModalHost& modals) : modals_(modals) {}
    std::optional<std::string> run(const platform::FileDialogRequest& request) override;

  private:
    ModalHost& modals_;
};

// The entries of a dialog filter text "Description|patterns|...||".
struct FilterEntry {
    std::string description;
    std::vector<std::string> patterns;  // "*.htm", ...
};
std::vector<FilterEntry> parseFilter(std::string_view filter);
// Whether a file name matches one of the patterns, ignoring letter case as
// the dialog does; "*.*" takes every name.
bool matchesFilter(std::string_view name, const FilterEntry& entry);
// The dialog's answer for a typed name in a folder: absolute, normalised, and
// with ".ext" added when the last step has no extension and ext is given.
std::string dialogPath(std::string_view folder, std::string_view name, std::string_view ext);

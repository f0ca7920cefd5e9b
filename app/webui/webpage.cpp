/*
 * Keeps the page's item texts and enabled states in memory and turns blocking calls, a message box
 * or the file dialog, into boxes the browser answers. Such a call puts a Modal on ModalHost's
 * stack and serves requests until the box is done or the stop flag is seen. The pump lets a crawl
 * take requests between its own steps in the same way, through serve(0). The free functions at the
 * end split a dialog filter, match names against it and complete a typed name.
 */
#include "app/webui/webpage.h"

#include <fnmatch.h>

#include <chrono>
#include <filesystem>

#include "control/arbormappage.h"

using namespace platform;

Modal* ModalHost::find(int id) {
    for (Modal* modal : stack_)
        if (modal->id == id) return modal;
    return nullptr;
}

// The stack points at this by-value parameter, so an answer written through find() or top() lands
// in the object returned here. Calls nest: an inner run() has popped its own box before this one
// goes on, so pop_back() removes this box.
Modal ModalHost::run(Modal modal) {
    modal.id = nextId_++;
    modal.done = false;
    stack_.push_back(&modal);
    server_.enterModal();
    while (!modal.done && !stopping_) server_.serve(200);
    server_.leaveModal();
    stack_.pop_back();
    if (!modal.done) modal.button = IDCANCEL;
    return modal;
}

WebPageWindow::WebPageWindow(ModalHost& modals) : modals_(modals) {
    // The status group stays disabled until a scan starts.
    disabled_.insert(item::StatusGroup);
}

bool WebPageWindow::hasItem(int item) {
    return item::isPageItem(item);
}

std::string WebPageWindow::getItemText(int item) {
    auto it = texts_.find(item);
    return it != texts_.end() ? it->second : std::string();
}

void WebPageWindow::setItemText(int item, std::string_view text) {
    if (!item::isPageItem(item)) return;
    texts_[item] = std::string(text);
    if (item == item::StatusText) statusTexts_.emplace_back(text);
    ++version_;
}

void WebPageWindow::enableItem(int item, bool enable) {
    if (!item::isPageItem(item)) return;
    if (enable)
        disabled_.erase(item);
    else
        disabled_.insert(item);
    ++version_;
}

int WebPageWindow::messageBox(std::string_view text, std::optional<std::string_view> caption,
                              unsigned) {
    Modal modal;
    modal.kind = Modal::Kind::MessageBox;
    if (caption) modal.caption = std::string(*caption);
    modal.text = std::string(text);
    // Bumped before the wait, since run() returns only once the box is closed.
    ++version_;
    return modals_.run(std::move(modal)).button;
}

int WebPageWindow::appMessageBox(std::string_view text, unsigned type) {
    return messageBox(text, std::nullopt, type);
}

void WebPageWindow::invalidateItem(int, bool) {
    ++version_;
}

void WebPageWindow::updateItem(int) {
    ++version_;
}

bool WebMessagePump::hasMessage() {
    if (stopping_ && !stopSent_) return true;
    return server_.hasWaiting();
}

void WebMessagePump::dispatchOne() {
    if (stopping_ && !stopSent_) {
        // Set before the call, so a dispatchOne() reached from inside the handler cannot send the
        // stop twice.
        stopSent_ = true;
        if (page_) page_->OnStopScanning();
        return;
    }
    server_.serve(0);
}

uint32_t WebMessagePump::tickCount() {
    using namespace std::chrono;
    // Cut to 32 bits, the count wraps after about 49.7 days; unsigned differences stay right
    // across the wrap.
    return static_cast<uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

std::optional<std::string> WebFileDialog::run(const FileDialogRequest& request) {
    Modal modal;
    modal.kind = Modal::Kind::FileDialog;
    modal.request = request;
    Modal answer = modals_.run(std::move(modal));
    if (answer.button != IDOK || !answer.path) return std::nullopt;
    return answer.path;
}

std::vector<FilterEntry> parseFilter(std::string_view filter) {
    std::vector<std::string> parts;
    size_t pos = 0;
    // The <= keeps the empty piece after a final bar: "Web|*.htm||" gives "Web", "*.htm", "" and
    // "", and the loop below stops at the empty description.
    while (pos <= filter.size()) {
        size_t bar = filter.find('|', pos);
        if (bar == std::string_view::npos) bar = filter.size();
        parts.emplace_back(filter.substr(pos, bar - pos));
        pos = bar + 1;
    }
    std::vector<FilterEntry> entries;
    for (size_t k = 0; k + 1 < parts.size(); k += 2) {
        if (parts[k].empty()) break;  // "||" ends the list
        FilterEntry entry;
        entry.description = parts[k];
        std::string_view list = parts[k + 1];
        size_t start = 0;
        while (start <= list.size()) {
            size_t semi = list.find(';', start);
            if (semi == std::string_view::npos) semi = list.size();
            std::string_view one = list.substr(start, semi - start);
            while (!one.empty() && one.front() == ' ') one.remove_prefix(1);
            while (!one.empty() && one.back() == ' ') one.remove_suffix(1);
            if (!one.empty()) entry.patterns.emplace_back(one);
            start = semi + 1;
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

bool matchesFilter(std::string_view name, const FilterEntry& entry) {
    std::string text(name);
    for (const std::string& pattern : entry.patterns) {
        // fnmatch() would want a real dot for "*.*" and so miss a name like "README".
        if (pattern == "*.*" || pattern == "*") return true;
        if (::fnmatch(pattern.c_str(), text.c_str(), FNM_CASEFOLD) == 0) return true;
    }
    return false;
}

std::string dialogPath(std::string_view folder, std::string_view name, std::string_view ext) {
    std::filesystem::path path(name);
    if (!path.is_absolute()) path = std::filesystem::path(folder) / path;
    path = path.lexically_normal();
    std::string text = path.string();
    std::string last = path.filename().string();
    // With ext "htm", "page" in "/srv" becomes "/srv/page.htm", while "page.txt" stays as it is. A
    // path ending in a slash has an empty last step and gets nothing added.
    if (!ext.empty() && !last.empty() && last != "." && last != ".." &&
        last.find('.') == std::string::npos)
        text += "." + std::string(ext);
    return text;
}

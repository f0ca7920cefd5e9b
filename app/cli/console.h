// The console stand-ins for the property page: items held in memory, status
// lines and message boxes on standard error, Ctrl-C as "Stop Scanning", and a
// host that answers the document-path request from the command line.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "net/netwait.h"
#include "platform/ddeclient.h"
#include "platform/messagepump.h"
#include "platform/pagewindow.h"

class CArbormapPropPage;

class ConsolePageWindow : public platform::PageWindow {
  public:
    explicit ConsolePageWindow(bool quiet);
    ~ConsolePageWindow() override;

    bool hasItem(int item) override;
    std::string getItemText(int item) override;
    void setItemText(int item, std::string_view text) override;
    void enableItem(int, bool) override {}
    int messageBox(std::string_view text, std::optional<std::string_view> caption,
                   unsigned type) override;
    int appMessageBox(std::string_view text, unsigned type) override;
    void invalidateItem(int, bool) override {}
    void updateItem(int) override {}

    // Ends a status line rewritten in place, so later output starts afresh.
    void finishStatusLine();

    // Rewrites the status line with text for a while (on a terminal only,
    // and not when quiet); the next status text replaces it.
    void showPassingStatus(std::string_view text);
    bool showsStatusLine() const { return terminal_ && !quiet_; }

    // What the rewritten line shows in front of the status on a terminal
    // ("[523 read, 647 waiting, 84/s]"); empty for nothing.
    void setProgressText(std::function<std::string()> text) { progressText_ = std::move(text); }

    // Status lines only where a person watches: on a terminal, rewritten in
    // place; nothing in a log (the check command's choice).
    void setStatusOnTerminalOnly(bool only) { terminalOnly_ = only; }
    // Every status text passes on one line that is wiped at the end, but a
    // stop, which keeps its line: for a command whose report lists the
    // failures, so that each is told once.
    void setPassingStatus(bool passing) { passing_ = passing; }

    // The editor's warning that the document path is not known, shown in
    // these words instead, once, and not at all when quiet.
    void replaceNoDocumentWarning(std::string text) { noDocumentText_ = std::move(text); }

    // One status text as one console line: the page shows "Reading ...\n<url>"
    // on two lines, the console keeps one; a reason on the next line follows
    // a colon.
    static std::string statusLine(std::string_view text);

  private:
    void rewriteLine(std::string line);
    // Texts that end a crawl or report a failure stay on a line of their own.
    static bool keepsItsLine(std::string_view text);

    std::function<std::string()> progressText_;
    std::map<int, std::string> items_;
    bool quiet_;
    bool terminal_;
    bool statusOpen_ = false;
    bool terminalOnly_ = false;
    bool passing_ = false;
    std::optional<std::string> noDocumentText_;
    bool noDocumentShown_ = false;
};

// While the crawl waits for one server for more than two seconds, the status
// line says so: "waiting for 127.0.0.1:8080 (12 s)". Served by the network's
// waits (see netwait) while it lives.
class ConsoleWaitNotice : public netwait::Companion {
  public:
    ConsoleWaitNotice(ConsolePageWindow& window, const CArbormapPropPage& page);
    ~ConsoleWaitNotice() override;
    ConsoleWaitNotice(const ConsoleWaitNotice&) = delete;
    ConsoleWaitNotice& operator=(const ConsoleWaitNotice&) = delete;

    void addDescriptors(std::vector<pollfd>& fds, int& timeoutMs) override;
    void serve() override;

  private:
    ConsolePageWindow& window_;
    const CArbormapPropPage& page_;
    netwait::Companion* previous_;
    std::string lastURL_;
    long lastRead_ = -1;
    std::chrono::steady_clock::time_point since_{};
};

// "retry 2 of 3 later: URL: reason": a failed document queued for another
// attempt, which comes when the crawl's queue reaches it again.
std::string retryStatusText(int32_t attempt, int32_t attempts, std::string_view url,
                            std::string_view reason);
// Shows each retry on the status line that window rewrites on a terminal.
std::function<void(int32_t, int32_t, const std::string&, const std::string&)> retryNoticeOf(
    ConsolePageWindow& window);

// The progress of the page's running crawl for the status line: documents
// read, URLs waiting, documents read per second.
std::function<std::string()> progressTextOf(const CArbormapPropPage& page);

// Ctrl-C becomes one waiting "Stop Scanning" message; a second Ctrl-C while
// the first is still waiting ends the program the usual way.
class ConsoleMessagePump : public platform::MessagePump {
  public:
    ConsoleMessagePump();
    ~ConsoleMessagePump() override;
    void setPage(CArbormapPropPage* page) { page_ = page; }

    bool hasMessage() override;
    void dispatchOne() override;
    uint32_t tickCount() override;

    // True once Ctrl-C has been pressed during this run.
    bool interrupted() const;

  private:
    CArbormapPropPage* page_ = nullptr;
};

// The host editor: answers "document-path" with the document given on the
// command line, or does not answer at all.
class CommandLineHost : public platform::DdeClient {
  public:
    explicit CommandLineHost(std::optional<std::string> documentPath)
        : documentPath_(std::move(documentPath)) {}
    std::optional<std::string> request(std::string_view service, std::string_view topic,
                                       std::string_view item, unsigned format,
                                       uint32_t timeoutMs) override;

  private:
    std::optional<std::string> documentPath_;
};

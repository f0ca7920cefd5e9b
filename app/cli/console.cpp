/*
 * Stands in for the windows of a dialog program on a terminal: a crawl page sets item texts, shows
 * messages and polls for input, and these classes turn that into lines on standard error and a
 * Ctrl-C handler. A status text is written by setItemText as one line that is rewritten in place
 * on a terminal, and finishStatusLine has to close that line before other output. Ctrl-C sets a
 * flag in the signal handler, which the pump reports as a waiting message and dispatchOne turns
 * into a stop of the page. The flags are shared by the whole process, so one pump at a time can be
 * in use.
 */
#include "app/cli/console.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <memory>

#include "control/arbormappage.h"
#include "control/hostpath.h"
#include "control/outlinestrategy.h"
#include "control/report.h"
#include "control/scanflags.h"
#include "net/netwait.h"
#include "url/url.h"

namespace {

// Set by the handler and cleared by dispatchOne, while sawInterrupt stays set until a new pump is
// made, so interrupted() is still true after the stop was dealt with. volatile sig_atomic_t is a
// type a signal handler may write.
volatile sig_atomic_t pendingStop = 0;
volatile sig_atomic_t sawInterrupt = 0;

void onInterrupt(int) {
    if (pendingStop) {
        // A second Ctrl-C before the crawl noticed the first: give up at once.
        signal(SIGINT, SIG_DFL);
        // SIGINT is blocked while its handler runs, so this one is delivered on return and then
        // ends the process by the default action.
        raise(SIGINT);
        return;
    }
    pendingStop = 1;
    sawInterrupt = 1;
}

void writeErr(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace

ConsolePageWindow::ConsolePageWindow(bool quiet) : quiet_(quiet), terminal_(isatty(2)) {
    // The subscript creates an empty entry for each known item; setItemText ignores an item
    // without an entry.
    for (int item : platform::item::all) items_[item];
}

ConsolePageWindow::~ConsolePageWindow() {
    finishStatusLine();
}

bool ConsolePageWindow::hasItem(int item) {
    return items_.count(item) != 0;
}

std::string ConsolePageWindow::getItemText(int item) {
    auto it = items_.find(item);
    return it == items_.end() ? std::string() : it->second;
}

// Stores the text of any known item, but writes only a status text that differs from the last, so
// a repeated status does not fill a log.
void ConsolePageWindow::setItemText(int item, std::string_view text) {
    auto it = items_.find(item);
    if (it == items_.end()) return;
    bool changed = it->second != text;
    it->second = std::string(text);
    if (item != platform::item::StatusText || quiet_ || !changed) return;
    if (terminalOnly_ && !terminal_) return;
    std::string line = statusLine(text);
    // A line that is to stay closes the open one first and ends with a newline; the others are
    // overwritten by the next.
    if (terminal_ && (passing_ ? text == kStatusCancelled : keepsItsLine(text))) {
        finishStatusLine();
        writeErr(line);
        writeErr("\n");
    } else if (terminal_) {
        rewriteLine(std::move(line));
    } else {
        writeErr(line);
        writeErr("\n");
    }
    std::fflush(stderr);
}

// Makes one line of a status of several: a break after "..." becomes a space, another break
// becomes ": ", so "Failed\nreason" gives "Failed: reason". Carriage returns are dropped, which
// makes "\r\n" count as one break.
std::string ConsolePageWindow::statusLine(std::string_view text) {
    std::string line;
    line.reserve(text.size() + 2);
    for (char c : text) {
        if (c == '\r') continue;
        if (c != '\n') {
            line += c;
        } else if (line.ends_with("...")) {
            line += ' ';
        } else {
            line += ": ";
        }
    }
    return line;
}

bool ConsolePageWindow::keepsItsLine(std::string_view text) {
    // The failure text up to its placeholder.
    const std::string_view connectFailed = kStatusConnectFailed;
    return text == kStatusCancelled || text == kStatusFailed || text == kStatusDone ||
           text.starts_with(connectFailed.substr(0, connectFailed.find('$')));
}

// The progress goes in front, so that cutting to the width takes the end of the text and not the
// counts.
void ConsolePageWindow::rewriteLine(std::string line) {
    if (progressText_) {
        std::string progress = progressText_();
        if (!progress.empty()) line = progress + " " + line;
    }
    // Rewritten in place, so it must not wrap onto a second line.
    winsize ws{};
    // In 80 columns at most 79 bytes are written. If the width cannot be had, the line is left
    // uncut.
    if (ioctl(2, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 1 && line.size() >= ws.ws_col)
        line.resize(ws.ws_col - 1);
    // Back to the first column and erase to the end, or the tail of a longer line before would
    // remain.
    writeErr("\r\033[K");
    writeErr(line);
    statusOpen_ = true;
}

// Leaves the stored status text alone, so the next change of status simply writes over this line.
void ConsolePageWindow::showPassingStatus(std::string_view text) {
    if (!showsStatusLine()) return;
    rewriteLine(std::string(text));
    std::fflush(stderr);
}

// May be called at any time: without an open line it writes nothing.
void ConsolePageWindow::finishStatusLine() {
    if (statusOpen_) writeErr(passing_ ? "\r\033[K" : "\n");
    statusOpen_ = false;
}

// There is nobody to ask, so the text is printed and the answer is IDOK at once, even when quiet.
int ConsolePageWindow::messageBox(std::string_view text, std::optional<std::string_view> caption,
                                  unsigned) {
    finishStatusLine();
    if (caption) {
        writeErr(*caption);
        writeErr(": ");
    }
    writeErr(text);
    writeErr("\n");
    return platform::IDOK;
}

// The one warning with a replacement text is recognised by its wording and shown once at most;
// other messages go to messageBox.
int ConsolePageWindow::appMessageBox(std::string_view text, unsigned type) {
    if (noDocumentText_ && text == kNoDocumentPathWarning) {
        if (!quiet_ && !noDocumentShown_) {
            finishStatusLine();
            writeErr("arbormap: warning: " + *noDocumentText_ + "\n");
        }
        noDocumentShown_ = true;
        return platform::IDOK;
    }
    return messageBox(text, std::nullopt, type);
}

// Remembers the companion set before and puts it back at the end, so nested notices must end in
// reverse order.
ConsoleWaitNotice::ConsoleWaitNotice(ConsolePageWindow& window, const CArbormapPropPage& page)
    : window_(window), page_(page), previous_(netwait::setCompanion(this)) {}

ConsoleWaitNotice::~ConsoleWaitNotice() {
    netwait::setCompanion(previous_);
}

// Adds no descriptor and just shortens the wait: -1 (no limit) and 5000 become 1000, 200 stays.
void ConsoleWaitNotice::addDescriptors(std::vector<pollfd>&, int& timeoutMs) {
    // A turn every second, to count the seconds waited.
    if (timeoutMs < 0 || timeoutMs > 1000) timeoutMs = 1000;
}

// Counts from the last change of the read count or the URL. While either moves, the clock
// restarts; after 2 seconds without change the host is named with the seconds waited.
void ConsoleWaitNotice::serve() {
    const WebScanner* crawl = page_.runningScanner();
    if (!crawl) {
        // No read count is -1, so the next crawl starts its clock anew even at the same URL.
        lastRead_ = -1;
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    std::string url = page_.currentURL();
    const long read = crawl->getReadCount();
    if (read != lastRead_ || url != lastURL_) {
        lastRead_ = read;
        lastURL_ = std::move(url);
        since_ = now;
        return;
    }
    const auto waited = std::chrono::duration_cast<std::chrono::seconds>(now - since_).count();
    const URL target(lastURL_);
    if (waited < 2 || !target.isValid() || target.getHost().empty()) return;
    window_.showPassingStatus("waiting for " + target.getHost() + ":" +
                              std::to_string(target.getPort()) + " (" + std::to_string(waited) +
                              " s)");
}

std::string retryStatusText(int32_t attempt, int32_t attempts, std::string_view url,
                            std::string_view reason) {
    std::string text = "retry " + std::to_string(attempt) + " of " + std::to_string(attempts) +
                       " later: " + std::string(url);
    if (!reason.empty()) text += ": " + std::string(reason);
    return text;
}

std::function<void(int32_t, int32_t, const std::string&, const std::string&)> retryNoticeOf(
    ConsolePageWindow& window) {
    return [&window](int32_t attempt, int32_t attempts, const std::string& url,
                     const std::string& reason) {
        window.showPassingStatus(retryStatusText(attempt, attempts, url, reason));
    };
}

std::function<std::string()> progressTextOf(const CArbormapPropPage& page) {
    using Clock = std::chrono::steady_clock;
    // Shared because a std::function can be copied: all copies then count from the same start.
    auto started = std::make_shared<std::optional<Clock::time_point>>();
    return [&page, started]() -> std::string {
        const WebScanner* crawl = page.runningScanner();
        if (!crawl) {
            // Between two crawls the start is forgotten, so the rate of the next site does not
            // include the one before.
            started->reset();
            return {};
        }
        const Clock::time_point now = Clock::now();
        // The clock starts when the text is first asked for during a crawl. 90 documents read
        // after 45 seconds show as 2/s.
        if (!*started) *started = now;
        const double seconds = std::chrono::duration<double>(now - **started).count();
        const long read = crawl->getReadCount();
        std::string text = "[" + groupedNumber(read) + " read, " +
                           groupedNumber(static_cast<int64_t>(crawl->getQueuedCount())) +
                           " waiting";
        // A rate over less than a second says little.
        if (seconds >= 1) text += ", " + groupedNumber(std::lround(read / seconds)) + "/s";
        return text + "]";
    };
}

ConsoleMessagePump::ConsoleMessagePump() {
    pendingStop = 0;
    sawInterrupt = 0;
    struct sigaction sa {};
    sa.sa_handler = onInterrupt;
    sigemptyset(&sa.sa_mask);
    // sa_flags is zero, so without SA_RESTART a blocking call can return with EINTR on Ctrl-C.
    sigaction(SIGINT, &sa, nullptr);
    // Ctrl-C ends a wait on the network at once, before the pump has seen it.
    netwait::setStopCheck([] { return pendingStop != 0 || cancelRequested(); });
}

ConsoleMessagePump::~ConsoleMessagePump() {
    netwait::setStopCheck(nullptr);
    signal(SIGINT, SIG_DFL);
}

bool ConsoleMessagePump::hasMessage() {
    return pendingStop != 0;
}

// The flag is cleared before the page is called, so a Ctrl-C during the stop counts as a first one
// again and does not end the process.
void ConsoleMessagePump::dispatchOne() {
    if (!pendingStop) return;
    pendingStop = 0;
    if (page_) page_->OnStopScanning();
}

// Milliseconds cut to 32 bits, which wrap after about 49.7 days; the unsigned difference of two
// ticks stays right across one wrap.
uint32_t ConsoleMessagePump::tickCount() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint32_t>(ts.tv_sec * 1000ull + ts.tv_nsec / 1000000);
}

bool ConsoleMessagePump::interrupted() const {
    return sawInterrupt != 0;
}

// Answers a single request, the one for the document path, and that with nothing when the host was
// made without a path, as check makes it.
std::optional<std::string> CommandLineHost::request(std::string_view service,
                                                    std::string_view topic, std::string_view item,
                                                    unsigned format, uint32_t) {
    if (service != "kxwrite4" || !topic.empty() || item != "document-path" ||
        format != platform::CF_TEXT)
        return std::nullopt;
    return documentPath_;
}

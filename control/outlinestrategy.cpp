#include "control/outlinestrategy.h"

#include <string>
#include <utility>

#include "control/scanflags.h"
#include "support/message.h"
#include "support/trace.h"
#include "http/webconn.h"

namespace {
// The trace names of the control's strategy; the quotes belong to them.
constexpr const char* kTraceLibrary = "\"ArborMapCtl\"";
constexpr const char* kTraceModule = "\"ArborMap\"";

constexpr const char* kAcceptTrue = "STRATEGY returning TRUE  about $";
constexpr const char* kAcceptFalse = "STRATEGY returning FALSE about $";
constexpr const char* kReading = "Reading ...\n";
}  // namespace

OutlineScanStrategy::OutlineScanStrategy(SiteScope site, std::string_view cgiPattern,
                                         int32_t maxScanDepth, platform::PageWindow& page,
                                         int statusItem, platform::MessagePump& pump)
    : siteFilter(std::move(site)),
      cgiFilter(cgiPattern, true),
      maxScanDepth(maxScanDepth),
      pageWindow(page),
      statusItem(statusItem),
      pump(pump) {}

void OutlineScanStrategy::setURLFilters(const std::vector<std::string>& include,
                                        const std::vector<std::string>& exclude) {
    includes = compileURLPatterns(include);
    excludes = compileURLPatterns(exclude);
}

bool OutlineScanStrategy::wouldFollow(const URL& url, int32_t depth) {
    if (depth > maxScanDepth || !siteFilter.contains(url) || cgiFilter.matches(url.getPath()))
        return false;
    if (depth == 0 || (includes.empty() && excludes.empty())) return true;
    return passesURLPatterns(url.getString(), includes, excludes);
}

bool OutlineScanStrategy::acceptURL(const URL& url, int32_t depth) {
    // The URL's text only for a pattern or a trace line that reads it.
    std::string text;
    if (!includes.empty() || !excludes.empty() || trace::anyOutputOn) text = url.getString();
    const bool inSite = siteFilter.contains(url);
    bool answer = depth > maxScanDepth ? false : inSite;
    const bool cgi = cgiFilter.matches(url.getPath());
    if (cgi) answer = false;
    // Counted only where the depth alone keeps a URL of the site out.
    if (depth > maxScanDepth && inSite && !cgi) beyondDepth.insert(url.getStringNoRef());
    // The start document is the user's own choice; the filters shape the rest.
    if (answer && depth > 0 && (!includes.empty() || !excludes.empty()))
        answer = passesURLPatterns(text, includes, excludes);
    if (answer && permission && !permission(url)) {
        answer = false;
        skipped.insert(url.getStringNoRef());
    }
    if (answer && trackCurrent) current = url.getStringNoRef();
    emitTraceMessage(kTraceLibrary, kTraceModule, answer ? kAcceptTrue : kAcceptFalse, text);
    return answer;
}

bool OutlineScanStrategy::progress(WebConnection& connection, ScanEvent event, Message* status) {
    (void)status;
    std::string statusText;
    std::string failedURL, reason;
    if (event == Reading) {
        statusText = kReading + connection.getURL().getString();
    } else if (event == ConnectFailed) {
        failedURL = connection.getURL().getString();
        Message text(kStatusConnectFailed);
        text << failedURL;
        statusText = text.text();
        // Why, on a line of its own: the status text above says only where.
        reason = connection.getError();
        if (!reason.empty()) statusText += "\n" + reason;
    } else if (event == RetryLater && retryNotice) {
        // Counted here, as the record is the crawl's: the attempt to come
        // follows the failures so far.
        std::string url = connection.getURL().getString();
        const int32_t attempt = ++failuresByURL[url] + 1;
        retryNotice(attempt, maxAttempts, url, connection.getError());
    }

    // Handle what waits for the page, but never take a message once the
    // budget is spent; an idle page costs nothing.
    uint32_t start = pump.tickCount();
    while (pump.hasMessage() && pump.tickCount() - start < kPumpBudgetMs) pump.dispatchOne();

    if (cancelRequested()) {
        statusText = kStatusCancelled;
        failedURL.clear();
        reason.clear();
    }
    if (!statusText.empty()) {
        shownFailureURL = std::move(failedURL);
        shownFailureReason = std::move(reason);
        pageWindow.setItemText(statusItem, statusText);
        pageWindow.invalidateItem(statusItem, true);
        pageWindow.updateItem(statusItem);
    }
    return !cancelRequested();
}

#include "control/outlinestrategy.h"

#include <string>
#include <utility>

#include "control/scanflags.h"
#include "support/message.h"
#include "support/trace.h"
#include "web/webconn.h"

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
    includes.clear();
    excludes.clear();
    for (const std::string& text : include) includes.emplace_back(text);
    for (const std::string& text : exclude) excludes.emplace_back(text);
}

bool OutlineScanStrategy::acceptURL(const URL& url, int32_t depth) {
    // The URL's text only for a pattern or a trace line that reads it.
    std::string text;
    if (!includes.empty() || !excludes.empty() || trace::anyOutputOn) text = url.getString();
    bool answer = depth > maxScanDepth ? false : siteFilter.contains(url);
    if (cgiFilter.matches(url.getPath())) answer = false;
    // The start document is the user's own choice; the filters shape the rest.
    if (answer && depth > 0) {
        if (!includes.empty()) {
            answer = false;
            for (RegexpPattern& p : includes)
                if (p.matches(text)) answer = true;
        }
        for (RegexpPattern& p : excludes)
            if (p.matches(text)) answer = false;
    }
    if (answer && permission && !permission(url)) {
        answer = false;
        skipped.insert(url.getStringNoRef());
    }
    emitTraceMessage(kTraceLibrary, kTraceModule, answer ? kAcceptTrue : kAcceptFalse, text);
    return answer;
}

bool OutlineScanStrategy::progress(WebConnection& connection, ScanEvent event, Message* status) {
    (void)status;
    std::string statusText;
    if (event == Reading) {
        statusText = kReading + connection.getURL().getString();
    } else if (event == ConnectFailed) {
        Message text(kStatusConnectFailed);
        text << connection.getURL().getString();
        statusText = text.text();
        // Why, on a line of its own: the status text above says only where.
        const std::string reason = connection.getError();
        if (!reason.empty()) statusText += "\n" + reason;
    }

    // Handle what waits for the page, but never take a message once the
    // budget is spent; an idle page costs nothing.
    uint32_t start = pump.tickCount();
    while (pump.hasMessage() && pump.tickCount() - start < kPumpBudgetMs) pump.dispatchOne();

    if (cancelRequested()) statusText = kStatusCancelled;
    if (!statusText.empty()) {
        pageWindow.setItemText(statusItem, statusText);
        pageWindow.invalidateItem(statusItem, true);
        pageWindow.updateItem(statusItem);
    }
    return !cancelRequested();
}

// The control's crawl policy: stay inside the named site, away from cgi paths
// and at most maxScanDepth levels deep; show progress in the page's status
// line and pump the page's messages so "Stop Scanning" gets through.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "control/crawlcontrols.h"
#include "control/sitescope.h"
#include "platform/messagepump.h"
#include "platform/pagewindow.h"
#include "support/regexp.h"
#include "frontier/webscanstrategy.h"

// Status texts the strategy shows: a document that could not be had (its
// reason follows on the next line) and a stop the user asked for.
inline constexpr const char* kStatusConnectFailed = "CONNECT FAILED to $";
inline constexpr const char* kStatusCancelled = "SCAN CANCELLED.";

class OutlineScanStrategy : public WebScanStrategy {
  public:
    // Longest time one progress report spends handling page messages.
    static constexpr uint32_t kPumpBudgetMs = 1000;

    // The cgi pattern is whole-text and case-sensitive, matched against the
    // path. statusItem is the item of page that shows the status line; pump
    // delivers the page's messages.
    OutlineScanStrategy(SiteScope site, std::string_view cgiPattern, int32_t maxScanDepth,
                        platform::PageWindow& page, int statusItem, platform::MessagePump& pump);
    ~OutlineScanStrategy() override = default;

    // Patterns searched for in the URL text, tried after the site and cgi
    // rules on every URL but the start document's (depth 0): with includes, a
    // URL must hold one of them; a URL holding an exclude is refused.
    void setURLFilters(const std::vector<std::string>& includes,
                       const std::vector<std::string>& excludes);
    // Asked last, for URLs every other rule took; false refuses the URL and
    // counts it as skipped (robots.txt). It only reads what the crawl knows:
    // weighsRobots tells the crawl when to read an origin's file first.
    void setPermission(std::function<bool(const URL&)> allowed) { permission = std::move(allowed); }
    // Distinct URLs the permission refused.
    long skippedCount() const { return static_cast<long>(skipped.size()); }

    // Distinct URLs inside the site that lay beyond the depth limit.
    long beyondDepthCount() const { return static_cast<long>(beyondDepth.size()); }
    // Whether the rules but the permission take url at depth; nothing counted
    // or traced (for what a stopped crawl left unread).
    bool wouldFollow(const URL& url, int32_t depth);

    // Keeps the URL last taken from the queue, for a status that says what the
    // crawl waits for; off unless asked, as it costs a copy per document.
    void setTrackCurrent(bool track) { trackCurrent = track; }
    const std::string& currentURL() const { return current; }

    // Told of every failed document queued for another attempt, with the
    // attempt to come, the most attempts, the URL and the reason; the status
    // line itself stays as it was.
    using RetryNotice = std::function<void(int32_t attempt, int32_t attempts,
                                           const std::string& url, const std::string& reason)>;
    void setRetryNotice(RetryNotice notice, int32_t attempts) {
        retryNotice = std::move(notice);
        maxAttempts = attempts;
    }

    // Whether the status line last told of a failure as url with reason, so
    // that a message after the crawl need not tell it again.
    bool failureShown(const std::string& url, const std::string& reason) const {
        return !reason.empty() && shownFailureURL == url && shownFailureReason == reason;
    }

    bool acceptURL(const URL& url, int32_t depth) override;
    bool weighsRobots(const URL& url, int32_t depth) override {
        return permission && wouldFollow(url, depth);
    }
    // Outside the site: refused before any rule that counts or asks.
    bool refusesOutright(const URL& url) override { return !siteFilter.contains(url); }
    bool progress(WebConnection& connection, ScanEvent event, Message* status) override;

  private:
    SiteScope siteFilter;
    RegexpPattern cgiFilter;
    int32_t maxScanDepth;
    platform::PageWindow& pageWindow;
    int statusItem;
    platform::MessagePump& pump;
    std::vector<URLPattern> includes;
    std::vector<URLPattern> excludes;
    std::set<std::string> beyondDepth;
    bool trackCurrent = false;
    std::string current;
    std::function<bool(const URL&)> permission;
    std::set<std::string> skipped;
    RetryNotice retryNotice;
    int32_t maxAttempts = 0;
    std::map<std::string, int32_t> failuresByURL;
    std::string shownFailureURL;
    std::string shownFailureReason;
};

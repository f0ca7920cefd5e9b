// The control's crawl policy: stay inside the named site, away from cgi paths
// and at most maxScanDepth levels deep; show progress in the page's status
// line and pump the page's messages so "Stop Scanning" gets through.
#pragma once

#include <cstdint>
#include <string_view>

#include "control/sitescope.h"
#include "platform/messagepump.h"
#include "platform/pagewindow.h"
#include "support/regexp.h"
#include "web/webscanstrategy.h"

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

    bool acceptURL(const URL& url, int32_t depth) override;
    bool progress(WebConnection& connection, ScanEvent event, Message* status) override;

  private:
    SiteScope siteFilter;
    RegexpPattern cgiFilter;
    int32_t maxScanDepth;
    platform::PageWindow& pageWindow;
    int statusItem;
    platform::MessagePump& pump;
};

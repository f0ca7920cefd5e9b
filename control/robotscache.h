// The scope test's reading of robots.txt: whether the rules the crawl's
// robots job left in its host records let the crawl have a URL. It never
// fetches anything: the crawl reads each origin's file first, as a request
// of its own (see frontier/robotsjob.h), before it asks the strategy.
#pragma once

#include <optional>

#include "frontier/hostrecord.h"
#include "url/url.h"

class RobotsCache {
  public:
    // hosts: the crawl's host records; they must outlive the cache.
    explicit RobotsCache(const HostRecords& hosts) : hosts(hosts) {}

    // Whether url's origin's robots.txt lets the crawl have url. Only http
    // and https have one; every other URL is allowed, and so is a URL whose
    // origin's file the crawl has not read.
    bool allows(const URL& url) const;

    // The origin's Crawl-delay in seconds; none when its robots.txt gives
    // none or was not read.
    std::optional<double> crawlDelay(const URL& url) const;

  private:
    const RobotsRules* rulesFor(const URL& url) const;

    const HostRecords& hosts;
};

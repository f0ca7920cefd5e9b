// robots.txt of each host of a crawl, fetched once when the crawl first asks
// about the host, then kept for the rest of the crawl in the crawl's host
// records (or the cache's own, without a crawl).
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "frontier/hostrecord.h"
#include "frontier/robots.h"
#include "url/sharedref.h"
#include "url/url.h"
#include "http/webconn.h"
#include "crawl/webscan.h"

class RobotsCache {
  public:
    using ConnectionFactory = std::function<SharedRef<WebConnection>(const URL&)>;

    // factory: where connections come from (empty: URL::createConnection).
    // crawl, when given, is the crawl the files are fetched for: its
    // time-outs and proxy settings, read when a file is fetched, apply. It
    // must outlive the cache, and keeps the rules with its hosts.
    RobotsCache(std::string userAgent, ConnectionFactory factory, WebScanner* crawl = nullptr);

    // Whether the host's robots.txt lets userAgent have url. Only http and
    // https have one; every other URL is allowed.
    bool allows(const URL& url);

    // The host's Crawl-delay in seconds, for the pace of its requests; none
    // when its robots.txt gives none. Fetches the file as allows does.
    std::optional<double> crawlDelay(const URL& url);

    int fetchCount() const { return fetches; }

  private:
    const RobotsRules& rulesFor(const URL& url);

    std::string userAgent;
    ConnectionFactory factory;
    WebScanner* crawl;
    HostRecords own;  // without a crawl
    HostRecords& hosts;
    int fetches = 0;
};

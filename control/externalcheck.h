// The check of links that leave the site, after the crawl: one request per
// URL, HEAD first and GET when the server will not answer HEAD (405, 501).
// Off-site pages are only asked about, never parsed, never part of the
// outline.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "web/sharedref.h"
#include "web/url.h"
#include "web/webconn.h"

struct ExternalCheck {
    std::string url;      // without ref
    bool checked = true;  // false: a scheme nothing here can ask (mailto:, ...)
    bool ok = false;
    int status = 0;      // of the last answer; 0 without one
    std::string method;  // "HEAD" or "GET": the request that decided
    std::string error;   // why it is broken, or why it was not checked
};

struct ExternalCheckOptions {
    // Seconds a request waits for an answer, as for the crawl's own requests.
    int receiveTimeout = 60;
    RetrievalLimits limits;  // the crawl's connect, lookup and document time-outs
    std::string userAgent;   // empty: the connection's own
    std::string proxyURL;
    std::string noProxyPattern;
    // Test seam; URL::createConnection unless set.
    std::function<SharedRef<WebConnection>(const URL&)> connectionFactory;
    // Limits on requests in flight, overall and per host. The checks run one
    // at a time on the crawl's thread, well inside both: the connection code
    // shares its patterns, host cache and trace state, which are not made for
    // two threads.
    static constexpr int kMaxInFlight = 4;
    static constexpr int kMaxPerHost = 2;
};

// Checks each URL once, in the order given (callers pass them sorted and
// without duplicates). URLs whose scheme has no connection come back with
// checked false.
std::vector<ExternalCheck> checkExternalLinks(const std::vector<URL>& urls,
                                              const ExternalCheckOptions& options);

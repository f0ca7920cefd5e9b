// robots.txt as a request of its own: the first time the crawl is about to
// weigh an origin's rules (before any other request goes there), the job
// fetches the origin's /robots.txt, through the crawl's request gate when it
// has one (so the request counts against --connections, the per-host limit,
// --rate and --wait like any other), and keeps the rules in the origin's
// host record for the rest of the crawl. The scope test only reads them.
//
// An answer read as RFC 9309 reads it: 200 gives the file's rules; any
// other 4xx and a redirect that leads nowhere allow everything; a 5xx, or
// no answer at all, refuses everything for this crawl. A Crawl-delay becomes
// the origin's least interval at the gate.
//
// Owns only its own connection pool (no kept-alive connections, every body
// read, the crawl's gate shared); the host records are the crawl's. Used from
// the crawl thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "frontier/hostrecord.h"
#include "frontier/robots.h"
#include "http/webconn.h"
#include "url/sharedref.h"
#include "url/url.h"

class ConnectionPool;
class RequestGate;

class RobotsJob {
  public:
    using ConnectionFactory = std::function<SharedRef<WebConnection>(const URL&)>;

    struct Plan {
        std::string userAgent;   // the product token the rules are chosen by, and sent
        RetrievalLimits limits;  // time-outs and TLS; its pool is the job's own
        std::string proxyURL;
        std::string noProxyPattern;
        // The crawl's gate; none: a plain connection, the wait kept here.
        std::shared_ptr<RequestGate> gate;
        int waitMs = 0;  // between two requests to one origin, without a gate
    };

    // factory: where connections come from (empty: URL::createConnection).
    RobotsJob(Plan plan, ConnectionFactory factory, HostRecords& hosts);
    ~RobotsJob();
    RobotsJob(const RobotsJob&) = delete;
    RobotsJob& operator=(const RobotsJob&) = delete;

    // Whether url's origin has a robots.txt the crawl has not read yet.
    bool due(const URL& url) const;
    // Reads it when due; the rules stay in the origin's host record.
    void run(const URL& url);

    int fetchCount() const { return fetches; }

    // What an answer to robots.txt means: retrieved is the connection's
    // retrieve result, body read only for a 200.
    static RobotsRules rulesOf(int retrieved, int status, const std::string& body,
                               const std::string& userAgent);

  private:
    Plan plan;
    ConnectionFactory factory;
    HostRecords& hosts;
    std::unique_ptr<ConnectionPool> pool;
    int fetches = 0;
};

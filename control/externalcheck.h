// The check of links that leave the site, after the crawl: one request per
// URL, HEAD first and GET when HEAD fails in any way (a server that will not
// answer HEAD, or answers it wrongly), before a link is called broken; "not
// now" answers (429, 503, ...) are asked again after their wait, as the
// crawl's own, while the other checks go on.
// Off-site pages are only asked about, never parsed, never part of the
// outline.
//
// The checks run several at once: the crawl thread prepares each request
// (settings, trace, host cache) and reads its answer, retrieval threads own
// only the exchange's socket and bytes in between, as when the crawl
// retrieves ahead. Each check has the document's deadline, all of them
// together an overall one; a stop (Ctrl-C, Stop Scanning) or the overall
// deadline leaves the checks not yet answered unchecked, never broken.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "net/netwait.h"
#include "http/retrypolicy.h"
#include "url/sharedref.h"
#include "url/url.h"
#include "http/webconn.h"

struct ExternalCheck {
    std::string url;      // without ref
    bool checked = true;  // false: a scheme nothing here can ask (mailto:, ...), or unchecked
    // The checks were stopped, or their time ran out, before this one was
    // answered: neither good nor broken.
    bool unchecked = false;
    bool ok = false;
    int status = 0;      // of the last answer; 0 without one
    std::string method;  // "HEAD" or "GET": the request that decided
    std::string error;   // why it is broken, or why it was not checked
};

// Results kept from one run to the next (a crawl store's): a good one younger
// than the cache age stands for a new check; a failure, an unchecked one and
// an old one are asked again, and every new answer is kept.
class ExternalResultCache {
  public:
    virtual ~ExternalResultCache() = default;
    // The result kept for url (its text without ref) and when it was made, in
    // seconds since 1970-01-01 00:00 UTC; false when none is kept.
    virtual bool find(const std::string& url, ExternalCheck& result, int64_t& checkedAt) = 0;
    virtual void keep(const ExternalCheck& result, int64_t checkedAt) = 0;
};

class CrawlStore;

// The crawl store's table of them.
class StoreExternalCache : public ExternalResultCache {
  public:
    explicit StoreExternalCache(CrawlStore& store) : store_(store) {}
    bool find(const std::string& url, ExternalCheck& result, int64_t& checkedAt) override;
    void keep(const ExternalCheck& result, int64_t checkedAt) override;

  private:
    CrawlStore& store_;
};

struct ExternalCheckOptions {
    // Seconds a request waits for an answer, as for the crawl's own requests.
    int receiveTimeout = 60;
    RetrievalLimits limits;  // the crawl's connect, lookup and document time-outs
    std::string userAgent;   // empty: the connection's own
    std::string proxyURL;
    std::string noProxyPattern;
    // The crawl's --connections: the most requests to one host at once.
    // Checks go to many hosts, so more run at once overall, but never fewer
    // than this.
    int connections = 1;
    // The crawl's --host-connections; 0: connections.
    int hostConnections = 0;
    static constexpr int kLeastInFlight = 8;
    // Asking again after 429, 503, 502, 504, a time-out or a reset.
    retry::Settings retry;
    // When the checks as a whole must end; never: no such limit.
    netwait::Clock::time_point deadline = netwait::never;
    // Asked between checks and whenever a wait ends for a stop; false stops
    // the checks. Empty: only a stop asked for through netwait stops them.
    std::function<bool()> keepGoing;
    // Test seam; URL::createConnection unless set.
    std::function<SharedRef<WebConnection>(const URL&)> connectionFactory;
    // Kept results; null: every link is asked (see ExternalResultCache).
    ExternalResultCache* cache = nullptr;
    // How old (seconds) a kept good result may be and still stand.
    int64_t cacheAgeSeconds = 24 * 60 * 60;
    // Seconds since 1970 now; empty: the system clock's (a test seam).
    std::function<int64_t()> clock;

    int inFlightLimit() const {
        return connections > kLeastInFlight ? connections : kLeastInFlight;
    }
    int perHostLimit() const {
        const int most = connections > 0 ? connections : 1;
        return hostConnections > 0 ? std::min(hostConnections, most) : most;
    }
};

// Checks each URL once, answers in the order given (callers pass them sorted
// and without duplicates). URLs whose scheme has no connection come back with
// checked false; those the time or a stop left unasked or unanswered with
// unchecked true as well.
std::vector<ExternalCheck> checkExternalLinks(const std::vector<URL>& urls,
                                              const ExternalCheckOptions& options);

// Which check may start next: in the order given, but no more than inFlight
// at once, nor more than perHost to one host key (the origin's, http/origin.h);
// a check skipped for its host waits without holding up the others.
class ExternalCheckQueue {
  public:
    ExternalCheckQueue(const std::vector<std::string>& hostKeys, int inFlight, int perHost);
    // The check to start now, which then counts as running, or -1 when none
    // may start (all started, or at a limit).
    int startNext();
    // A running check is over.
    void finished(int index);
    int running() const { return running_; }
    // Every check started and over.
    bool allDone() const { return running_ == 0 && waitingCount_ == 0; }

  private:
    struct Host {
        std::vector<int> waiting;  // in order; from next on not yet started
        std::size_t next = 0;
        int running = 0;
    };
    void offer(int hostIndex);

    int inFlight_;
    int perHost_;
    int running_ = 0;
    std::size_t waitingCount_ = 0;
    std::vector<Host> hosts_;
    std::vector<int> hostOf_;
    // Hosts with a check waiting and room for it, by that check's place.
    std::set<std::pair<int, int>> ready_;
};

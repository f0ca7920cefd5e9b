// The check of links that leave the site, after the crawl: one request per
// URL, HEAD first and GET when HEAD fails in any way (a server that will not
// answer HEAD, or answers it wrongly), before a link is called broken; "not
// now" answers (429, 503, ...) are asked again after their wait, as the
// crawl's own, while the other checks go on.
// Off-site pages are only asked about, never parsed, never part of the
// outline.
//
// Each host is asked at the crawl's pace: --wait between the starts of two
// requests there (one at a time), --rate a second, and after a 429 the
// host's slower pace (fewer at once, then a longer interval), all kept by a
// RequestGate as for the crawl's own requests. The thread that drives the
// checks never sleeps for one host: a host whose pace says "not yet" is
// held in the queue until then while the others' checks start. (Redirects
// are followed inside the connection, at once.)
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
#include <optional>
#include <set>
#include <string>
#include <tuple>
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
    // The crawl's --wait: the least seconds between the starts of two
    // requests to one host, one at a time there; 0: none.
    double hostWait = 0;
    // The crawl's --rate: requests a second to one host; 0: no limit.
    double rate = 0;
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
        if (hostWait > 0) return 1;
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

// Which check may start next: no more than inFlight at once, nor more than
// a host's limit (perHost, or less for a host that asked for a slower pace)
// to one host key (the origin's, http/origin.h); a check skipped for its
// host waits without holding up the others. Of the hosts that may start one, the one with the most checks not
// yet started goes first (ties: the one whose next check comes first), so
// that the hosts with many links are not left for last with few others
// beside them; each host's checks start in the order given.
// A host can be held for a time (its pace: --wait, --rate, after a 429);
// time only comes in as parameters.
class ExternalCheckQueue {
  public:
    using Clock = netwait::Clock;
    ExternalCheckQueue(const std::vector<std::string>& hostKeys, int inFlight, int perHost);
    // The check that may start now, not yet counted as started; -1 when none
    // may (all started, or at a limit, or their hosts held). Holds over by
    // now end first.
    int peek(Clock::time_point now);
    // Check index, as peek gave it, starts: it counts as running.
    void start(int index);
    // peek and start in one (by default at a time no hold is over by).
    int startNext(Clock::time_point now = Clock::time_point::min());
    // A running check is over.
    void finished(int index);
    // The host of check index starts nothing before until.
    void hold(int index, Clock::time_point until);
    // When the first hold ends; Clock::time_point::max(): none.
    Clock::time_point heldUntil() const;
    // The most checks at once to the host of check index from now on (at
    // least 1, at most perHost); those running beyond it are let finish.
    void setHostLimit(int index, int limit);
    int running() const { return running_; }
    // Every check started and over.
    bool allDone() const { return running_ == 0 && waitingCount_ == 0; }

  private:
    struct Host {
        std::vector<int> waiting;  // in order; from next on not yet started
        std::size_t next = 0;
        int running = 0;
        int limit = 0;
        std::optional<Clock::time_point> heldUntil;
    };
    // Hosts with a check that may start: most checks left first, then by
    // the place of that check; with the host.
    using Ready = std::tuple<long, int, int>;
    Ready readyKey(int hostIndex) const;
    void offer(int hostIndex);
    void release(Clock::time_point now);

    int inFlight_;
    int perHost_;
    int running_ = 0;
    std::size_t waitingCount_ = 0;
    std::vector<Host> hosts_;
    std::vector<int> hostOf_;
    std::set<Ready> ready_;
    std::set<std::pair<Clock::time_point, int>> held_;  // until, host
};

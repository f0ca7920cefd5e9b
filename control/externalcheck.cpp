#include "control/externalcheck.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "support/text.h"
#include "http/httpexchange.h"
#include "store/crawlstore.h"
#include "http/origin.h"

namespace {

constexpr const char* kNotChecked = "not checked";
constexpr const char* kUnchecked = "not checked in time";
constexpr const char* kStopped = "stopped before an answer";

// Retrieval threads for the checks' exchanges. They touch nothing but the
// exchange they run; its waits end when stop() is called.
class ExchangeThreads {
  public:
    explicit ExchangeThreads(int count) {
        stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        doneFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        for (int i = 0; i < count; ++i) {
            try {
                threads.emplace_back([this] { work(); });
            } catch (const std::system_error&) {
                // Fewer threads serve the same exchanges; with none, run
                // makes each exchange itself.
                break;
            }
        }
    }
    ~ExchangeThreads() {
        stop();
        {
            std::lock_guard<std::mutex> lock(mutex);
            quitting = true;
        }
        wake.notify_all();
        for (std::thread& t : threads) t.join();
        if (stopFd >= 0) ::close(stopFd);
        if (doneFd >= 0) ::close(doneFd);
    }
    ExchangeThreads(const ExchangeThreads&) = delete;
    ExchangeThreads& operator=(const ExchangeThreads&) = delete;

    void run(int index, HttpExchange* exchange) {
        if (threads.empty()) {
            runExchange(*exchange);
            std::lock_guard<std::mutex> lock(mutex);
            done.push_back(index);
            const uint64_t one = 1;
            (void)!::write(doneFd, &one, sizeof(one));
            return;
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            pending.emplace_back(index, exchange);
        }
        wake.notify_one();
    }
    // Readable when an exchange is over.
    int doneHandle() const { return doneFd; }
    // The checks whose exchanges are over since the last call.
    std::vector<int> takeDone() {
        uint64_t count = 0;
        (void)!::read(doneFd, &count, sizeof(count));
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<int> out;
        out.swap(done);
        return out;
    }
    // Ends every exchange at once: their waits give up as on a stop.
    void stop() {
        if (stopping.exchange(true)) return;
        const uint64_t one = 1;
        if (stopFd >= 0) (void)!::write(stopFd, &one, sizeof(one));
        std::lock_guard<std::mutex> lock(mutex);
        pending.clear();
    }

  private:
    void work() {
        netwait::WorkerScope scope(&stopping, stopFd);
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return quitting || !pending.empty(); });
            if (pending.empty()) return;
            auto [index, exchange] = pending.front();
            pending.pop_front();
            lock.unlock();
            runExchange(*exchange);
            lock.lock();
            done.push_back(index);
            const uint64_t one = 1;
            (void)!::write(doneFd, &one, sizeof(one));
        }
    }

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::pair<int, HttpExchange*>> pending;  // guarded by mutex
    std::vector<int> done;                              // guarded by mutex
    bool quitting = false;                              // guarded by mutex
    std::atomic<bool> stopping{false};
    int stopFd = -1;
    int doneFd = -1;
    std::vector<std::thread> threads;
};

int secondsUntil(netwait::Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::seconds>(deadline - netwait::Clock::now());
    return std::max<int>(1, static_cast<int>(std::min<long long>(left.count(), 1 << 30)));
}

// A time-out that ends no later than the overall deadline (to the second).
int within(int seconds, netwait::Clock::time_point deadline) {
    if (deadline == netwait::never) return seconds;
    const int left = secondsUntil(deadline);
    return seconds > 0 ? std::min(seconds, left) : left;
}

class Checker {
  public:
    Checker(const std::vector<URL>& urls, const ExternalCheckOptions& options)
        : urls(urls),
          options(options),
          results(urls.size()),
          requests(urls.size()),
          retries(urls.size(), 0) {
        pool.wantedTypes = {"\n"};  // a type no answer has: bodies are never read
    }
    ~Checker() {
        if (sleeper >= 0) ::close(sleeper);
    }
    Checker(const Checker&) = delete;
    Checker& operator=(const Checker&) = delete;

    std::vector<ExternalCheck> run() {
        std::vector<std::string> hostKeys;
        for (std::size_t i = 0; i < urls.size(); ++i) {
            ExternalCheck& result = results[i];
            result.url = urls[i].getStringNoRef();
            if (!urls[i].isValid() || !URL::isWebProtocol(urls[i].getProtocol())) {
                result.checked = false;
                result.error = kNotChecked;
            } else {
                askable.push_back(i);
                // One host as the pool, the waits and robots.txt count it.
                hostKeys.push_back(Origin::of(urls[i]).key());
            }
        }
        over.assign(askable.size(), false);
        placeHeld.assign(askable.size(), false);
        ExternalCheckQueue queue(hostKeys, options.inFlightLimit(), options.perHostLimit());
        queue_ = &queue;
        hostKeys_ = std::move(hostKeys);
        while (!queue.allDone() && !ended) {
            if (outOfTime() || stopped()) break;
            // Checks whose wait before asking again is over first: each kept
            // its place in the queue meanwhile.
            askAgainDue();
            startDue();
            if (ended || (queue.running() == 0 && queue.heldUntil() == netwait::never)) continue;
            const auto until = netwait::earlier(
                options.deadline,
                netwait::earlier(queue.heldUntil(),
                                 later.empty() ? netwait::never : later.begin()->first));
            if (!threads) {
                if (until == netwait::never) continue;
                // Only waits in hand: slept through netwait, which serves the page.
                if (!waitUntil(until)) stopSeen = true;
                continue;
            }
            // Waiting through netwait serves the page and notices a stop.
            const netwait::Result waited = netwait::waitFor(threads->doneHandle(), POLLIN, until);
            if (waited == netwait::Result::Stopped) stopSeen = true;
            if (waited != netwait::Result::Ready) continue;
            for (int q : threads->takeDone()) {
                if (ended) break;
                answered(q);
            }
        }
        if (threads) threads->stop();
        // What the time or the stop left unanswered.
        const bool stoppedFirst = stopSeen;
        for (std::size_t q = 0; q < askable.size(); ++q) {
            if (over[q]) continue;
            ExternalCheck& result = results[askable[q]];
            result.checked = false;
            result.unchecked = true;
            result.ok = false;
            result.status = 0;
            result.method.clear();
            result.error = stoppedFirst ? kStopped : kUnchecked;
        }
        // The threads end before the requests whose exchanges they may run.
        threads.reset();
        requests.clear();
        return std::move(results);
    }

  private:
    bool stopped() {
        if (!stopSeen && netwait::stopRequested()) stopSeen = true;
        if (!stopSeen && options.keepGoing && !options.keepGoing()) stopSeen = true;
        if (stopSeen) ended = true;
        return stopSeen;
    }
    bool outOfTime() {
        if (options.deadline != netwait::never && netwait::Clock::now() >= options.deadline)
            ended = true;
        return ended;
    }

    // The checks the queue and the hosts' pace let start now, each with its
    // place at the gate; a host whose pace says "not yet" is held until then,
    // the others go on.
    void startDue() {
        for (int q; !ended && (q = queue_->peek(netwait::Clock::now())) >= 0;) {
            RequestGate::Clock::time_point due;
            if (!gate.tryEnter(hostKeys_[q], due)) {
                queue_->hold(q, notBefore(due));
                continue;
            }
            placeHeld[q] = true;
            queue_->start(q);
            launch(q, "HEAD");
        }
    }

    // The checks due to ask again (after a retry's wait, or GET after HEAD)
    // that their host's pace lets start now; the others wait on for it.
    void askAgainDue() {
        std::vector<std::pair<int, std::string>> due;
        const auto now = netwait::Clock::now();
        while (!later.empty() && later.begin()->first <= now) {
            due.push_back(std::move(later.begin()->second));
            later.erase(later.begin());
        }
        for (auto& [q, method] : due) {
            RequestGate::Clock::time_point when;
            if (ended) break;
            if (!gate.tryEnter(hostKeys_[q], when)) {
                later.emplace(notBefore(when), std::make_pair(q, std::move(method)));
                continue;
            }
            placeHeld[q] = true;
            launch(q, method.c_str());
        }
    }

    // When to try again a start the gate refused at due: only its places
    // taken (due now) is asked again a little later.
    static netwait::Clock::time_point notBefore(netwait::Clock::time_point due) {
        return std::max(due, netwait::Clock::now() + std::chrono::milliseconds(20));
    }

    // The request of check q is over: its place at the gate is free.
    void leaveGate(int q) {
        if (!placeHeld[q]) return;
        placeHeld[q] = false;
        gate.leave(hostKeys_[q]);
    }

    // A 429 slows its host down (fewer checks at once, then a longer
    // interval between two), as the crawl's own; each success since gives
    // back one step.
    void notePace(int q, bool rateLimited) {
        const std::string& key = hostKeys_[q];
        auto it = paces.find(key);
        if (rateLimited) {
            if (it == paces.end()) it = paces.try_emplace(key, options.perHostLimit(), 0.0).first;
            it->second.rateLimited();
        } else if (it != paces.end() && it->second.steps() > 0) {
            it->second.succeeded();
        } else {
            return;
        }
        queue_->setHostLimit(q, it->second.connections());
        gate.setInterval(key, it->second.interval());
    }

    // Makes request method of check q, which holds its place at the gate:
    // on a retrieval thread when it can, here otherwise (then the outcome
    // follows at once).
    void launch(int q, const char* method) {
        const std::size_t i = askable[q];
        HttpExchange* exchange = begin(i, method);
        if (!requests[i]) {
            leaveGate(q);
            return finish(q);
        }
        if (exchange) {
            if (!threads) threads = std::make_unique<ExchangeThreads>(options.inFlightLimit());
            threads->run(q, exchange);
            return;
        }
        answered(q);
    }

    // The exchange of check q is over (or, made here, its request).
    void answered(int q) {
        const std::size_t i = askable[q];
        const bool trusted = retrieve(i);
        leaveGate(q);
        if (!trusted) return;
        ExternalCheck& result = results[i];
        if (result.ok) notePace(q, false);
        if (!result.ok) {
            WebConnection& request = *requests[i];
            const retry::Failure failure = request.retryFailure();
            if (failure == retry::Failure::RateLimited) notePace(q, true);
            const retry::Decision decision = retry::decide(
                options.retry, failure, retries[i],
                request.isNetwork()
                    ? retry::parseRetryAfter(request.getHeader("Retry-After"), std::time(nullptr))
                    : std::nullopt);
            if (decision.retry) {
                // The same request again after the wait, the others going on.
                ++retries[i];
                later.emplace(netwait::Clock::now() +
                                  std::chrono::duration_cast<netwait::Clock::duration>(
                                      std::chrono::duration<double>(decision.waitSeconds)),
                              std::make_pair(q, result.method));
                requests[i] = {};
                return;
            }
            // Any other failure of HEAD is asked once more with GET before
            // the link is called broken: some servers answer HEAD wrongly.
            // Not a HEAD unanswered in time (a GET would wait as long), nor
            // one still answered 429 (a busy host, asked no more).
            if (result.method == "HEAD" && failure != retry::Failure::TimedOut &&
                failure != retry::Failure::RateLimited) {
                retries[i] = 0;
                // Another request to the host: at its pace.
                later.emplace(netwait::Clock::now(), std::make_pair(q, std::string("GET")));
                requests[i] = {};
                return;
            }
        }
        finish(q);
    }

    // Sleeps until when, serving the page; false on a stop.
    bool waitUntil(netwait::Clock::time_point when) {
        if (sleeper < 0) sleeper = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (sleeper < 0) {
            std::this_thread::sleep_until(
                netwait::earlier(when, netwait::Clock::now() + std::chrono::milliseconds(50)));
            return !netwait::stopRequested();
        }
        return netwait::waitFor(sleeper, POLLIN, when) != netwait::Result::Stopped;
    }

    void finish(int q) {
        over[q] = true;
        requests[askable[q]] = {};
        queue_->finished(q);
    }

    // A new request for check i; the exchange to run, or null when the
    // request is to be made here (or when there is none: requests[i] empty).
    HttpExchange* begin(std::size_t i, const char* method) {
        const URL& url = urls[i];
        SharedRef<WebConnection> connection =
            options.connectionFactory ? options.connectionFactory(url) : url.createConnection();
        ExternalCheck& result = results[i];
        requests[i] = connection;
        if (!connection) {
            result.checked = false;
            result.error = kNotChecked;
            return nullptr;
        }
        // No part of a check outlasts the checks' own deadline.
        RetrievalLimits limits = options.limits;
        limits.documentTimeout = within(limits.documentTimeout, options.deadline);
        limits.lookupTimeout = within(limits.lookupTimeout, options.deadline);
        limits.connectTimeout = within(limits.connectTimeout, options.deadline);
        limits.pool = &pool;
        result.method = method;
        connection->setLimits(limits);
        if (!options.userAgent.empty())
            connection->addRequestHeader("User-Agent", options.userAgent);
        ExchangeSplit* split = connection->exchangeSplit();
        if (!split) return nullptr;
        connection->setMethod(method);
        connection->setReadsBody(false);  // the status is the answer
        connection->setReceiveTimeout(options.receiveTimeout);
        return split->startExchange(options.proxyURL, options.noProxyPattern);
    }

    // Finishes (or makes) the request in hand and records its outcome; false
    // when the outcome cannot be trusted: a stop came meanwhile, or the
    // overall deadline cut it short.
    bool retrieve(std::size_t i) {
        WebConnection& connection = *requests[i];
        ExternalCheck& result = results[i];
        const int retrieved = connection.retrieve(options.proxyURL, options.noProxyPattern);
        result.status = connection.getStatus();
        result.ok = retrieved == 1;
        result.error = result.ok ? std::string() : connection.getError();
        if (stopped()) return false;
        if (!result.ok && result.status == 0 && outOfTime()) return false;
        return true;
    }

    const std::vector<URL>& urls;
    const ExternalCheckOptions& options;
    std::vector<ExternalCheck> results;
    std::vector<SharedRef<WebConnection>> requests;  // of each check, while in hand
    std::vector<int> retries;                        // of each check's current method
    // Checks waiting to ask again: when, and the check with its method.
    std::multimap<netwait::Clock::time_point, std::pair<int, std::string>> later;
    int sleeper = -1;                                // an event never signalled: waitUntil's waits
    std::vector<std::size_t> askable;                // the checks that ask, by queue place
    std::vector<bool> over;                          // by queue place
    ExternalCheckQueue* queue_ = nullptr;
    std::vector<std::string> hostKeys_;  // by queue place
    // The hosts' pace, the same as the crawl's own: --wait, --rate and a
    // 429's slower pace. Each check holds a place while its request runs.
    RequestGate gate{options.inFlightLimit(), options.perHostLimit(), options.hostWait,
                     options.rate};
    std::vector<bool> placeHeld;                   // by queue place
    std::map<std::string, retry::HostPace> paces;  // of hosts that answered 429
    ConnectionPool pool{false, 0};
    std::unique_ptr<ExchangeThreads> threads;
    bool stopSeen = false;
    bool ended = false;  // stopped or out of time
};

}  // namespace

std::vector<ExternalCheck> checkExternalLinks(const std::vector<URL>& urls,
                                              const ExternalCheckOptions& options) {
    if (!options.cache) return Checker(urls, options).run();
    ExternalResultCache& cache = *options.cache;
    const int64_t now = options.clock ? options.clock() : static_cast<int64_t>(std::time(nullptr));
    std::vector<ExternalCheck> results(urls.size());
    std::vector<URL> asked;
    std::vector<std::size_t> places;
    for (std::size_t i = 0; i < urls.size(); ++i) {
        ExternalCheck kept;
        int64_t checkedAt = 0;
        // A result from the future (a clock set back) is no younger than any.
        if (cache.find(urls[i].getStringNoRef(), kept, checkedAt) && kept.ok && kept.checked &&
            !kept.unchecked && checkedAt <= now && now - checkedAt < options.cacheAgeSeconds) {
            kept.url = urls[i].getStringNoRef();
            results[i] = std::move(kept);
            continue;
        }
        asked.push_back(urls[i]);
        places.push_back(i);
    }
    if (asked.empty()) return results;
    std::vector<ExternalCheck> answers = Checker(asked, options).run();
    for (std::size_t j = 0; j < answers.size(); ++j) {
        if (answers[j].checked && !answers[j].unchecked) cache.keep(answers[j], now);
        results[places[j]] = std::move(answers[j]);
    }
    return results;
}

bool StoreExternalCache::find(const std::string& url, ExternalCheck& result, int64_t& checkedAt) {
    StoredExternalResult kept;
    if (!store_.getExternalResult(url, kept)) return false;
    result = ExternalCheck();
    result.url = url;
    result.ok = kept.ok;
    result.status = kept.status;
    result.method = kept.method;
    result.error = kept.reason;
    checkedAt = kept.checkedAt;
    return true;
}

void StoreExternalCache::keep(const ExternalCheck& result, int64_t checkedAt) {
    store_.putExternalResult(result.url, {result.ok, result.status, result.method, checkedAt,
                                          result.error});
}

ExternalCheckQueue::ExternalCheckQueue(const std::vector<std::string>& hostKeys, int inFlight,
                                       int perHost)
    : inFlight_(std::max(1, inFlight)), perHost_(std::max(1, perHost)) {
    std::unordered_map<std::string, int> byKey;
    hostOf_.reserve(hostKeys.size());
    for (std::size_t i = 0; i < hostKeys.size(); ++i) {
        auto [it, added] = byKey.try_emplace(hostKeys[i], static_cast<int>(hosts_.size()));
        if (added) hosts_.emplace_back().limit = perHost_;
        hosts_[it->second].waiting.push_back(static_cast<int>(i));
        hostOf_.push_back(it->second);
    }
    waitingCount_ = hostKeys.size();
    for (std::size_t h = 0; h < hosts_.size(); ++h) offer(static_cast<int>(h));
}

ExternalCheckQueue::Ready ExternalCheckQueue::readyKey(int hostIndex) const {
    const Host& host = hosts_[hostIndex];
    return {-static_cast<long>(host.waiting.size() - host.next), host.waiting[host.next],
            hostIndex};
}

void ExternalCheckQueue::offer(int hostIndex) {
    Host& host = hosts_[hostIndex];
    if (host.next < host.waiting.size() && host.running < host.limit && !host.heldUntil)
        ready_.insert(readyKey(hostIndex));
}

void ExternalCheckQueue::release(Clock::time_point now) {
    while (!held_.empty() && held_.begin()->first <= now) {
        const int hostIndex = held_.begin()->second;
        held_.erase(held_.begin());
        hosts_[hostIndex].heldUntil.reset();
        offer(hostIndex);
    }
}

int ExternalCheckQueue::peek(Clock::time_point now) {
    release(now);
    if (running_ >= inFlight_ || ready_.empty()) return -1;
    const Host& host = hosts_[std::get<2>(*ready_.begin())];
    return host.waiting[host.next];
}

void ExternalCheckQueue::start(int index) {
    const int hostIndex = hostOf_[index];
    Host& host = hosts_[hostIndex];
    ready_.erase(readyKey(hostIndex));
    ++host.next;
    ++host.running;
    ++running_;
    --waitingCount_;
    offer(hostIndex);
}

int ExternalCheckQueue::startNext(Clock::time_point now) {
    const int index = peek(now);
    if (index >= 0) start(index);
    return index;
}

void ExternalCheckQueue::finished(int index) {
    const int hostIndex = hostOf_[index];
    --hosts_[hostIndex].running;
    --running_;
    // Its next check may have been kept back by this one.
    offer(hostIndex);
}

void ExternalCheckQueue::hold(int index, Clock::time_point until) {
    const int hostIndex = hostOf_[index];
    Host& host = hosts_[hostIndex];
    if (host.heldUntil) {
        if (*host.heldUntil >= until) return;
        held_.erase({*host.heldUntil, hostIndex});
    } else if (host.next < host.waiting.size()) {
        ready_.erase(readyKey(hostIndex));
    }
    host.heldUntil = until;
    held_.emplace(until, hostIndex);
}

ExternalCheckQueue::Clock::time_point ExternalCheckQueue::heldUntil() const {
    return held_.empty() ? Clock::time_point::max() : held_.begin()->first;
}

void ExternalCheckQueue::setHostLimit(int index, int limit) {
    const int hostIndex = hostOf_[index];
    Host& host = hosts_[hostIndex];
    host.limit = std::clamp(limit, 1, perHost_);
    if (host.next < host.waiting.size() && !host.heldUntil) {
        ready_.erase(readyKey(hostIndex));
        offer(hostIndex);
    }
}

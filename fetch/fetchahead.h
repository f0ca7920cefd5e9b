// Retrieval ahead of the crawl: up to N documents are retrieved at once while
// the crawl loop still takes them one by one, in its own order, and parses and
// stores each exactly as if it had just been retrieved.
//
// Threads: the crawl thread does everything of a retrieval that touches
// settings, traces, the collection or the host cache (ExchangeSplit::
// startExchange before, WebConnection::retrieve after). A retrieval thread gets
// only an HttpExchange: its socket, its buffers and the bytes it receives; it
// runs runExchange, and then the job's AnswerWork, if any, which reads those
// bytes into storage of its own (PageAhead: a page's links, parsed against
// the page's URL) and touches nothing else either. Its waits are netwait's
// worker waits, which never serve the page and end when stop() is called.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/text.h"
#include "http/httpexchange.h"
#include "url/sharedref.h"
#include "http/webconn.h"

// More work on an answer once it is in, done on the retrieval thread before
// the crawl may take it: it reads the exchange and its own members only. The
// crawl thread makes it and gets it back with the connection.
class AnswerWork {
  public:
    virtual ~AnswerWork() = default;
    virtual void run(const HttpExchange& exchange) = 0;
};

class FetchAhead {
  public:
    // threads retrieval threads, so at most that many exchanges at once, and
    // up to depth (at least threads) retrievals started and not yet taken:
    // beyond the threads they wait their turn. Of those, at most held (0: no
    // bound but depth) keep their connection: the others are over and their
    // connection released, so that kept-alive connections fetch further
    // ahead while the crawl parses. Beyond held, answers wait in memory only
    // while they come to less than kWaitingBytes.
    explicit FetchAhead(int threads, int depth = 0, int held = 0);
    static constexpr std::size_t kWaitingBytes = 8 * 1024 * 1024;
    // Ends every retrieval at once and waits for the threads.
    ~FetchAhead();
    FetchAhead(const FetchAhead&) = delete;
    FetchAhead& operator=(const FetchAhead&) = delete;

    // Whether more may be started now.
    bool hasRoom() const {
        return jobs.size() < static_cast<size_t>(limit) && holding < heldLimit &&
               (jobs.size() < static_cast<size_t>(heldLimit) || waitingBytes < kWaitingBytes);
    }
    bool has(std::string_view key) const;
    // The most retrievals started and not yet taken.
    int depth() const { return limit; }
    bool empty() const { return jobs.empty(); }
    size_t size() const { return jobs.size(); }
    // Retrievals started with poolKey whose exchange is not over yet.
    int unanswered(std::string_view poolKey) const;
    // Calls release once for each connection whose exchange is over (its
    // work may still run) and that was not taken yet, so that a kept
    // connection serves others meanwhile;
    // but for the oldest, which the crawl takes next: its connection is the
    // one the crawl's own requests for that document (a redirect) find in
    // the pool, so that they need no connection beyond those asked for.
    template <typename F>
    void releaseDone(F release) {
        for (auto job = jobs.begin(); job != jobs.end(); ++job) {
            if (job == jobs.begin() || job->released ||
                !job->answered.load(std::memory_order_acquire))
                continue;
            job->released = true;
            --holding;
            job->waiting = job->exchange ? job->exchange->bytes.size() : 0;
            waitingBytes += job->waiting;
            release(*job->connection);
        }
    }
    // Retrieval of key through connection, whose exchange was started; a null
    // exchange is a retrieval already over. urgent: before every other one
    // that has not begun. work, when given, runs on the answer (not after a
    // stop).
    void start(const std::string& key, const SharedRef<WebConnection>& connection,
               HttpExchange* exchange, bool urgent = false,
               std::unique_ptr<AnswerWork> work = nullptr);
    // The connection started for key once its exchange (and work) is over,
    // waiting for that (the page is served meanwhile); empty when none was
    // started. A stop asked for during the wait ends every retrieval. work,
    // when given, receives the job's work. meanwhile, when given, is called
    // during the wait each time another exchange is over, so that the crawl
    // can release connections and start retrievals (it may call start and
    // releaseDone, never take).
    SharedRef<WebConnection> take(const std::string& key,
                                  std::unique_ptr<AnswerWork>* work = nullptr,
                                  const std::function<void()>& meanwhile = {});
    // Ends every retrieval at once: their waits give up as on a stop.
    void stop();
    // Work the crawl is done with, freed on a retrieval thread: what it holds
    // is the retrieval threads' own, or counted atomically.
    void discard(std::unique_ptr<AnswerWork> work);

  private:
    struct Job {
        Job(const std::string& key, const SharedRef<WebConnection>& connection,
            HttpExchange* exchange, std::unique_ptr<AnswerWork> work)
            : key(key),
              connection(connection),
              exchange(exchange),
              work(std::move(work)),
              answered(exchange == nullptr),
              done(exchange == nullptr) {}
        std::string key;
        SharedRef<WebConnection> connection;
        HttpExchange* exchange = nullptr;
        std::unique_ptr<AnswerWork> work;
        // Set once each by the thread that ran it: the exchange is over (its
        // connection may be released), then its work too (it may be taken).
        std::atomic<bool> answered;
        std::atomic<bool> done;
        bool released = false;
        std::size_t waiting = 0;  // bytes of its answer, once released
    };
    void work();
    // Waits until job is over, serving the page meanwhile.
    void waitDone(const Job& job, const std::function<void()>& meanwhile);
    void signalDone();

    const int limit;
    const int heldLimit;
    int holding = 0;               // jobs not released
    std::size_t waitingBytes = 0;  // of the released ones
    std::list<Job> jobs;  // crawl thread only, but for done
    TextSet keys;         // of jobs
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job*> pending;             // guarded by mutex
    std::vector<std::unique_ptr<AnswerWork>> discarded;  // guarded by mutex
    bool quitting = false;                // guarded by mutex
    std::atomic<size_t> pendingCount{0};  // pending.size(), for a spinning thread
    int parked = 0;                       // threads asleep until work; guarded by mutex
    int spinning = 0;                     // threads looking for work; guarded by mutex
    int waking = 0;                       // parked threads woken to look; guarded by mutex
    const bool spins;                     // whether a thread looks before it sleeps
    std::atomic<bool> stopping{false};
    // Counts exchanges and jobs over, for a crawl that looks while it waits.
    std::atomic<std::uint64_t> answers{0};
    // Set while the crawl waits for a job: only then is doneFd written, so a
    // crawl that keeps ahead costs no system call per document.
    std::atomic<bool> taking{false};
    int stopFd = -1;  // readable once stopping
    int doneFd = -1;  // readable when an exchange ended while taking
    std::thread firstWorker;
    std::thread spawner;  // makes laterWorkers, which only it touches until joined
    std::vector<std::thread> laterWorkers;
};

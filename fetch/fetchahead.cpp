#include "fetch/fetchahead.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <system_error>
#include <thread>

#include "net/netwait.h"

namespace {
// How long an idle retrieval thread looks for the next job before it sleeps
// (the crawl parses a page in a tenth of it), and how many look at once; only
// where cores are free for it.
constexpr std::chrono::microseconds kSpin{500};
constexpr int kSpinners = 1;

void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}
}  // namespace


FetchAhead::FetchAhead(int threads, int depth, int held)
    : limit(std::max(threads, depth)),
      heldLimit(held > 0 ? held : limit),
      spins(std::thread::hardware_concurrency() >= 4) {
    stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    doneFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // One thread serves the first retrieval at once; making the others takes
    // about a tenth of a millisecond each, which another thread spends
    // meanwhile rather than the crawl.
    firstWorker = std::thread([this] { work(); });
    if (threads > 1)
        spawner = std::thread([this, threads] {
            try {
                for (int i = 1; i < threads; ++i) laterWorkers.emplace_back([this] { work(); });
            } catch (const std::system_error&) {
                // Fewer threads than asked for serve the same retrievals.
            }
        });
}

FetchAhead::~FetchAhead() {
    stop();
    {
        std::lock_guard<std::mutex> lock(mutex);
        quitting = true;
    }
    wake.notify_all();
    // Those made after the notice see quitting before they wait.
    if (spawner.joinable()) spawner.join();
    firstWorker.join();
    for (std::thread& worker : laterWorkers) worker.join();
    if (stopFd >= 0) ::close(stopFd);
    if (doneFd >= 0) ::close(doneFd);
}

void FetchAhead::stop() {
    if (stopping.exchange(true)) return;
    const uint64_t one = 1;
    if (stopFd >= 0) (void)!::write(stopFd, &one, sizeof(one));
}

// A retrieval thread: exchanges and their work only (see the header).
void FetchAhead::work() {
    netwait::WorkerScope scope(&stopping, stopFd);
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        // A thread that looks for the next job for a short while before it
        // sleeps lets the crawl start it without a system call.
        const auto until = std::chrono::steady_clock::now() + kSpin;
        while (pending.empty() && !quitting && spins && spinning < kSpinners &&
               !stopping.load(std::memory_order_relaxed)) {
            ++spinning;
            lock.unlock();
            bool late = false;
            for (int turn = 1; pendingCount.load(std::memory_order_relaxed) == 0; ++turn) {
                if (turn % 64 == 0 && (stopping.load(std::memory_order_relaxed) ||
                                       (late = std::chrono::steady_clock::now() >= until)))
                    break;
                cpuRelax();
            }
            lock.lock();
            --spinning;
            if (late) break;
        }
        if (pending.empty() && !quitting) {
            ++parked;
            wake.wait(lock, [this] { return quitting || !pending.empty() || waking > 0; });
            --parked;
            if (waking > 0) --waking;
            // Woken to look for work: it looks before it sleeps again.
            if (pending.empty() && !quitting) continue;
        }
        if (pending.empty()) return;
        Job* job = pending.front();
        pending.pop_front();
        pendingCount.store(pending.size(), std::memory_order_relaxed);
        // The next job finds a thread looking for it: this thread wakes one
        // now, so that the crawl need not when it starts that job.
        const bool wakeNext = spins && spinning == 0 && waking == 0 && parked > 0;
        if (wakeNext) ++waking;
        lock.unlock();
        if (wakeNext) wake.notify_one();
        runExchange(*job->exchange);
        job->exchange->answeredAt = netwait::Clock::now();
        // The connection may serve the next exchange, on another thread,
        // while this one works on the answer.
        job->answered.store(true, std::memory_order_release);
        if (AnswerWork* const answerWork = job->work.get()) {
            // A crawl that waits may give the connection that exchange now.
            answers.fetch_add(1, std::memory_order_release);
            if (taking.load()) signalDone();
            if (!stopping.load(std::memory_order_relaxed)) answerWork->run(*job->exchange);
        }
        // Not job's after done: it may be gone.
        job->done.store(true);
        answers.fetch_add(1, std::memory_order_release);
        // Pairs with take's store of taking before its look at done.
        if (taking.load()) signalDone();
        lock.lock();
        if (!discarded.empty()) {
            std::vector<std::unique_ptr<AnswerWork>> spent;
            spent.swap(discarded);
            lock.unlock();
            spent.clear();
            lock.lock();
        }
    }
}

void FetchAhead::signalDone() {
    const uint64_t one = 1;
    if (doneFd >= 0) (void)!::write(doneFd, &one, sizeof(one));
}

void FetchAhead::discard(std::unique_ptr<AnswerWork> work) {
    if (!work) return;
    std::lock_guard<std::mutex> lock(mutex);
    discarded.push_back(std::move(work));
}

bool FetchAhead::has(std::string_view key) const {
    return keys.contains(key);
}

int FetchAhead::unanswered(std::string_view poolKey) const {
    int count = 0;
    // The key was written before the job started, and is only read since.
    for (const Job& job : jobs)
        if (job.exchange && !job.answered.load(std::memory_order_acquire) &&
            job.exchange->poolKey == poolKey)
            ++count;
    return count;
}

void FetchAhead::start(const std::string& key, const SharedRef<WebConnection>& connection,
                       HttpExchange* exchange, bool urgent, std::unique_ptr<AnswerWork> work) {
    jobs.emplace_back(key, connection, exchange, exchange ? std::move(work) : nullptr);
    ++holding;
    keys.insert(key);
    if (!exchange) return;
    bool wakeOne = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (urgent)
            pending.push_front(&jobs.back());
        else
            pending.push_back(&jobs.back());
        pendingCount.store(pending.size(), std::memory_order_relaxed);
        // Each spinning thread takes one; with no thread waiting for work,
        // each looks at pending before it waits.
        wakeOne = parked > waking && pending.size() > static_cast<size_t>(spinning + waking);
        if (wakeOne) ++waking;
    }
    if (wakeOne) wake.notify_one();
}

void FetchAhead::waitDone(const Job& job, const std::function<void()>& meanwhile) {
    // The crawl looks for a short while before it sleeps, as an idle
    // retrieval thread does, and meanwhile gives connections that are free
    // again their next retrievals: sleeping and being woken costs more.
    if (spins) {
        const auto until = std::chrono::steady_clock::now() + kSpin;
        std::uint64_t seen = answers.load(std::memory_order_acquire);
        for (int turn = 1; !job.done.load(std::memory_order_acquire); ++turn) {
            if (const std::uint64_t now = answers.load(std::memory_order_acquire); now != seen) {
                seen = now;
                if (meanwhile) meanwhile();
                continue;
            }
            if (turn % 64 == 0 && (stopping.load(std::memory_order_relaxed) ||
                                   std::chrono::steady_clock::now() >= until))
                break;
            cpuRelax();
        }
    }
    taking.store(true);
    while (!job.done.load()) {
        // Waiting through netwait serves the page and notices a stop.
        netwait::Result result = netwait::waitFor(doneFd, POLLIN, netwait::never);
        if (result == netwait::Result::Ready) {
            uint64_t count = 0;
            (void)!::read(doneFd, &count, sizeof(count));
            if (meanwhile && !job.done.load()) meanwhile();
            continue;
        }
        // Stopped (or the wait failed): end them all, then this one is over
        // soon; its exchange gives up as on a stop.
        if (result == netwait::Result::Stopped) stop();
        while (!job.done.load()) {
            pollfd done{doneFd, POLLIN, 0};
            if (::poll(&done, 1, 50) > 0) {
                uint64_t count = 0;
                (void)!::read(doneFd, &count, sizeof(count));
            }
        }
    }
    taking.store(false);
}

SharedRef<WebConnection> FetchAhead::take(const std::string& key, std::unique_ptr<AnswerWork>* work,
                                          const std::function<void()>& meanwhile) {
    if (!keys.contains(key)) return {};
    auto it = jobs.begin();
    while (it->key != key) ++it;
    if (!it->done.load(std::memory_order_acquire)) waitDone(*it, meanwhile);
    SharedRef<WebConnection> connection = it->connection;
    if (work) *work = std::move(it->work);
    if (it->released)
        waitingBytes -= it->waiting;
    else
        --holding;
    jobs.erase(it);
    keys.erase(key);
    return connection;
}

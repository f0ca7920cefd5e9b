/*
 * Runs HTTP exchanges on worker threads while the owner goes on with other work. Started jobs wait
 * in a queue that the workers empty, and the owner later collects each connection by its key,
 * waiting if its exchange is still running. The mutex guards the queue and the done flags, while
 * two eventfds carry the stop and completion signals into poll-style waits.
 */
#include "web/fetchahead.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "net/netwait.h"

namespace {
RetrievalOverrides overrides;
}

void setRetrievalOverrides(const RetrievalOverrides& given) {
    overrides = given;
}

RetrievalOverrides getRetrievalOverrides() {
    return overrides;
}

// The limit is never below the thread count: 4 threads with depth 2 give 4.
FetchAhead::FetchAhead(int threads, int depth) : limit(std::max(threads, depth)) {
    stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    doneFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    for (int i = 0; i < threads; ++i) workers.emplace_back([this] { work(); });
}

FetchAhead::~FetchAhead() {
    stop();
    {
        std::lock_guard<std::mutex> lock(mutex);
        quitting = true;
    }
    wake.notify_all();
    for (std::thread& worker : workers) worker.join();
    if (stopFd >= 0) ::close(stopFd);
    if (doneFd >= 0) ::close(doneFd);
}

void FetchAhead::stop() {
    // Only the first call writes; the count is not read back here, so stopFd stays readable for
    // every worker's wait.
    if (stopping.exchange(true)) return;
    const uint64_t one = 1;
    if (stopFd >= 0) (void)!::write(stopFd, &one, sizeof(one));
}

void FetchAhead::signalDone() {
    const uint64_t one = 1;
    if (doneFd >= 0) (void)!::write(doneFd, &one, sizeof(one));
    finished.notify_all();
}

// A retrieval thread: exchanges only (see the header).
void FetchAhead::work() {
    netwait::WorkerScope scope(&stopping, stopFd);
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        wake.wait(lock, [this] { return quitting || !pending.empty(); });
        // Quitting alone does not end a worker: jobs still queued are run first, so the
        // destructor's join waits for them too.
        if (pending.empty()) return;
        Job* job = pending.front();
        pending.pop_front();
        lock.unlock();
        runExchange(*job->exchange);
        lock.lock();
        // Set under the mutex and before the signal, so a waiter that wakes finds it true.
        job->done = true;
        signalDone();
    }
}

bool FetchAhead::has(const std::string& key) const {
    return keys.contains(key);
}

void FetchAhead::start(const std::string& key, const SharedRef<WebConnection>& connection,
                       HttpExchange* exchange, bool urgent) {
    // A job without an exchange starts out done and is never queued, so take() returns it without
    // waiting.
    jobs.push_back(Job{key, connection, exchange, exchange == nullptr});
    keys.insert(key);
    if (!exchange) return;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (urgent)
            pending.push_front(&jobs.back());
        else
            pending.push_back(&jobs.back());
    }
    wake.notify_one();
}

SharedRef<WebConnection> FetchAhead::take(const std::string& key) {
    // The search below has no end check and relies on this test.
    if (!keys.contains(key)) return {};
    auto it = jobs.begin();
    while (it->key != key) ++it;
    Job& job = *it;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (job.done) break;
        }
        // Waiting through netwait serves the page and notices a stop.
        netwait::Result result = netwait::waitFor(doneFd, POLLIN, netwait::never);
        if (result == netwait::Result::Ready) {
            // One read resets the counter, however many jobs finished, and the wake may be for
            // another job, so the loop checks this job's flag again.
            uint64_t count = 0;
            (void)!::read(doneFd, &count, sizeof(count));
            continue;
        }
        // Stopped (or the wait failed): end them all, then this one is over soon.
        if (result == netwait::Result::Stopped) stop();
        std::unique_lock<std::mutex> lock(mutex);
        // The worker still uses the job and its exchange, so even after a stop the job may not be
        // erased until it is done.
        finished.wait(lock, [&] { return job.done; });
        break;
    }
    SharedRef<WebConnection> connection = job.connection;
    jobs.erase(it);
    keys.erase(key);
    return connection;
}

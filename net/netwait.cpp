#include "net/netwait.h"

#include <cerrno>
#include <mutex>

namespace netwait {

namespace {

// Shared by every crawl: the program has one page to keep serving and one
// stop. Any crawl thread may serve the companion, one at a time (servingLock);
// a thread inside the companion never serves it again from its own waits.
std::atomic<Companion*> companion{nullptr};
std::atomic<StopCheck> stopCheck{nullptr};
std::mutex servingLock;
thread_local bool serving = false;
std::atomic<Clock::time_point> lastServed{Clock::time_point{}};

// Set inside a WorkerScope on that thread only.
struct Worker {
    const std::atomic<bool>* stop = nullptr;
    int wakeFd = -1;
};
thread_local Worker worker;

// A ready socket is taken at once, but the companion still gets a turn this
// often while a fast stream keeps the socket ready.
constexpr auto kServeInterval = std::chrono::milliseconds(50);

// Rounded up, so that 0.4 ms left gives 1 and not 0, which would make the loop spin until the
// deadline. The cap of a day (86,400,000 ms) keeps the count within an int; the caller's loop
// simply polls again after it.
int millisecondsUntil(Clock::time_point deadline) {
    if (deadline == never) return -1;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    return left > 24 * 3600 * 1000 ? 24 * 3600 * 1000 : static_cast<int>(left);
}

// One poll of the handles alone, without waiting.
int pollNow(std::vector<pollfd>& handles) {
    for (;;) {
        int n = ::poll(handles.data(), handles.size(), 0);
        if (n < 0 && errno == EINTR) {
            // -2 tells a stop from poll's own -1.
            if (stopRequested()) return -2;
            continue;
        }
        return n;
    }
}

// poll counts a closed descriptor as ready rather than failing, so without this check it would
// pass for Ready.
bool anyInvalid(const std::vector<pollfd>& handles) {
    for (const pollfd& p : handles)
        if (p.fd >= 0 && (p.revents & POLLNVAL)) return true;
    return false;
}

}  // namespace

Clock::time_point after(int seconds) {
    return seconds < 0 ? never : Clock::now() + std::chrono::seconds(seconds);
}

Companion* setCompanion(Companion* c) {
    return companion.exchange(c);
}

StopCheck setStopCheck(StopCheck check) {
    return stopCheck.exchange(check);
}

WorkerScope::WorkerScope(const std::atomic<bool>* stop, int wakeFd) {
    worker = Worker{stop, wakeFd};
}

WorkerScope::~WorkerScope() {
    worker = Worker{};
}

bool stopRequested() {
    if (worker.stop) return worker.stop->load();
    const StopCheck check = stopCheck.load();
    return check && check();
}

Result waitForHandles(std::vector<pollfd>& handles, Clock::time_point deadline) {
    bool anyOpen = false;
    for (pollfd& p : handles) {
        p.revents = 0;
        if (p.fd >= 0) anyOpen = true;
    }
    if (!anyOpen) {
        errno = EBADF;
        return Result::Failed;
    }
    if (stopRequested()) return Result::Stopped;
    // Past the deadline nothing is waited for, even if data keeps coming.
    if (deadline != never && Clock::now() >= deadline) return Result::TimedOut;

    const bool onWorker = worker.stop != nullptr;
    Companion* helper = serving || onWorker ? nullptr : companion.load();
    if (!helper || Clock::now() - lastServed.load() < kServeInterval) {
        int n = pollNow(handles);
        if (n == -2) return Result::Stopped;
        if (n < 0) return Result::Failed;
        if (anyInvalid(handles)) {
            errno = EBADF;
            return Result::Failed;
        }
        if (n > 0) return Result::Ready;
    }

    std::vector<pollfd> fds;
    for (;;) {
        int timeout = millisecondsUntil(deadline);
        fds.assign(handles.begin(), handles.end());
        int helperTimeout = -1;
        if (helper) {
            helper->addDescriptors(fds, helperTimeout);
            if (helperTimeout >= 0 && (timeout < 0 || helperTimeout < timeout))
                timeout = helperTimeout;
        }
        if (onWorker && worker.wakeFd >= 0) fds.push_back(pollfd{worker.wakeFd, POLLIN, 0});
        int n = ::poll(fds.data(), fds.size(), timeout);
        if (n < 0) {
            if (errno != EINTR) return Result::Failed;
            if (stopRequested()) return Result::Stopped;
            continue;
        }
        bool ready = false;
        for (size_t k = 0; k < handles.size(); ++k) {
            handles[k].revents = fds[k].revents;
            if (fds[k].revents) ready = true;
        }
        if (anyInvalid(handles)) {
            errno = EBADF;
            return Result::Failed;
        }
        bool helperTurn = n == 0 && helperTimeout >= 0;
        for (size_t k = handles.size(); k < fds.size() && !helperTurn; ++k)
            if (fds[k].revents) helperTurn = true;
        if (onWorker && stopRequested()) return Result::Stopped;
        if (helper && (helperTurn || Clock::now() - lastServed.load() >= kServeInterval)) {
            // Another crawl thread serving it now does this round's work.
            std::unique_lock<std::mutex> turn(servingLock, std::try_to_lock);
            if (turn.owns_lock()) {
                serving = true;
                helper->serve();
                serving = false;
                lastServed = Clock::now();
            }
            if (stopRequested()) return Result::Stopped;
        }
        if (ready) return Result::Ready;
        if (deadline != never && Clock::now() >= deadline) return Result::TimedOut;
    }
}

Result waitFor(int handle, short events, Clock::time_point deadline) {
    std::vector<pollfd> one{pollfd{handle, events, 0}};
    return waitForHandles(one, deadline);
}

}  // namespace netwait

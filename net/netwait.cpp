/*
 * Polls sockets for the crawl and gives the companion its turns in between. A wait first tries a
 * poll that returns at once, which is enough while the companion is absent, busy serving or was
 * served within the last 50 ms. Otherwise the caller's handles and the companion's descriptors are
 * polled together, round after round, until a handle has an event, the deadline comes, a stop is
 * asked for or poll fails. The state below is process-wide and has no lock, so waits must stay on
 * one thread.
 */
#include "net/netwait.h"

#include <cerrno>

namespace netwait {

namespace {

Companion* companion = nullptr;
StopCheck stopCheck = nullptr;
bool serving = false;  // inside the companion: its own waits must not recurse into it
Clock::time_point lastServed{};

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
    Companion* previous = companion;
    companion = c;
    return previous;
}

StopCheck setStopCheck(StopCheck check) {
    StopCheck previous = stopCheck;
    stopCheck = check;
    return previous;
}

bool stopRequested() {
    return stopCheck && stopCheck();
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

    Companion* helper = serving ? nullptr : companion;
    if (!helper || Clock::now() - lastServed < kServeInterval) {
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
        // The caller's handles come first, so index k means the same handle in both vectors and
        // the rest are the companion's. Built anew each round, as the companion's set may change
        // when it serves.
        fds.assign(handles.begin(), handles.end());
        int helperTimeout = -1;
        if (helper) {
            helper->addDescriptors(fds, helperTimeout);
            // -1 means no limit and must not win as the smaller number: 5000 and 200 give 200, -1
            // and 200 give 200.
            if (helperTimeout >= 0 && (timeout < 0 || helperTimeout < timeout))
                timeout = helperTimeout;
        }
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
        if (helper && (helperTurn || Clock::now() - lastServed >= kServeInterval)) {
            serving = true;
            helper->serve();
            serving = false;
            lastServed = Clock::now();
            // A stop that came in while serving wins over a ready handle.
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

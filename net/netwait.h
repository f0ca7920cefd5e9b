// The one place where the network layer waits. Every wait of a socket stream
// buffer (plain or TLS), of a connect and of a host-name look-up goes through
// waitForHandles, which
//   - polls the handles it is given together with the descriptors of the
//     wait companion, whoever serves the page while a crawl runs (the local
//     web page's server), and lets the companion handle what became ready, so
//     that the page keeps answering during a slow read;
//   - ends at its deadline;
//   - ends at once when a stop was asked for (Stop Scanning, Ctrl-C): the stop
//     check is asked after every signal and after every round the companion
//     served.
// One crawl thread uses it; the companion and the stop check are process-wide
// and set by the program (app/), never by the library.
#pragma once

#include <poll.h>

#include <chrono>
#include <vector>

namespace netwait {

using Clock = std::chrono::steady_clock;
// No deadline at all.
inline constexpr Clock::time_point never = Clock::time_point::max();

// The deadline that many seconds from now; never for a negative count.
Clock::time_point after(int seconds);
// The earlier of two deadlines.
inline Clock::time_point earlier(Clock::time_point a, Clock::time_point b) {
    return a < b ? a : b;
}

// Whoever must keep serving while the crawl waits.
class Companion {
  public:
    virtual ~Companion() = default;
    // Appends the descriptors to watch and may lower timeoutMs (-1: no limit)
    // to when it next needs to run.
    virtual void addDescriptors(std::vector<pollfd>& fds, int& timeoutMs) = 0;
    // Runs after a poll round in which one of its descriptors was ready or its
    // time came; may handle page requests (and a Stop among them).
    virtual void serve() = 0;
};

// The companion in effect, or null. Returns the previous one.
Companion* setCompanion(Companion* companion);
// The check that tells whether a stop was asked for, or null. Returns the
// previous one.
using StopCheck = bool (*)();
StopCheck setStopCheck(StopCheck check);
// Whether the stop check answers true now.
bool stopRequested();

enum class Result {
    Ready,     // some handle has an event (see revents)
    TimedOut,  // the deadline came first
    Stopped,   // a stop was asked for
    Failed,    // poll failed (errno), or a handle is not open
};

// Waits for an event on any of handles (revents filled in), at most until
// deadline. Handles with a negative fd are skipped.
Result waitForHandles(std::vector<pollfd>& handles, Clock::time_point deadline);
// The same for one handle and one kind of event.
Result waitFor(int handle, short events, Clock::time_point deadline);

}  // namespace netwait

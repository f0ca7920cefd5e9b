// When a failed request is asked again, and how hard one host is pressed:
// the Retry-After header, the back-off after an answer that says "not now",
// the pace of a host that answered 429, and a token bucket for a rate of
// requests per second. Pure: every time comes in as a parameter, so the
// rules are tested without a clock or a socket.
#pragma once

#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace retry {

// Seconds to wait, from now, that a Retry-After value asks for: a count of
// seconds, or an HTTP date (a past one is 0). None for anything else.
std::optional<long> parseRetryAfter(std::string_view value, time_t now);

// What went wrong with one request, as far as asking again goes.
enum class Failure {
    None,            // an answer to keep (success, 404, ...): never retried
    RateLimited,     // 429
    Unavailable,     // 503
    BadGateway,      // 502
    GatewayTimeout,  // 504
    TimedOut,        // no answer within the time-out
    Reset,           // the connection was reset or closed before an answer
};

// The failure of an answered request by its status; None for a status
// that asking again does not change.
Failure failureOfStatus(int status);

struct Settings {
    int retries = 2;        // asks after the first one
    int maxRetryWait = 60;  // seconds; a longer wait is not waited for
};

struct Decision {
    bool retry = false;
    double waitSeconds = 0;  // before the next ask, when retry
    // Why there is no retry, for the report ("" when retrying or when the
    // failure is not one that is retried).
    std::string reason;
};

// Whether to ask again after failure, when retriesMade asks followed the
// first one already. retryAfter: the answer's Retry-After, parsed; it
// counts only for 429 and 503. Without it the wait doubles from 1 s.
Decision decide(const Settings& settings, Failure failure, int retriesMade,
                std::optional<long> retryAfter);

// How hard one host is pressed: connections at once and the least interval
// between the starts of two requests. A 429 halves the pace (half the
// connections, and once at one, twice the interval); each success undoes
// one such step, back to the pace it started with.
class HostPace {
  public:
    // Beyond this many steps a 429 changes nothing more.
    static constexpr int kMaxSteps = 16;
    // The interval a host at one connection and no interval gets first.
    static constexpr double kFirstInterval = 0.25;
    // The interval never grows past this.
    static constexpr double kMaxInterval = 60;

    HostPace(int connections, double intervalSeconds);

    void rateLimited();
    void succeeded();

    int connections() const { return connections_; }
    double interval() const { return interval_; }
    int steps() const { return static_cast<int>(earlier_.size()); }

  private:
    int connections_;
    double interval_;
    std::vector<std::pair<int, double>> earlier_;  // the paces before each step
};

// Requests per second: a bucket of burst tokens that fills at rate tokens a
// second; a request takes one.
class TokenBucket {
  public:
    using Clock = std::chrono::steady_clock;

    // rate > 0; burst >= 1. The bucket starts full at start.
    TokenBucket(double rate, double burst, Clock::time_point start);

    // Takes a token at now when there is one (0), else takes nothing and
    // gives the seconds until there will be one.
    double tryTake(Clock::time_point now);
    // The tokens there at now (a time before the last one asked counts as it).
    double available(Clock::time_point now);

  private:
    void refill(Clock::time_point now);

    double rate_;
    double burst_;
    double tokens_;
    Clock::time_point last_;
};

}  // namespace retry

/*
 * Turns the outcome of a request into a decision to ask again after some wait, and keeps the state
 * that spaces requests out. A status becomes a Failure, a Retry-After text becomes seconds, and
 * decide weighs both against the settings without remembering anything. The pace and the token
 * bucket do change from call to call and hold no lock, so calls on one object from several threads
 * must be serialised by the caller.
 */
#include "http/retrypolicy.h"

#include <algorithm>
#include <cmath>

#include "support/dt.h"
#include "support/message.h"
#include "support/text.h"

namespace retry {

namespace {

const char* const T_GAVE_UP = "Gave up after $ retries";
const char* const T_WAIT_TOO_LONG = "Retry wait of $ s is beyond --max-retry-wait $ s";

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    // The back also loses a carriage return, which a line split at its line feed still carries.
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

bool usesRetryAfter(Failure failure) {
    return failure == Failure::RateLimited || failure == Failure::Unavailable;
}

}  // namespace

std::optional<long> parseRetryAfter(std::string_view value, time_t now) {
    value = trimmed(value);
    if (value.empty()) return std::nullopt;
    if (std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        // delay-seconds: held at a year rather than overflowing; anything
        // near that is beyond every wait anyway.
        constexpr long kCap = 365L * 24 * 3600;
        long seconds = 0;
        for (char c : value) {
            seconds = seconds * 10 + (c - '0');
            // Tested after each digit, so seconds is at most 31,536,000 before the next
            // multiplication by ten and stays within a 32-bit long.
            if (seconds > kCap) return kCap;
        }
        return seconds;
    }
    // One of HTTP's three date forms, which all name the month and give the
    // time as HH:MM:SS; the free-form date parser would take far more.
    std::string text(value);
    const std::size_t colon = text.find(':');
    // For "08:49:37" the first colon is at 2, six characters follow from there, and the second
    // colon is at 5. With no colon, npos wraps round: a text under five characters fails the size
    // test, a longer one fails because text[2] is no colon.
    if (colon < 2 || colon + 6 > text.size() || text[colon + 3] != ':') return std::nullopt;
    static const char* const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                          "jul", "aug", "sep", "oct", "nov", "dec"};
    const std::string lower = toLowerAscii(text);
    if (std::none_of(std::begin(kMonths), std::end(kMonths),
                     [&](const char* m) { return lower.find(m) != std::string::npos; }))
        return std::nullopt;
    // The obsolete form's "21-Oct-15": the day, month and a two-digit year
    // read as the nearest century's, as the date parser reads "21 Oct 2015".
    if (const std::size_t dash = text.find('-'); dash != std::string::npos) {
        const std::size_t second = text.find('-', dash + 1);
        const std::size_t blank = text.find(' ', dash);
        // The blank must stand three past the second dash, so exactly two characters lie between
        // them and both can be read below.
        if (second == std::string::npos || blank == std::string::npos || blank != second + 3)
            return std::nullopt;
        const int yy = (text[second + 1] - '0') * 10 + (text[second + 2] - '0');
        if (yy < 0 || yy > 99) return std::nullopt;
        text[dash] = ' ';
        // "-15" becomes " 2015" and "-94" becomes " 1994"; 69 gives 2069 and 70 gives 1970. The
        // dash before was swapped one for one, so second still points at the right place.
        text.replace(second, 3, " " + std::to_string(yy < 70 ? 2000 + yy : 1900 + yy));
    }
    // The view is taken only after the edits, since replace may move the characters it points to.
    value = text;
    const time_t when = parseDate(value, now);
    if (when == -1) return std::nullopt;
    return when <= now ? 0L : static_cast<long>(when - now);
}

Failure failureOfStatus(int status) {
    switch (status) {
        case 429:
            return Failure::RateLimited;
        case 503:
            return Failure::Unavailable;
        case 502:
            return Failure::BadGateway;
        case 504:
            return Failure::GatewayTimeout;
        default:
            return Failure::None;
    }
}

Decision decide(const Settings& settings, Failure failure, int retriesMade,
                std::optional<long> retryAfter) {
    Decision d;
    if (failure == Failure::None) return d;
    // With retries at 2, calls with retriesMade 0 and 1 may go on, and 2 gives up.
    if (retriesMade >= settings.retries) {
        d.reason = (Message(T_GAVE_UP) << retriesMade).text();
        return d;
    }
    double wait;
    // A parsed 0 still counts as present, so a past date means an immediate retry and not the
    // doubling wait.
    if (usesRetryAfter(failure) && retryAfter) {
        wait = static_cast<double>(*retryAfter);
    } else {
        // 1, 2, 4, ... seconds; the shift is held well below overflow.
        wait = std::ldexp(1.0, std::min(retriesMade, 30));
    }
    // A wait too long is refused, not shortened: at a limit of 60 s the doubling wait passes after
    // five retries (32 s) and fails after six (64 s).
    if (wait > settings.maxRetryWait) {
        d.reason =
            (Message(T_WAIT_TOO_LONG) << static_cast<long>(wait) << settings.maxRetryWait).text();
        return d;
    }
    d.retry = true;
    d.waitSeconds = wait;
    return d;
}

HostPace::HostPace(int connections, double intervalSeconds)
    : connections_(std::max(1, connections)), interval_(std::max(0.0, intervalSeconds)) {}

void HostPace::rateLimited() {
    if (steps() >= kMaxSteps) return;
    if (connections_ == 1 && interval_ >= kMaxInterval) return;
    // The old pace is stored because arithmetic could not restore it: 5 connections halve to 2,
    // and a doubled interval may be capped. The returns above come first, so each stored entry
    // matches a real change.
    earlier_.emplace_back(connections_, interval_);
    if (connections_ > 1)
        connections_ /= 2;
    else
        interval_ =
            std::min(kMaxInterval, interval_ < kFirstInterval ? kFirstInterval : interval_ * 2);
}

void HostPace::succeeded() {
    if (earlier_.empty()) return;
    connections_ = earlier_.back().first;
    interval_ = earlier_.back().second;
    earlier_.pop_back();
}

// A rate above zero keeps the division in tryTake defined, and room for one token or more lets a
// request ever succeed.
TokenBucket::TokenBucket(double rate, double burst, Clock::time_point start)
    : rate_(rate > 0 ? rate : 1), burst_(std::max(1.0, burst)), tokens_(burst_), last_(start) {}

void TokenBucket::refill(Clock::time_point now) {
    // An earlier time leaves last_ alone; moving it back would credit the same span twice.
    if (now <= last_) return;
    const double elapsed = std::chrono::duration<double>(now - last_).count();
    tokens_ = std::min(burst_, tokens_ + elapsed * rate_);
    last_ = now;
}

double TokenBucket::available(Clock::time_point now) {
    refill(now);
    return tokens_;
}

double TokenBucket::tryTake(Clock::time_point now) {
    refill(now);
    if (tokens_ >= 1) {
        tokens_ -= 1;
        return 0;
    }
    // With half a token at 2 tokens a second this is 0.25 s. Nothing is reserved, so the caller
    // must ask again after waiting.
    return (1 - tokens_) / rate_;
}

}  // namespace retry

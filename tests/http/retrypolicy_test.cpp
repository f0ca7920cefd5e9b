#include "http/retrypolicy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

namespace {

using retry::Failure;

// Wed, 21 Oct 2015 07:28:00 GMT
constexpr time_t kNow = 1445412480;

TEST(RetryAfter, SecondsDatesAndJunk) {
    struct Case {
        const char* value;
        std::optional<long> seconds;
    };
    const Case cases[] = {
        {"0", 0L},
        {"120", 120L},
        {"  7\r", 7L},
        {"00030", 30L},
        {"99999999999999999999999", 365L * 24 * 3600},  // held, not wrapped
        // The three date forms HTTP allows, ten minutes on.
        {"Wed, 21 Oct 2015 07:38:00 GMT", 600L},
        {"Wednesday, 21-Oct-15 07:38:00 GMT", 600L},
        {"Wed Oct 21 07:38:00 2015", 600L},
        // A date already past is no wait at all.
        {"Wed, 21 Oct 2015 07:00:00 GMT", 0L},
        {"Thu, 01 Jan 1970 00:00:00 GMT", 0L},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"-5", std::nullopt},
        {"+5", std::nullopt},
        {"1.5", std::nullopt},
        {"5 s", std::nullopt},
        {"soon", std::nullopt},
        {"now", std::nullopt},
        {"Wed, 99 Foo 2015 77:00:00 GMT", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(retry::parseRetryAfter(c.value, kNow), c.seconds) << '"' << c.value << '"';
}

TEST(RetryPolicy, StatusesThatAreRetried) {
    EXPECT_EQ(retry::failureOfStatus(429), Failure::RateLimited);
    EXPECT_EQ(retry::failureOfStatus(503), Failure::Unavailable);
    EXPECT_EQ(retry::failureOfStatus(502), Failure::BadGateway);
    EXPECT_EQ(retry::failureOfStatus(504), Failure::GatewayTimeout);
    for (int status : {200, 301, 400, 403, 404, 500, 501, 505})
        EXPECT_EQ(retry::failureOfStatus(status), Failure::None) << status;
}

TEST(RetryPolicy, BackOffTable) {
    struct Case {
        Failure failure;
        int retriesMade;
        std::optional<long> retryAfter;
        retry::Settings settings;
        bool retry;
        double wait;
    };
    const retry::Settings defaults;
    const Case cases[] = {
        // Retry-After is waited for as given, on 429 and 503 only.
        {Failure::RateLimited, 0, 5L, defaults, true, 5},
        {Failure::Unavailable, 1, 30L, defaults, true, 30},
        {Failure::RateLimited, 0, 0L, defaults, true, 0},
        {Failure::RateLimited, 0, 60L, defaults, true, 60},
        {Failure::BadGateway, 0, 30L, defaults, true, 1},
        // Without it the wait doubles from 1 s.
        {Failure::RateLimited, 0, std::nullopt, defaults, true, 1},
        {Failure::Unavailable, 1, std::nullopt, defaults, true, 2},
        {Failure::GatewayTimeout, 0, std::nullopt, defaults, true, 1},
        {Failure::TimedOut, 1, std::nullopt, defaults, true, 2},
        {Failure::Reset, 3, std::nullopt, {5, 60}, true, 8},
        // Out of retries (two by default), or none allowed.
        {Failure::RateLimited, 2, 1L, defaults, false, 0},
        {Failure::Reset, 0, std::nullopt, {0, 60}, false, 0},
        // A wait beyond --max-retry-wait is not waited for.
        {Failure::RateLimited, 0, 61L, defaults, false, 0},
        {Failure::Unavailable, 0, 3600L, defaults, false, 0},
        {Failure::TimedOut, 2, std::nullopt, {10, 3}, false, 0},
        {Failure::TimedOut, 40, std::nullopt, {100, 60}, false, 0},
        // An answer to keep is never asked again.
        {Failure::None, 0, 5L, defaults, false, 0},
    };
    for (const Case& c : cases) {
        const retry::Decision d = retry::decide(c.settings, c.failure, c.retriesMade, c.retryAfter);
        EXPECT_EQ(d.retry, c.retry) << static_cast<int>(c.failure) << " after " << c.retriesMade;
        if (c.retry) {
            EXPECT_DOUBLE_EQ(d.waitSeconds, c.wait) << static_cast<int>(c.failure);
            EXPECT_EQ(d.reason, "");
        } else if (c.failure != Failure::None) {
            EXPECT_NE(d.reason, "") << static_cast<int>(c.failure);
        }
    }
}

TEST(RetryPolicy, GivingUpSaysWhy) {
    EXPECT_EQ(retry::decide({}, Failure::RateLimited, 2, std::nullopt).reason,
              "Gave up after 2 retries");
    EXPECT_EQ(retry::decide({}, Failure::RateLimited, 0, 90L).reason,
              "Retry wait of 90 s is beyond --max-retry-wait 60 s");
}

TEST(HostPace, HalvesOnRateLimitAndRestoresStepByStep) {
    retry::HostPace pace(8, 0);
    struct Step {
        bool limited;
        int connections;
        double interval;
    };
    const Step steps[] = {
        {true, 4, 0},     {true, 2, 0},  {true, 1, 0},    {true, 1, 0.25}, {true, 1, 0.5},
        {false, 1, 0.25}, {false, 1, 0}, {true, 1, 0.25}, {false, 1, 0},   {false, 2, 0},
        {false, 4, 0},    {false, 8, 0}, {false, 8, 0},
    };
    for (const Step& s : steps) {
        if (s.limited)
            pace.rateLimited();
        else
            pace.succeeded();
        EXPECT_EQ(pace.connections(), s.connections);
        EXPECT_DOUBLE_EQ(pace.interval(), s.interval);
    }
    EXPECT_EQ(pace.steps(), 0);
}

TEST(HostPace, OddCountsAGivenIntervalAndTheCeiling) {
    retry::HostPace pace(3, 2);
    pace.rateLimited();
    EXPECT_EQ(pace.connections(), 1);
    pace.rateLimited();
    EXPECT_DOUBLE_EQ(pace.interval(), 4);
    for (int i = 0; i < 40; ++i) pace.rateLimited();
    EXPECT_DOUBLE_EQ(pace.interval(), retry::HostPace::kMaxInterval);
    EXPECT_LE(pace.steps(), retry::HostPace::kMaxSteps);
    for (int i = 0; i < 40; ++i) pace.succeeded();
    EXPECT_EQ(pace.connections(), 3);
    EXPECT_DOUBLE_EQ(pace.interval(), 2);
}

TEST(TokenBucket, RateAndBurstWithoutSleeping) {
    using namespace std::chrono_literals;
    const auto t0 = retry::TokenBucket::Clock::time_point{} + 1000s;
    retry::TokenBucket bucket(4, 2, t0);  // four a second, two at once
    EXPECT_EQ(bucket.tryTake(t0), 0);
    EXPECT_EQ(bucket.tryTake(t0), 0);
    // Empty: the next token is a quarter of a second away.
    EXPECT_DOUBLE_EQ(bucket.tryTake(t0), 0.25);
    EXPECT_DOUBLE_EQ(bucket.tryTake(t0 + 100ms), 0.15);
    EXPECT_EQ(bucket.tryTake(t0 + 250ms), 0);
    EXPECT_GT(bucket.tryTake(t0 + 250ms), 0);
    // A long pause fills it to the burst, no further.
    EXPECT_DOUBLE_EQ(bucket.available(t0 + 60s), 2);
    // A time before the last one seen adds nothing.
    EXPECT_DOUBLE_EQ(bucket.available(t0), 2);
    int taken = 0;
    // Over ten seconds at four a second, with the two at the start.
    for (auto t = t0 + 60s; t <= t0 + 70s; t += 10ms)
        if (bucket.tryTake(t) == 0) ++taken;
    EXPECT_EQ(taken, 42);
}

}  // namespace

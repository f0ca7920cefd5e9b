/*
 * Checks the conversions between calendar dates, Julian day numbers and time_t, and the
 * replaceable clock behind DT_time. The day-number tests take no time and so need no zone, while
 * the local-time test installs one through ZoneGuard for each row. The clock test changes state
 * that outlives it and therefore puts the real clock back.
 */
#include "support/dt.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "tests/support/zone.h"

namespace {

using testzone::utc;
using testzone::ZoneGuard;

bool isLeap(int y) {
    // Works for negative years too, since a remainder of 0 does not depend on the sign: -4400 is a
    // leap year, -4700 is not.
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

}  // namespace

TEST(JulianDay, KnownDays) {
    EXPECT_EQ(DT_gregtojd(2000, 1, 1), 2451545);
    EXPECT_EQ(DT_gregtojd(1970, 1, 1), 2440588);
    EXPECT_EQ(DT_gregtojd(2000, 2, 29), 2451604);
    EXPECT_EQ(DT_gregtojd(-4713, 11, 24), 0);  // day 0 of the count, proleptic Gregorian
    int y = 0, m = 0, d = 0;
    DT_jdtogreg(2451545, y, m, d);
    EXPECT_EQ(y, 2000);
    EXPECT_EQ(m, 1);
    EXPECT_EQ(d, 1);
    // Single-precision evaluation would give the 21st here.
    DT_jdtogreg(DT_gregtojd(2026, 12, 20), y, m, d);
    EXPECT_EQ(d, 20);
}

TEST(JulianDay, RoundTripEveryDayFromMinus4700To9999) {
    static const int kLength[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    long failures = 0;
    // Starts with the day before the loop's first, so that the first date also has a predecessor
    // to be compared with.
    int previous = DT_gregtojd(-4701, 12, 31);
    for (int year = -4700; year <= 9999; ++year) {
        for (int month = 1; month <= 12; ++month) {
            int length = kLength[month - 1] + (month == 2 && isLeap(year) ? 1 : 0);
            for (int day = 1; day <= length; ++day) {
                int jd = DT_gregtojd(year, month, day);
                int y = 0, m = 0, d = 0;
                DT_jdtogreg(jd, y, m, d);
                // Consecutive days have consecutive numbers, and each comes back.
                if (y != year || m != month || d != day || jd != previous + 1) {
                    // The loop covers more than five million days; five reports are enough to see
                    // a pattern, and the rest are just counted.
                    if (++failures <= 5) {
                        ADD_FAILURE() << year << "-" << month << "-" << day << " -> " << jd
                                      << " -> " << y << "-" << m << "-" << d;
                    }
                }
                previous = jd;
            }
        }
    }
    EXPECT_EQ(failures, 0);
}

TEST(JulianDay, LocalDateAndTimeOfDay) {
    // The rows cross midnight in both directions. 03:00 UTC is 22:00 of the day before in New
    // York's winter and 23:00 in its summer, while 15:00:01 UTC in Japan is already one second
    // into the next year.
    struct Case {
        const char* zone;
        time_t time;
        int year, month, day, hours, minutes, seconds;
    } cases[] = {
        {"UTC", utc(2026, 12, 20, 12, 34, 56), 2026, 12, 20, 12, 34, 56},
        {"UTC", utc(2000, 2, 29, 0, 0, 0), 2000, 2, 29, 0, 0, 0},
        {"EST5EDT,M3.2.0,M11.1.0", utc(2026, 12, 20, 3, 0, 0), 2026, 12, 19, 22, 0, 0},
        {"EST5EDT,M3.2.0,M11.1.0", utc(2026, 7, 1, 3, 0, 0), 2026, 6, 30, 23, 0, 0},
        {"JST-9", utc(1999, 12, 31, 15, 0, 1), 2000, 1, 1, 0, 0, 1},
    };
    for (const Case& c : cases) {
        ZoneGuard zone(c.zone);
        // The time fields start at -1 because 0 is a valid result: a field that was left unwritten
        // would otherwise pass for midnight.
        int y = 0, m = 0, d = 0, hh = -1, mm = -1, ss = -1;
        DT_timetogreg(c.time, y, m, d);
        DT_timetohms(c.time, hh, mm, ss);
        EXPECT_EQ(y, c.year) << c.zone;
        EXPECT_EQ(m, c.month) << c.zone;
        EXPECT_EQ(d, c.day) << c.zone;
        EXPECT_EQ(hh, c.hours) << c.zone;
        EXPECT_EQ(mm, c.minutes) << c.zone;
        EXPECT_EQ(ss, c.seconds) << c.zone;
        // The day number follows the local date, not the UTC date of the same moment.
        EXPECT_EQ(DT_timetojd(c.time), DT_gregtojd(c.year, c.month, c.day)) << c.zone;
    }
}

TEST(Clock, SeamReplacesAndRestoresTheClock) {
    DT_setClock([] { return time_t{784111777}; });
    EXPECT_EQ(DT_time(), 784111777);
    // An empty function brings the system clock back; without this the constant time would reach
    // later users of DT_time.
    DT_setClock({});
    // The reading is held between two calls of time(), so a second that ticks over in the middle
    // does not fail the test.
    time_t before = time(nullptr);
    time_t now = DT_time();
    EXPECT_GE(now, before);
    EXPECT_LE(now, time(nullptr));
}

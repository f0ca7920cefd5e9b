/*
 * Checks parseDate, which turns free-form date text into a time_t and gives -1 for text it
 * refuses. Most tests are tables of texts and expected values run through expectAll. Two things
 * besides the text decide a result: now, from which relative items and left-out dates are taken,
 * and the local zone, which applies when the text names none. A ZoneGuard sets that zone for its
 * scope, so it has to be alive while parseDate runs.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>

#include "support/dt.h"
#include "tests/support/zone.h"

namespace {

using testzone::utc;
using testzone::ZoneGuard;

constexpr time_t kHour = 3600;
constexpr time_t kDay = 86400;
// Sunday 6 November 1994, 08:49:37 UTC.
constexpr time_t kNow = 784111777;

struct Case {
    const char* text;
    time_t expected;
};

// The text is quoted in the failure message so that empty inputs and trailing blanks can be seen.
void expectAll(const Case* begin, const Case* end, time_t now) {
    for (const Case* c = begin; c != end; ++c) {
        EXPECT_EQ(parseDate(c->text, now), c->expected) << '"' << c->text << '"';
    }
}

}  // namespace

TEST(ParseDate, HttpDateForms) {
    ZoneGuard zone("UTC");
    // A now of 0 shows that a complete date takes nothing from it.
    EXPECT_EQ(parseDate("Sun, 06 Nov 1994 08:49:37 GMT", 0), 784111777);
    EXPECT_EQ(parseDate("Sunday, 06-Nov-94 08:49:37 GMT", 0), 784111777);
    EXPECT_EQ(parseDate("Sun Nov  6 08:49:37 1994", 0), 784111777);
    // Without an explicit now the clock supplies it.
    EXPECT_EQ(parseDate("Sun, 06 Nov 1994 08:49:37 GMT"), 784111777);
}

TEST(ParseDate, AsctimeFormUsesTheLocalZone) {
    ZoneGuard zone("EST5EDT,M4.1.0,M10.5.0");
    // This form names no zone, so 08:49:37 is New York time. Daylight saving has ended by 6
    // November, which makes it 13:49:37 UTC.
    EXPECT_EQ(parseDate("Sun Nov  6 08:49:37 1994", kNow), 784111777 + 5 * kHour);
    EXPECT_EQ(parseDate("Sun, 06 Nov 1994 08:49:37 GMT", kNow), 784111777);
}

TEST(ParseDate, Before1970AndTheSecondBefore) {
    ZoneGuard zone("UTC");
    // Moments before 1970 are refused however they are written. The last row is one of them: 00:30
    // in a zone one hour ahead is 23:30 UTC on 31 December 1969.
    const Case cases[] = {
        {"Wed, 31 Dec 1969 23:59:59 GMT", -1},
        {"1969-12-31", -1},
        {"31-Dec-69 23:59:59 GMT", -1},
        {"12/31/69", -1},
        {"1970-01-01 00:00:00 GMT", 0},
        {"1/1/70", 0},
        // The true second before 1970 is reported as 0: -1 means "not a date".
        {"1 second ago 1970-01-01 00:00:00 GMT", 0},
        {"1970-01-01 00:30 +0100", -1},
    };
    expectAll(std::begin(cases), std::end(cases), kNow);
}

TEST(ParseDate, EmptyTextIsMidnightOfTheLocalDay) {
    {
        ZoneGuard zone("UTC");
        EXPECT_EQ(parseDate("", kNow), utc(1994, 11, 6));
        // A zone name alone adds neither a date nor a time, so this counts as empty text.
        EXPECT_EQ(parseDate("  GMT ", kNow), utc(1994, 11, 6));
    }
    {
        ZoneGuard zone("JST-9");
        // In Japan it is already 17:49 on the 6th, and that day began nine hours before the UTC
        // day did.
        EXPECT_EQ(parseDate("", kNow), utc(1994, 11, 6) - 9 * kHour);
    }
}

TEST(ParseDate, TheSameTextIsReadAgainInAnotherZone) {
    // Read twice in a row, in one second, as a crawl reads its pages' dates.
    for (int round = 0; round < 2; ++round) {
        {
            ZoneGuard zone("UTC");
            // Asked twice so that anything remembered from the first call gets used here; it must
            // not carry over to the other zone below.
            EXPECT_EQ(parseDate("1994-11-06 08:49", kNow), utc(1994, 11, 6, 8, 49));
            EXPECT_EQ(parseDate("1994-11-06 08:49", kNow), utc(1994, 11, 6, 8, 49));
        }
        ZoneGuard zone("JST-9");
        EXPECT_EQ(parseDate("1994-11-06 08:49", kNow), utc(1994, 11, 6, 8, 49) - 9 * kHour);
    }
}

TEST(ParseDate, DatesAndTimes) {
    ZoneGuard zone("UTC");
    const time_t day = utc(1994, 11, 6);
    // A date without a time means its midnight, and a date without a year takes the year of now.
    // Slashed dates run month, day, year unless the year comes first. After a full date a bare
    // number is a time: 1430 is 14:30 and 14 is 14:00. Hours with am or pm run from 1 to 12, where
    // 12 am is midnight and 12 pm noon. An unclosed comment swallows the rest of the text.
    const Case cases[] = {
        // ISO, slashes, bare numbers
        {"1994-11-06", day},
        {"1994-11-06 08:49:37", kNow},
        {"1994/11/06", day},
        {"11/06/94", day},
        {"11/6/1994", day},
        {"11/6", day},
        {"19941106", day},
        {"941106", day},
        {"1/2/95", utc(1995, 1, 2)},
        {"01/01/00", -1},  // two-digit years are 19xx
        {"06-Nov-26", -1},
        {"2038-12-31", utc(2038, 12, 31)},
        {"2039-01-01", -1},
        {"Feb 29, 1996", utc(1996, 2, 29)},
        {"Feb 29, 1995", -1},
        // month names and abbreviations
        {"Nov 6, 1994", day},
        {"november 6, 1994", day},
        {"6 November 1994", day},
        {"6 nov. 1994", day},
        {"NOV 6", day},
        {"Sept 6, 1994", utc(1994, 9, 6)},
        {"6-sep-1994", utc(1994, 9, 6)},
        {"June 17 1992", -1},  // the year right after the day is read as 19:92
        {"June 17 10:00 1992", utc(1992, 6, 17, 10)},
        {"sept. 6", -1},
        // times, meridians and 12 o'clock
        {"1994-11-06 8:49:37 pm", utc(1994, 11, 6, 20, 49, 37)},
        {"1994-11-06 8:49 a.m.", utc(1994, 11, 6, 8, 49)},
        {"1994-11-06 5pm", utc(1994, 11, 6, 17)},
        {"1994-11-06 12:00 am", day},
        {"1994-11-06 12am", day},
        {"1994-11-06 12:00 pm", utc(1994, 11, 6, 12)},
        {"1994-11-06 12 PM", utc(1994, 11, 6, 12)},
        {"1994-11-06 0:30 am", -1},
        {"1994-11-06 13:00 pm", -1},
        {"1994-11-06 1430", utc(1994, 11, 6, 14, 30)},
        {"1994-11-06 14", utc(1994, 11, 6, 14)},
        {"1994-11-06 24:00", -1},
        {"1994-11-06 10:60", -1},
        {"1994-11-06 10:00:60", -1},
        {"10000", -1},
        {"10:00", day + 10 * kHour},
        // comments
        {"(a comment (nested)) 1994-11-06 (another)", day},
        {"1994-11-06 (unclosed", day},
    };
    expectAll(std::begin(cases), std::end(cases), kNow);
}

TEST(ParseDate, Zones) {
    ZoneGuard zone("UTC");
    const time_t t = utc(1994, 11, 6, 8, 49, 37);
    // A zone behind UTC adds to the result: 08:49:37 EST is 13:49:37 UTC. "dst" after a zone takes
    // one hour off again. Numeric offsets carry the usual sign, so +0130 is ahead and subtracts 90
    // minutes. An offset followed by EST still gives 5 hours, not 10, while two named zones are
    // refused.
    const Case cases[] = {
        {"1994-11-06 08:49:37 GMT", t},
        {"1994-11-06 08:49:37 utc", t},
        {"1994-11-06 08:49:37 EST", t + 5 * kHour},
        {"1994-11-06 08:49:37 EDT", t + 4 * kHour},
        {"1994-11-06 08:49:37 est dst", t + 4 * kHour},
        {"1994-11-06 08:49:37 e.s.t.", t + 5 * kHour},
        {"1994-11-06 08:49:37 PST", t + 8 * kHour},
        {"1994-11-06 08:49:37 CET", t - 1 * kHour},
        {"1994-11-06 08:49:37 mest", t - 2 * kHour},
        {"1994-11-06 08:49:37 bst", t - 1 * kHour},
        {"1994-11-06 08:49:37 jst", t - 9 * kHour},
        {"1994-11-06 08:49:37 nzdt", t - 13 * kHour},
        {"1994-11-06 08:49:37 z", t},
        {"1994-11-06 08:49:37 a", t + 1 * kHour},
        {"1994-11-06 08:49:37 n", t - 1 * kHour},
        {"1994-11-06 08:49:37 j", -1},
        {"1994-11-06 08:49:37 zp4", -1},  // read as the word "zp" and 4
        {"1994-11-06 08:49:37 -0500", t + 5 * kHour},
        {"1994-11-06 08:49:37 +0130", t - 90 * 60},
        {"1994-11-06 08:49 -0500", utc(1994, 11, 6, 13, 49)},
        // A numeric offset is not counted as a zone item.
        {"1994-11-06 08:49:37 -0500 EST", t + 5 * kHour},
        {"1994-11-06 08:49:37 EST PST", -1},
        {"1994-11-06 08:49:37 GMT GMT", -1},
        {"1994-11-06 08:49:37 XYZ", -1},
    };
    expectAll(std::begin(cases), std::end(cases), kNow);
}

TEST(ParseDate, LocalZoneFollowsDaylightSavingOfTheDate) {
    // Daylight saving is decided by the date in the text, not by now: the same text gives the same
    // time with a now in July or in November. Noon in New York is 16:00 UTC in July and 17:00 in
    // January, but naming EST keeps the 5 hours even in July.
    struct ZoneCase {
        const char* zone;
        time_t now;
        const char* text;
        time_t expected;
    } cases[] = {
        {"EST5EDT,M4.1.0,M10.5.0", kNow, "1994-07-01 12:00", utc(1994, 7, 1, 16)},
        {"EST5EDT,M4.1.0,M10.5.0", kNow, "1994-01-15 12:00", utc(1994, 1, 15, 17)},
        {"EST5EDT,M4.1.0,M10.5.0", utc(1994, 7, 1), "1994-01-15 12:00", utc(1994, 1, 15, 17)},
        {"EST5EDT,M4.1.0,M10.5.0", utc(1994, 7, 1), "1994-07-01 12:00", utc(1994, 7, 1, 16)},
        {"EST5EDT,M4.1.0,M10.5.0", kNow, "Jul 1, 1994 12:00 EST", utc(1994, 7, 1, 17)},
        {"CET-1CEST,M3.5.0,M10.5.0/3", kNow, "1994-07-01 12:00", utc(1994, 7, 1, 10)},
        {"CET-1CEST,M3.5.0,M10.5.0/3", kNow, "1994-12-01 12:00", utc(1994, 12, 1, 11)},
    };
    for (const ZoneCase& c : cases) {
        ZoneGuard zone(c.zone);
        EXPECT_EQ(parseDate(c.text, c.now), c.expected) << c.zone << ": " << c.text;
    }
}

TEST(ParseDate, RelativeItems) {
    ZoneGuard zone("UTC");
    const time_t midnight = utc(1994, 11, 6);
    // Without a date, relative items keep the time of day of now; with one, they count from its
    // midnight. Months and years move the calendar field, so a day the new month lacks is refused.
    // A weekday means midnight of the nearest such day, today included: "friday" is the 11th,
    // "next friday" a week later, the 18th, and "third monday" the last of the 7th, 14th and 21st.
    const Case cases[] = {
        {"tomorrow", kNow + kDay},
        {"yesterday", kNow - kDay},
        {"today", kNow},
        {"now", kNow},
        {"3 days ago", kNow - 3 * kDay},
        {"3 DAYS", kNow + 3 * kDay},
        {"next week", kNow + 14 * kDay},  // "next" counts 2
        {"last week", kNow - 7 * kDay},
        {"fortnight", kNow + 14 * kDay},
        {"+2 hours", kNow + 2 * kHour},
        {"-90 mins", kNow - 90 * 60},
        {"10 secs ago", kNow - 10},
        {"second", kNow + 1},
        {"1 day 2 hours ago", kNow - kDay - 2 * kHour},  // "ago" turns all of it
        {"1 month", utc(1994, 12, 6, 8, 49, 37)},
        {"1994-11-06 1 year", utc(1995, 11, 6)},
        {"1994-11-06 tomorrow", midnight + kDay},
        {"2 months ago 1994-11-06", utc(1994, 9, 6)},
        {"Jan 31, 1994 1 month", -1},  // 31 February does not exist
        {"2038-12-31 1 month", -1},
        // weekdays (now is a Sunday)
        {"friday", utc(1994, 11, 11)},
        {"fri 10:00", utc(1994, 11, 11, 10)},
        {"sunday", midnight},
        {"last friday", utc(1994, 11, 4)},
        {"next friday", utc(1994, 11, 18)},
        {"third monday", utc(1994, 11, 21)},
        {"Friday 1994-11-06", midnight},  // a date wins over the weekday
        {"friday monday", -1},
        {"ago", -1},
    };
    expectAll(std::begin(cases), std::end(cases), kNow);
}

TEST(ParseDate, InvalidTexts) {
    ZoneGuard zone("UTC");
    // One bad or repeated item refuses the whole text, even after a valid date. Unfinished items,
    // days the month does not have and bytes outside ASCII are refused in the same way.
    const Case cases[] = {
        {"1994-11-06 1994-11-07", -1},
        {"11/06/94 Nov 7", -1},
        {"10:00 11:00", -1},
        {"13/01/1994", -1},
        {"1994-13-01", -1},
        {"April 31, 1994", -1},
        {"1994-04-31", -1},
        {"1994-11-00", -1},
        {"garbage", -1},
        {"1994-11-06 garbage", -1},
        {"Nov", -1},
        {"10:", -1},
        {"11/", -1},
        {"June 17,", -1},
        {"1994-11", -1},
        {"+3", -1},
        {"1994-11-06, ", -1},
        {"\xff\xfe", -1},
        {"1994-11-06 \x80", -1},
    };
    expectAll(std::begin(cases), std::end(cases), kNow);
}

TEST(ParseDate, HostileInputNeverCrashes) {
    ZoneGuard zone("UTC");
    // Values that cannot be represented are refused, not wrapped.
    EXPECT_EQ(parseDate("99999999999999999999999999 days", kNow), -1);
    EXPECT_EQ(parseDate("-99999999999999999999999999 years", kNow), -1);
    EXPECT_EQ(parseDate("99999999999999999999 friday", kNow), -1);
    EXPECT_EQ(parseDate("10:00 -99999999999999999999", kNow), -1);
    // One more than a signed 32-bit number can hold. The largest that fits is accepted below, and
    // its result lies past 2038, so the year limit on written dates does not bind relative
    // seconds.
    EXPECT_EQ(parseDate("2147483648 days", kNow), -1);
    EXPECT_EQ(parseDate("2147483647 secs", kNow), kNow + 2147483647);
    EXPECT_EQ(parseDate(std::string(100000, '9'), kNow), -1);

    std::string repeated;
    for (int i = 0; i < 100000; ++i) repeated += "1 day ";
    // Repeated units add up, here to 8,640,000,000 seconds, which no longer fits in 32 bits.
    EXPECT_EQ(parseDate(repeated, kNow), kNow + 100000 * kDay);
    std::string agos;
    // After the first "week ago" the sum is -1 week; the second adds 1 and turns 0 around. An even
    // number of rounds therefore ends at now.
    for (int i = 0; i < 50000; ++i) agos += "week ago ";
    EXPECT_EQ(parseDate(agos, kNow), kNow);  // each "ago" turns the sum around
    // One comment that never closes leaves nothing to read, so the answer is that for empty text.
    // The depth would be hard on a reader that calls itself for each level.
    EXPECT_EQ(parseDate(std::string(200000, '('), kNow), utc(1994, 11, 6));
    EXPECT_EQ(parseDate(std::string(200000, 'a'), kNow), -1);
    EXPECT_EQ(parseDate(std::string(200000, '-'), kNow), utc(1994, 11, 6));
    // The length of 15 includes the NUL and the word behind it, yet the result is the plain date:
    // reading stops at the NUL.
    EXPECT_EQ(parseDate(std::string("1994-11-06\0junk", 15), kNow), utc(1994, 11, 6));

    // Pseudo-random bytes: any answer is fine as long as it is -1 or a time.
    std::uint32_t state = 12345;
    const std::string alphabet = "0123456789:/,.-+() amp gmt est day ago jan sun\t\x80\xff";
    for (int i = 0; i < 3000; ++i) {
        std::string text;
        // Lengths run from 0 to 39. They come from higher bits because the lowest bits of such a
        // generator repeat quickly.
        int length = static_cast<int>((state >> 8) % 40);
        for (int j = 0; j < length; ++j) {
            state = state * 1103515245u + 12345u;
            // True for 2 of 16 values, so about one byte in eight is arbitrary. The others come
            // from the alphabet, which makes pieces of real dates more likely.
            if ((state >> 28) < 2) {
                text += static_cast<char>(state >> 16);
            } else {
                text += alphabet[(state >> 16) % alphabet.size()];
            }
        }
        // Moves on even when the length was 0; otherwise the state would stay the same and the
        // remaining rounds would all test the empty text.
        state = state * 1103515245u + 12345u;
        time_t result = parseDate(text, kNow);
        EXPECT_GE(result, -1) << text;
    }
}

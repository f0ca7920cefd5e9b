// --cache-age: its durations, and that it is the run's alone.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "control/crawlcontrols.h"
#include "support/pstream.h"

namespace {

TEST(CacheAge, Durations) {
    struct Case {
        const char* text;
        bool good;
        int64_t seconds;
    };
    // Nine digits are the most a number may have: 999999999d passes and gives 86399999913600
    // seconds, which needs 64 bits, while 1000000000 is refused even without a unit. Signs,
    // spaces, fractions, capital units and a unit without a number are refused too.
    const std::vector<Case> cases = {
        {"0", true, 0},
        {"90", true, 90},
        {"90s", true, 90},
        {"15m", true, 15 * 60},
        {"12h", true, 12 * 3600},
        {"7d", true, 7 * 86400},
        {"999999999d", true, 999999999LL * 86400},
        {"", false, 0},
        {"s", false, 0},
        {"d", false, 0},
        {"1w", false, 0},
        {"1D", false, 0},
        {"1.5h", false, 0},
        {"-1", false, 0},
        {"+1", false, 0},
        {" 1", false, 0},
        {"1 d", false, 0},
        {"1dd", false, 0},
        {"1000000000", false, 0},
        {"99999999999999999999d", false, 0},
    };
    for (const Case& c : cases) {
        // -7 is a value no case expects, so a refused text that still wrote to the output would
        // show below.
        int64_t seconds = -7;
        EXPECT_EQ(parseDuration(c.text, seconds), c.good) << '"' << c.text << '"';
        EXPECT_EQ(seconds, c.good ? c.seconds : -7) << '"' << c.text << '"';
    }
}

// Like --connections: for the run only, never saved with the control.
TEST(CacheAge, NotPartOfTheSavedControls) {
    CrawlControls c;
    EXPECT_EQ(c.cacheAgeSeconds, 86400);
    c.cacheAgeSeconds = 60;
    // 60 differs from the default of 86400, one day, yet isDefault has to pass over it.
    EXPECT_TRUE(c.isDefault());
    std::ostringstream out;
    PStreamWriter writer(out);
    writeCrawlControls(writer, c);
    std::ostringstream plain;
    PStreamWriter plainWriter(plain);
    writeCrawlControls(plainWriter, CrawlControls{});
    // Compared with what untouched controls write, so the test holds whatever that text is.
    EXPECT_EQ(out.str(), plain.str());
}

}  // namespace

/*
 * Checks the key that names an origin and the records kept per host under such keys: a connection
 * limit that shrinks when the host is crowded and recovers with time, and the wait between two
 * requests. The limit tests pass in their own time points, so they never sleep; only the wait test
 * uses real time.
 */
#include "frontier/hostrecord.h"

#include <gtest/gtest.h>

#include "http/origin.h"
#include "url/url.h"

// The default port is filled in and the scheme lower-cased, so different spellings of one origin
// share a record.
TEST(OriginTest, OneKeyPerSchemeHostAndPort) {
    struct Case {
        const char* url;
        const char* key;
    } cases[] = {
        {"http://example.com/a", "http://example.com:80"},
        {"HTTP://example.com:80/b?c", "http://example.com:80"},
        {"https://example.com/", "https://example.com:443"},
        {"http://example.com:8080/", "http://example.com:8080"},
    };
    for (const Case& c : cases) EXPECT_EQ(Origin::of(URL(c.url)).key(), c.key) << c.url;
    EXPECT_EQ(Origin("https", "h", 443).key(), Origin::of(URL("https://h/x")).key());
}

TEST(HostRecordsTest, CrowdingLimitShrinksGrowsBackAndGoes) {
    using Clock = HostRecord::Clock;
    HostRecords hosts;
    const std::string key = "http://h:80";
    const auto t0 = Clock::now();
    const auto pause = std::chrono::seconds(10);
    EXPECT_FALSE(hosts.anyLimited());
    // 0 stands for no limit, not for no connections.
    EXPECT_EQ(hosts.limitOf(key), 0);

    // Crowded with 2 others open out of 4: at most 2, then one less each time, never below 1.
    hosts.noteCrowded(key, 4, 2, t0);
    EXPECT_TRUE(hosts.anyLimited());
    EXPECT_EQ(hosts.limitOf(key), 2);
    // 9 open connections would allow more than the present limit of 2, yet the limit still drops
    // by one: crowding never raises it.
    hosts.noteCrowded(key, 4, 9, t0);
    EXPECT_EQ(hosts.limitOf(key), 1);
    hosts.noteCrowded(key, 4, 0, t0);
    EXPECT_EQ(hosts.limitOf(key), 1);
    EXPECT_EQ(hosts.limitOf("http://other:80"), 0);

    // Answers before the pause change nothing; each pause after gives one back.
    hosts.noteAnswered(key, 4, t0 + std::chrono::seconds(5), pause);
    EXPECT_EQ(hosts.limitOf(key), 1);
    // Exactly one pause is enough. The limit goes 1, 2, 3 over the next calls, and the step to 4
    // reaches the full number, which is stored as 0.
    hosts.noteAnswered(key, 4, t0 + pause, pause);
    EXPECT_EQ(hosts.limitOf(key), 2);
    hosts.noteAnswered(key, 4, t0 + 2 * pause, pause);
    EXPECT_EQ(hosts.limitOf(key), 3);
    // Full again: no limit at all.
    hosts.noteAnswered(key, 4, t0 + 3 * pause, pause);
    EXPECT_EQ(hosts.limitOf(key), 0);
    EXPECT_FALSE(hosts.anyLimited());

    // A new crawl starts without limits but keeps what else it knew.
    hosts.noteCrowded(key, 4, 1, t0);
    hosts.at(key).failures = 3;
    hosts.at(key).robots = RobotsRules::disallowAll();
    hosts.clearLimits();
    EXPECT_FALSE(hosts.anyLimited());
    EXPECT_EQ(hosts.limitOf(key), 0);
    EXPECT_EQ(hosts.at(key).failures, 3);
    EXPECT_TRUE(hosts.at(key).robots.has_value());
}

TEST(HostRecordsTest, WaitTurnStampsOnlyWithAWaitAndAHost) {
    HostRecords hosts;
    hosts.waitTurn(Origin("http", "h", 80), 0);
    // find() returns null for an unknown key and adds nothing, so this shows that a wait of 0 left
    // no record.
    EXPECT_EQ(hosts.find("http://h:80"), nullptr);
    hosts.waitTurn(Origin("file", "", 0), 5);
    EXPECT_EQ(hosts.find("file://:0"), nullptr);
    hosts.waitTurn(Origin("http", "h", 80), 1);
    ASSERT_NE(hosts.find("http://h:80"), nullptr);
    // Copied, because the next waitTurn overwrites the stamp in the record.
    const auto first = *hosts.find("http://h:80")->lastRequest;
    hosts.waitTurn(Origin("http", "h", 80), 1);
    EXPECT_GE(*hosts.find("http://h:80")->lastRequest - first, std::chrono::milliseconds(1));
}

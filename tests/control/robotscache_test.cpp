#include "control/robotscache.h"

#include <gtest/gtest.h>

#include <optional>

#include "http/origin.h"

namespace {

// The scope test reads what the crawl's robots job left in the host records,
// and fetches nothing itself.
TEST(RobotsCache, ReadsTheRulesTheCrawlHas) {
    HostRecords hosts;
    const RobotsCache cache(hosts);
    const URL page("http://127.0.0.1:9/no/page.html");
    // Not read (yet, or not at all): nothing to refuse by.
    EXPECT_TRUE(cache.allows(page));
    EXPECT_EQ(cache.crawlDelay(page), std::nullopt);

    hosts.at(Origin::of(page)).robots = RobotsRules::parse(
        "User-agent: *\nDisallow: /no/\nDisallow: /*?private\nCrawl-delay: 2\n", "Bot/1");
    struct Case {
        const char* url;
        bool allowed;
    };
    const Case cases[] = {
        {"http://127.0.0.1:9/no/page.html", false},
        {"http://127.0.0.1:9/yes.html", true},
        {"http://127.0.0.1:9/", true},
        {"http://127.0.0.1:9/list?private=1", false},  // the query counts
        {"http://127.0.0.1:9/list?public=1", true},
        {"http://127.0.0.1:10/no/page.html", true},  // another origin
        {"https://127.0.0.1:9/no/page.html", true},  // another scheme
        {"file:///no/page.html", true},
    };
    for (const Case& c : cases) EXPECT_EQ(cache.allows(URL(c.url)), c.allowed) << c.url;
    EXPECT_EQ(cache.crawlDelay(page), 2.0);
    EXPECT_EQ(cache.crawlDelay(URL("http://127.0.0.1:10/")), std::nullopt);
}

}  // namespace

#include "frontier/robots.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

const char* const kFile =
    "# comments and blank lines are nothing\n"
    "User-agent: OtherBot\n"
    "Disallow: /\n"
    "\n"
    "User-agent: *\n"
    "Disallow: /private/\n"
    "Allow: /private/open.html\n"
    "Disallow: /*.pdf$\n"
    "Disallow: /tmp*/x\n"
    "Sitemap: http://site.example/map.xml\n"
    "\n"
    "User-agent: kx\n"
    "user-agent: Second\n"
    "Allow: /\n"
    "Disallow: /kx-only/\n";

TEST(Robots, StarGroupWithAllowInsideDisallowWildcardsAndEnd) {
    const RobotsRules rules = RobotsRules::parse(kFile, "TestBot/1.0");
    struct Case {
        const char* path;
        bool allowed;
    } cases[] = {
        {"/", true},
        {"/index.html", true},
        {"/private/", false},
        {"/private/p.html", false},
        {"/private/open.html", true},  // longer Allow beats the Disallow
        {"/doc.pdf", false},           // "$": ends there
        {"/doc.pdf.html", true},
        {"/a/b/doc.pdf", false},  // "*" crosses slashes
        {"/doc.pdf?x=1", true},
        {"/tmp1/x", false},
        {"/tmp/y/x/z", false},
        {"/tmp/y", true},
        {"/kx-only/", true},  // another group's rule
        {"/robots.txt", true},
    };
    for (const Case& c : cases) EXPECT_EQ(rules.allows(c.path), c.allowed) << c.path;
}

TEST(Robots, OwnGroupsWinOverStarAndCombine) {
    // "KX Webscanner": the product token "KX", in any letter case.
    const RobotsRules kx = RobotsRules::parse(kFile, "KX Webscanner");
    EXPECT_TRUE(kx.allows("/private/p.html"));
    EXPECT_FALSE(kx.allows("/kx-only/a"));
    const RobotsRules second = RobotsRules::parse(kFile, "second");
    EXPECT_FALSE(second.allows("/kx-only/a"));
    const RobotsRules other = RobotsRules::parse(kFile, "otherbot/2");
    EXPECT_FALSE(other.allows("/index.html"));
    EXPECT_TRUE(other.allows("/robots.txt"));
}

TEST(Robots, EmptyAndMissingRules) {
    EXPECT_TRUE(RobotsRules().allows("/anything"));
    EXPECT_TRUE(RobotsRules::parse("", "x").allows("/a"));
    // An empty Disallow allows all; rules before any user-agent line count for nobody.
    EXPECT_TRUE(RobotsRules::parse("Disallow: /\nUser-agent: *\nDisallow:\n", "x").allows("/a"));
    EXPECT_FALSE(RobotsRules::disallowAll().allows("/a"));
    EXPECT_TRUE(RobotsRules::disallowAll().allows("/robots.txt"));
    // Of two rules as long, Allow wins; CR LF lines read the same.
    EXPECT_TRUE(
        RobotsRules::parse("User-agent: *\r\nDisallow: /a\r\nAllow: /a\r\n", "x").allows("/a"));
}

TEST(Robots, PatternMatching) {
    struct Case {
        const char* pattern;
        const char* path;
        bool matches;
    } cases[] = {
        {"/a", "/abc", true},  {"/a$", "/abc", false},       {"/a$", "/a", true},
        {"/*c", "/abc", true}, {"/*c$", "/abcd", false},     {"/*c$", "/abcabc", true},
        {"*", "/", true},      {"/a*b*c", "/axxbyyc", true}, {"/a*b*c", "/axxcyyb", false},
        {"/x", "/", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(robotsPatternMatches(c.pattern, c.path), c.matches) << c.pattern << " " << c.path;
}

}  // namespace

TEST(Robots, CrawlDelayOfTheChosenGroups) {
    struct Case {
        const char* file;
        const char* agent;
        std::optional<double> delay;
    };
    const Case cases[] = {
        {"User-agent: *\nCrawl-delay: 2\nDisallow: /x\n", "Bot/1", 2.0},
        {"User-agent: *\ncrawl-DELAY:  0.5 \r\n", "Bot", 0.5},
        // Our own group's, not the star group's.
        {"User-agent: *\nCrawl-delay: 9\n\nUser-agent: bot\nCrawl-delay: 1\n", "Bot", 1.0},
        {"User-agent: *\nCrawl-delay: 9\n\nUser-agent: bot\nAllow: /\n", "Bot", std::nullopt},
        // Groups that combine give the longest.
        {"User-agent: bot\nCrawl-delay: 1\n\nUser-agent: bot\nCrawl-delay: 3\n", "Bot", 3.0},
        // A delay line ends the agent lines: the next agent starts a group.
        {"User-agent: a\nCrawl-delay: 4\nUser-agent: bot\nDisallow: /p\n", "Bot", std::nullopt},
        {"User-agent: bot\nUser-agent: a\nCrawl-delay: 4\n", "Bot", 4.0},
        // Before any group, or not a number: nothing.
        {"Crawl-delay: 5\nUser-agent: *\nAllow: /\n", "Bot", std::nullopt},
        {"User-agent: *\nCrawl-delay: soon\n", "Bot", std::nullopt},
        {"User-agent: *\nCrawl-delay: -1\n", "Bot", std::nullopt},
        {"User-agent: *\nCrawl-delay: 1e400\n", "Bot", std::nullopt},
        {"User-agent: *\nCrawl-delay: 5s\n", "Bot", std::nullopt},
        {"User-agent: *\nCrawl-delay:\n", "Bot", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RobotsRules::parse(c.file, c.agent).crawlDelay(), c.delay) << c.file;
    // The rules themselves are unchanged by the delay line.
    const RobotsRules rules =
        RobotsRules::parse("User-agent: *\nCrawl-delay: 2\nDisallow: /x\n", "Bot");
    EXPECT_FALSE(rules.allows("/x"));
    EXPECT_TRUE(rules.allows("/y"));
    EXPECT_EQ(RobotsRules().crawlDelay(), std::nullopt);
}

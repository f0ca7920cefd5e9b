#include "control/crawlcontrols.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "control/arbormapctrl.h"
#include "support/pstream.h"

namespace {

TEST(CrawlControls, ParsersTakeOnlyTheirRange) {
    int32_t n = 0;
    EXPECT_TRUE(parseDepth("1", n));
    EXPECT_EQ(n, 1);
    EXPECT_TRUE(parseDepth("10", n));
    for (const char* bad : {"0", "11", "", "-1", "3x", " 3"})
        EXPECT_FALSE(parseDepth(bad, n)) << bad;
    EXPECT_TRUE(parseMaxPages("250", n));
    EXPECT_EQ(n, 250);
    EXPECT_FALSE(parseMaxPages("0", n));
    EXPECT_TRUE(parseWait("0.5", n));
    EXPECT_EQ(n, 500);
    EXPECT_TRUE(parseWait("2", n));
    EXPECT_EQ(n, 2000);
    for (const char* bad : {"-1", "x", "", "3601", "1e3"}) EXPECT_FALSE(parseWait(bad, n)) << bad;
    EXPECT_TRUE(parseExternalTimeout("1", n));
    EXPECT_EQ(n, 1);
    EXPECT_TRUE(parseExternalTimeout("86400", n));
    for (const char* bad : {"0", "86401", "", "1.5", "-3", " 5"})
        EXPECT_FALSE(parseExternalTimeout(bad, n)) << bad;
    EXPECT_EQ(firstInvalidPattern({".*a.*", "(b"}), "(b");
    EXPECT_EQ(firstInvalidPattern({".*a.*"}), "");
}

std::string saved(const CArbormapCtrl& control) {
    std::ostringstream out;
    PStreamWriter writer(out);
    control.DoPropExchange(writer);
    return out.str();
}

TEST(CrawlControls, PersistAfterTheFourFieldsAndOnlyWhenSet) {
    CArbormapCtrl plain;
    plain.SetSiteURL("http://site.example/");
    const std::string old = saved(plain);
    // Defaults write nothing more: an old reader sees what it always saw.
    EXPECT_EQ(old, "{http://site.example/} {} {} {} ");

    CArbormapCtrl control;
    control.SetSiteURL("http://site.example/");
    CrawlControls c;
    c.includes = {".*a.*", ".*b.*"};
    c.excludes = {".*private.*"};
    c.depth = 3;
    c.maxPages = 40;
    c.userAgent = "Bot {1}";
    c.waitMs = 250;
    c.robots = true;
    c.checkExternal = true;
    c.externalTimeout = 90;
    control.SetCrawlControls(c);
    const std::string text = saved(control);
    EXPECT_EQ(text.rfind(old, 0), 0u) << text;

    std::istringstream in(text + "\n");
    PStreamReader reader(in, false);
    CArbormapCtrl loaded;
    ASSERT_TRUE(loaded.DoPropExchange(reader));
    EXPECT_EQ(loaded.GetCrawlControls(), c);

    // An old file (the four fields) loads with the defaults; unknown names are passed over.
    std::istringstream oldIn(old + "\n");
    PStreamReader oldReader(oldIn, false);
    ASSERT_TRUE(loaded.DoPropExchange(oldReader));
    EXPECT_TRUE(loaded.GetCrawlControls().isDefault());
    // Crawl controls come after the outline style and the sitemap file.
    EXPECT_EQ(text.rfind(old + "{} {} {include} {.*a.*} ", 0), 0u) << text;
    std::istringstream newer(old + "{tree} {} {colour} {blue} {depth} {4} \n");
    PStreamReader newerReader(newer, false);
    ASSERT_TRUE(loaded.DoPropExchange(newerReader));
    EXPECT_EQ(loaded.GetCrawlControls().depth, 4);
    EXPECT_EQ(loaded.GetOutlineStyle(), "tree");
}

TEST(CrawlControls, RoundTripThroughAFile) {
    const auto dir = std::filesystem::temp_directory_path() / "arbormap-crawlcontrols-test";
    std::filesystem::create_directories(dir);
    const std::string file = (dir / "control.pst").string();
    CArbormapCtrl control;
    control.SetSiteURL("s");
    CrawlControls c;
    c.excludes = {".*x.*"};
    c.depth = 2;
    control.SetCrawlControls(c);
    ASSERT_TRUE(control.SaveToFile(file));
    CArbormapCtrl loaded;
    ASSERT_TRUE(loaded.LoadFromFile(file));
    EXPECT_EQ(loaded.GetCrawlControls(), c);
    EXPECT_EQ(loaded.GetSiteURL(), "s");
    std::filesystem::remove_all(dir);
}

}  // namespace

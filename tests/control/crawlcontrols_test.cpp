/*
 * Checks the crawl options from their text form to the saved control and back. The parsers and URL
 * patterns are tried directly first, then whole controls are written through PStreamWriter and
 * read again through PStreamReader or a file. Loading has two results to look at: the controls
 * themselves, and LoadProblems, which names each refused value while the load as a whole still
 * succeeds. The last tests set options that belong to one run and expect the saved form not to
 * change.
 */
#include "control/crawlcontrols.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "control/arbormapctrl.h"
#include "support/pstream.h"

namespace {

// Each parser returns whether it took the text and puts the value in its second argument. n is
// shared by all the integer parsers, so a value is compared right after the call that set it.
TEST(CrawlControls, ParsersTakeOnlyTheirRange) {
    int32_t n = 0;
    EXPECT_TRUE(parseDepth("1", n));
    EXPECT_EQ(n, 1);
    EXPECT_TRUE(parseDepth("10", n));
    // Both ends of the range are tried with their neighbours outside it, and the number has to
    // fill the whole text: 3x and a leading space are refused although 3 is in range.
    for (const char* bad : {"0", "11", "", "-1", "3x", " 3"})
        EXPECT_FALSE(parseDepth(bad, n)) << bad;
    EXPECT_TRUE(parseMaxPages("250", n));
    EXPECT_EQ(n, 250);
    EXPECT_FALSE(parseMaxPages("0", n));
    // The option is given in seconds and held in milliseconds, so 0.5 becomes 500.
    EXPECT_TRUE(parseWait("0.5", n));
    EXPECT_EQ(n, 500);
    EXPECT_TRUE(parseWait("2", n));
    EXPECT_EQ(n, 2000);
    // 1e3 would be 1000 seconds and within the limit; it is refused for its exponent, as 1e2 is
    // for the rate below.
    for (const char* bad : {"-1", "x", "", "3601", "1e3"}) EXPECT_FALSE(parseWait(bad, n)) << bad;
    EXPECT_TRUE(parseExternalTimeout("1", n));
    EXPECT_EQ(n, 1);
    EXPECT_TRUE(parseExternalTimeout("86400", n));
    for (const char* bad : {"0", "86401", "", "1.5", "-3", " 5"})
        EXPECT_FALSE(parseExternalTimeout(bad, n)) << bad;
    EXPECT_TRUE(parseHostConnections("64", n));
    EXPECT_EQ(n, 64);
    for (const char* bad : {"0", "65", "", "2.5"})
        EXPECT_FALSE(parseHostConnections(bad, n)) << bad;
    EXPECT_TRUE(parseRetries("0", n));
    EXPECT_EQ(n, 0);
    EXPECT_TRUE(parseRetries("10", n));
    for (const char* bad : {"11", "-1", ""}) EXPECT_FALSE(parseRetries(bad, n)) << bad;
    EXPECT_TRUE(parseMaxRetryWait("0", n));
    EXPECT_TRUE(parseMaxRetryWait("3600", n));
    EXPECT_EQ(n, 3600);
    for (const char* bad : {"3601", "1.5", ""}) EXPECT_FALSE(parseMaxRetryWait(bad, n)) << bad;
    double rate = 0;
    EXPECT_TRUE(parseRate("0.5", rate));
    // 0.5 has an exact binary form, so comparing doubles for equality holds here.
    EXPECT_EQ(rate, 0.5);
    EXPECT_TRUE(parseRate("1000", rate));
    // Zero is outside the range however it is written, and nan and inf must not get through as
    // numbers.
    for (const char* bad : {"0", "0.0", "1000.5", "-1", "1e2", "", "nan", "inf"})
        EXPECT_FALSE(parseRate(bad, rate)) << bad;
    // Gives back the text of the first pattern that does not compile, here the unclosed group, or
    // an empty string when all of them do.
    EXPECT_EQ(firstInvalidPattern({".*a.*", "(b"}), "(b");
    EXPECT_EQ(firstInvalidPattern({".*a.*"}), "");
}

TEST(CrawlControls, PatternsAreFoundAnywhereAndAnchorOnlyWhenAsked) {
    struct Case {
        const char* pattern;
        const char* url;
        bool found;
    };
    // A pattern may match any part of the URL, so private needs no .* around it. Anchors keep
    // their meaning: \.pdf$ refuses doc.pdf.html, and a pattern starting with ^ does not match an
    // address that only appears in another URL's query.
    const Case cases[] = {
        {"private", "http://a.example/private/p.html", true},
        {"private", "http://a.example/open.html", false},
        {".*private.*", "http://a.example/private/p.html", true},  // the old whole-text form
        {"\\.pdf$", "http://a.example/doc.pdf", true},
        {"\\.pdf$", "http://a.example/doc.pdf.html", false},
        {"^http://a\\.example/", "http://a.example/x", true},
        {"^http://a\\.example/", "https://b.example/?http://a.example/", false},
        {"^http://a.example/x$", "http://a.example/x", true},
        {"^http://a.example/x$", "http://a.example/xy", false},
        {"a|zz", "http://q.example/zz.html", true},  // either branch, anywhere
    };
    for (const Case& c : cases) {
        URLPattern p(c.pattern);
        ASSERT_TRUE(p.isValid()) << c.pattern;
        EXPECT_EQ(p.foundIn(c.url), c.found) << c.pattern << " in " << c.url;
    }
    // A URL passes when at least one include is found in it and no exclude is. blog/1 matches
    // blog; blog/draft/1 does too, but draft rules it out; shop/1 matches neither include.
    std::vector<URLPattern> includes = compileURLPatterns({"docs", "blog"});
    std::vector<URLPattern> excludes = compileURLPatterns({"draft"});
    EXPECT_TRUE(passesURLPatterns("http://a/blog/1", includes, excludes));
    EXPECT_FALSE(passesURLPatterns("http://a/blog/draft/1", includes, excludes));
    EXPECT_FALSE(passesURLPatterns("http://a/shop/1", includes, excludes));
    std::vector<URLPattern> none;
    // An empty include list lets everything through rather than nothing, so shop/1 passes here.
    EXPECT_TRUE(passesURLPatterns("http://a/shop/1", none, none));
    int32_t depth = 0;
    // This depth has a wider range than parseDepth, which stops at 10.
    EXPECT_TRUE(parseCheckDepth("250", depth));
    EXPECT_EQ(depth, 250);
    EXPECT_FALSE(parseCheckDepth("0", depth));
}

// The control as text, without a line end; the tests add one before they read it back.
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
    // Two includes check that a repeated option keeps all its values and their order, since the
    // loaded controls are compared as a whole.
    c.includes = {".*a.*", ".*b.*"};
    c.excludes = {".*private.*"};
    c.depth = 3;
    c.maxPages = 40;
    // Braces also enclose each saved field, so this value shows that they survive writing and
    // reading.
    c.userAgent = "Bot {1}";
    c.waitMs = 250;
    c.robots = true;
    c.checkExternal = true;
    c.externalTimeout = 90;
    c.hostConnections = 3;
    c.retries = 0;
    c.maxRetryWait = 5;
    c.rate = 2.5;
    control.SetCrawlControls(c);
    const std::string text = saved(control);
    // rfind with position 0 can match only at the start, so this asks whether text begins with
    // old: the first four fields stay as they were, and everything new follows them.
    EXPECT_EQ(text.rfind(old, 0), 0u) << text;

    std::istringstream in(text + "\n");
    PStreamReader reader(in, false);
    CArbormapCtrl loaded;
    ASSERT_TRUE(loaded.DoPropExchange(reader));
    EXPECT_EQ(loaded.GetCrawlControls(), c);

    // An old file (the four fields) loads with the defaults; unknown names are passed over.
    std::istringstream oldIn(old + "\n");
    // loaded still holds the full set from the read above. Reading the short form has to put every
    // option back to its default, not merely leave alone what the text does not mention.
    PStreamReader oldReader(oldIn, false);
    ASSERT_TRUE(loaded.DoPropExchange(oldReader));
    EXPECT_TRUE(loaded.GetCrawlControls().isDefault());
    // Crawl controls come after the outline style and the sitemap file.
    EXPECT_EQ(text.rfind(old + "{} {} {include} {.*a.*} ", 0), 0u) << text;
    // After the six leading fields come pairs of name and value. The unknown colour must be
    // skipped together with blue; skipping the name alone would shift the pairs, and depth would
    // not be read as 4.
    std::istringstream newer(old + "{tree} {} {colour} {blue} {depth} {4} \n");
    PStreamReader newerReader(newer, false);
    ASSERT_TRUE(loaded.DoPropExchange(newerReader));
    EXPECT_EQ(loaded.GetCrawlControls().depth, 4);
    EXPECT_EQ(loaded.GetOutlineStyle(), "tree");
}

// The same round trip through SaveToFile and LoadFromFile, with a second control object so that
// nothing can be left over from the one that saved.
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

// What may go into a User-Agent header: one line, no control character but tab.
TEST(CrawlControls, UserAgentIsOneLineOfHeaderText) {
    // Bytes above 0x7f are allowed, as in the UTF-8 é of the last text, and so is a tab.
    for (const char* good :
         {"KX Webscanner", "Bot/1.0 (+https://bot.example/)", "a\tb", "caf\xc3\xa9 bot"})
        EXPECT_TRUE(isValidUserAgent(good)) << good;
    // The literal with \x01 is split because a hex escape takes every hex digit after it: written
    // in one piece, the b would become part of the escape.
    for (const char* bad : {"", "Bot\r\nX-Injected: yes", "Bot\nX", "Bot\r",
                            "a\x01"
                            "b",
                            "a\x7f"})
        EXPECT_FALSE(isValidUserAgent(bad)) << quotedValue(bad);
    // The length is given because a plain C string would end at the NUL and leave just "a", which
    // is a good value.
    EXPECT_FALSE(isValidUserAgent(std::string("a\0b", 3)));
    // Quotes, backslashes and control characters come out as visible escapes, so a refused value
    // can be shown on one line.
    EXPECT_EQ(quotedValue("Bot\r\nX-Injected: \"yes\"\\\x01"),
              "\"Bot\\r\\nX-Injected: \\\"yes\\\"\\\\\\x01\"");
    // Long values are cut: of 300 characters the first 200 stay, followed by three dots inside the
    // quotes.
    EXPECT_EQ(quotedValue(std::string(300, 'a')), "\"" + std::string(200, 'a') + "...\"");
}

// Every value read from a control file passes its option's check: a bad one
// is named and left at its default, the good ones beside it still load.
TEST(CrawlControls, BadValuesFromAFileAreNamedAndNeverUsed) {
    // The site URL, the three other old fields, and the empty outline style and sitemap file. The
    // option pairs have to start after these six.
    const std::string head = "{http://site.example/} {} {} {} {} {} ";
    struct Case {
        std::string pairs;
        std::string problem;  // empty: loads cleanly
    };
    // The problem text has a fixed form: the option's name, the value as quotedValue shows it, and
    // what is allowed in brackets. Waits are saved in milliseconds, so the limit of 3600 seconds
    // that parseWait keeps appears here as 3600000.
    const Case cases[] = {
        {"{user-agent} {Bot\r\nX-Injected: yes} ",
         "user-agent \"Bot\\r\\nX-Injected: yes\" (one line of text)"},
        {"{user-agent} {Bot\nHost: evil.example} ",
         "user-agent \"Bot\\nHost: evil.example\" (one line of text)"},
        {"{user-agent} {} ", "user-agent \"\" (one line of text)"},
        {"{depth} {11} ", "depth \"11\" (1 to 10)"},
        {"{depth} {0} ", "depth \"0\" (1 to 10)"},
        {"{max-pages} {-5} ", "max-pages \"-5\" (a whole number from 1)"},
        {"{wait-ms} {3600001} ", "wait-ms \"3600001\" (milliseconds from 0 to 3600000)"},
        {"{include} {(unclosed} ", "include \"(unclosed\" (a regular expression)"},
        {"{exclude} {[z-a]} ", "exclude \"[z-a]\" (a regular expression)"},
        {"{robots} {yes} ", "robots \"yes\" (1 or 0)"},
        {"{check-external} {2} ", "check-external \"2\" (1 or 0)"},
        {"{host-connections} {0} ", "host-connections \"0\" (1 to 64)"},
        {"{retries} {99} ", "retries \"99\" (0 to 10)"},
        {"{max-retry-wait} {-1} ", "max-retry-wait \"-1\" (seconds from 0 to 3600)"},
        {"{rate} {0} ", "rate \"0\" (requests a second, above 0 to 1000)"},
        {"{user-agent} {Bot/2} {robots} {0} ", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pairs);
        // Good pairs stand on both sides of the tested one: depth 3 before it shows that earlier
        // values are kept, and max-pages 7 after it shows that reading goes on past a refused
        // value.
        std::istringstream in(head + "{depth} {3} " + c.pairs + "{max-pages} {7} \n");
        PStreamReader reader(in, false);
        CArbormapCtrl loaded;
        // A bad value does not make the load fail. The caller learns of it only from LoadProblems.
        ASSERT_TRUE(loaded.DoPropExchange(reader));
        if (c.problem.empty()) {
            EXPECT_TRUE(loaded.LoadProblems().empty());
            EXPECT_EQ(loaded.GetCrawlControls().userAgent, "Bot/2");
        } else {
            // The whole list is compared, so one bad value must give exactly one problem.
            EXPECT_EQ(loaded.LoadProblems(), std::vector<std::string>{c.problem});
        }
        const CrawlControls& got = loaded.GetCrawlControls();
        EXPECT_EQ(got.userAgent.find_first_of("\r\n"), std::string::npos);
        EXPECT_EQ(got.depth, 3);  // a refused depth leaves the one before it
        EXPECT_EQ(got.maxPages, 7);
        // A pattern that does not compile is left out of the list, not kept as an invalid entry.
        EXPECT_TRUE(got.includes.empty());
        EXPECT_TRUE(got.excludes.empty());
        EXPECT_FALSE(got.robots);
        EXPECT_FALSE(got.checkExternal);
        // 0 is what the field holds when nothing was set. The file may not say so itself:
        // host-connections 0 is among the refused cases, and so is rate 0.
        EXPECT_EQ(got.hostConnections, 0);
        EXPECT_EQ(got.retries, CrawlControls::kDefaultRetries);
        EXPECT_EQ(got.maxRetryWait, CrawlControls::kDefaultMaxRetryWait);
        EXPECT_EQ(got.rate, 0);
    }

    // The outline style, as --style takes it.
    std::istringstream style("{s} {} {} {} {fancy} {} \n");
    PStreamReader styleReader(style, false);
    CArbormapCtrl loaded;
    ASSERT_TRUE(loaded.DoPropExchange(styleReader));
    EXPECT_EQ(loaded.LoadProblems(), std::vector<std::string>{"style \"fancy\" (classic or tree)"});
    EXPECT_EQ(loaded.GetOutlineStyle(), "");
}

// A file written by someone else with a header in its user agent: the load
// names it, and the next load of a good file forgets it.
TEST(CrawlControls, InjectedUserAgentInAFileIsRefused) {
    const auto dir = std::filesystem::temp_directory_path() / "arbormap-crawlcontrols-inject";
    std::filesystem::create_directories(dir);
    const std::string file = (dir / "control.pst").string();
    CArbormapCtrl writer;
    writer.SetSiteURL("http://127.0.0.1/");
    CrawlControls c;
    // Neither SetCrawlControls nor SaveToFile refuses this value, so the test can make its bad
    // file with the normal writer. The check being tested is the one on loading.
    c.userAgent = "Bot\r\nX-Injected: yes";
    writer.SetCrawlControls(c);
    ASSERT_TRUE(writer.SaveToFile(file));

    CArbormapCtrl loaded;
    ASSERT_TRUE(loaded.LoadFromFile(file));
    EXPECT_EQ(
        loaded.LoadProblems(),
        std::vector<std::string>{"user-agent \"Bot\\r\\nX-Injected: yes\" (one line of text)"});
    EXPECT_EQ(loaded.GetCrawlControls().userAgent, "");

    c.userAgent = "Bot";
    writer.SetCrawlControls(c);
    ASSERT_TRUE(writer.SaveToFile(file));
    // Loaded into the same object on purpose: the problem from the first file must be gone, and
    // the empty user agent replaced.
    ASSERT_TRUE(loaded.LoadFromFile(file));
    EXPECT_TRUE(loaded.LoadProblems().empty());
    EXPECT_EQ(loaded.GetCrawlControls().userAgent, "Bot");
    std::filesystem::remove_all(dir);
}

}  // namespace

// --connections, --keep-alive, --store and --resume are this run's: a control
// with only them set is still saved as the default one.
TEST(CrawlControlsTest, RetrievalChoicesAreNotPartOfTheSavedControls) {
    CrawlControls c;
    c.connections = 8;
    c.keepAlive = 1;
    c.storeFolder = "/tmp/crawl";
    c.resume = true;
    EXPECT_TRUE(c.isDefault());
    // Shows that isDefault does answer to a saved option; without this step a function that
    // returned true for everything would pass.
    c.depth = 3;
    EXPECT_FALSE(c.isDefault());
}

// The store folder and going on with a stopped crawl are this run's too:
// neither saved nor part of isDefault.
TEST(CrawlControlsTest, StoreChoicesAreNotSaved) {
    CrawlControls c;
    c.storeFolder = "/tmp/crawl";
    c.resume = true;
    EXPECT_TRUE(c.isDefault());
    std::ostringstream text;
    PStreamWriter out(text);
    writeCrawlControls(out, c);
    // Not even an empty pair may be written, which is what keeps an untouched control at its four
    // fields.
    EXPECT_EQ(text.str(), "");
}

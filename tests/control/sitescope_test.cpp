#include "control/sitescope.h"

#include <gtest/gtest.h>

#include <sstream>

#include "support/pstream.h"

namespace {

TEST(SiteScope, StartOfTheUrlNotTextInsideIt) {
    struct Case {
        const char* scope;
        const char* url;
        bool inside;
    };
    const Case cases[] = {
        {"http://www.site.com/docs", "http://www.site.com/docs/a.html", true},
        {"http://www.site.com/docs", "http://www.site.com/docs_archive/a.html", true},
        {"http://www.site.com/docs", "http://www.site.com/other/a.html", false},
        {"http://www.site.com/docs", "http://elsewhere.org/?u=http://www.site.com/docs/", false},
        {"http://www.site.com/docs", "file:///home/me/secret.html?http://www.site.com/docs/",
         false},
        // Characters of a regular expression stand for themselves.
        {"file:///home/me/c++site/", "file:///home/me/c++site/a.html", true},
        {"file:///home/me/c++site/", "file:///home/me/cccsite/a.html", false},
        {"file:///home/me/site (old)/", "file:///home/me/site%20(old)/a.html", true},
        {"file:///home/me/site.x/", "file:///home/me/siteAx/a.html", false},
        // Host without regard to letter case, port as given.
        {"http://WWW.Example.COM/docs/", "http://www.example.com/docs/a.html", true},
        {"http://h:8088/", "http://h:8088/a.html", true},
        {"http://h:8088/", "http://h/a.html", false},
        {"http://h/", "http://h:80/a.html", true},
        // Dot segments are resolved before the test.
        {"file:///home/me/site/", "file:///home/me/site/sub/../../outside.html", false},
        {"file:///home/me/site/", "file:///home/me/site/sub/../a.html", true},
        {"http://h/site/", "http://h/site/./../x.html", false},
        // A file site is tested on the path the file connection opens:
        // escapes decoded, then dot segments resolved; an escaped separator
        // names no file.
        {"file:///home/me/site/", "file:///home/me/site/%2e%2e/outside.html", false},
        {"file:///home/me/site/", "file:///home/me/site/sub/%2E%2E/%2e%2e/outside.html", false},
        {"file:///home/me/site/", "file:///home/me/site/sub/..%2F..%2Foutside.html", false},
        {"file:///home/me/site/", "file:///home/me/site/sub/..%2f..%2foutside.html", false},
        {"file:///home/me/site/", "file:///home/me/site/sub/..%5C..%5Coutside.html", false},
        {"file:///home/me/site/", "file:///home/me/site/%2e%2e%2foutside.html", false},
        {"file:///home/me/site/", "file:///home/me/site/sub%2Fa.html", false},
        {"file:///home/me/site/", "file:///home/me/site/sub/%2e%2e/a.html", true},
        {"file:///home/me/site/", "file:///home/me/site/a%2520b.html", true},
        {"file:///home/me/site/", "file:///home/me/site/%252e%252e/x.html", true},
        {"file:///home/me/site/", "file:///home/me/site%2Fx.html", false},
        // A web site never reaches local files, nor the other way round.
        {"http://h/", "file:///h/", false},
        {"file:///home/", "http://h/home/", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SiteScope(URL(c.scope)).contains(URL(c.url)), c.inside)
            << c.scope << " " << c.url;
}

// Paths that come whole (read back from a stored crawl), not from a parse
// that already removed their dot segments.
TEST(SiteScope, FilePathsAreDecodedThenResolvedBeforeTheTest) {
    const SiteScope scope(URL("file:///home/me/site/"));
    const std::pair<const char*, bool> cases[] = {
        {"///home/me/site/a.html", true},
        {"///home/me/site/../outside.html", false},
        {"///home/me/site/%2e%2e/outside.html", false},
        {"///home/me/site/sub/%2E%2E/%2e%2e/outside.html", false},
        {"///home/me/site/sub/%2e%2e/a.html", true},
        {"///home/me/site/..%2Foutside.html", false},
        {"///home/me/site/./a.html", true},
    };
    for (const auto& [path, inside] : cases) {
        std::istringstream in("{file} {} {} {} 0 {" + std::string(path) +
                              "} {} {} true {x} {} false ");
        PStreamReader reader(in, false);
        URL url;
        reader >> url;
        ASSERT_TRUE(reader.good()) << path;
        EXPECT_EQ(scope.contains(url), inside) << path;
    }
}

// Only the scheme is interchangeable. Explicit ports still have to agree, as 8443 does here on
// both sides, and the path still has to start with the scope, so /other/ stays outside /docs/.
TEST(SiteScope, HttpAndHttpsAreOneSite) {
    if (URL("https://h/").isUnsupported()) GTEST_SKIP() << "https URLs are not parsed";
    EXPECT_TRUE(SiteScope(URL("http://h/docs/")).contains(URL("https://h/docs/a.html")));
    EXPECT_TRUE(SiteScope(URL("https://h:8443/")).contains(URL("http://h:8443/a.html")));
    EXPECT_FALSE(SiteScope(URL("https://h/docs/")).contains(URL("http://h/other/")));
}

// Without a usable base the answer is no for whatever is asked, rather than yes to everything.
// Text without a scheme, a scheme other than web or file, and a default-constructed scope are the
// three ways in.
TEST(SiteScope, InvalidBaseHoldsNothing) {
    EXPECT_FALSE(SiteScope(URL("xhtml")).contains(URL("http://h/")));
    EXPECT_FALSE(SiteScope(URL("ftp://h/")).isValid());
    EXPECT_FALSE(SiteScope().contains(URL("file:///")));
}

// In the first row the single dot vanishes and the two double dots take away c and then b, leaving
// /a/g. Double dots beyond the root are dropped, a path ending in a dot segment keeps its final
// slash, and dots inside a name, as in c..d, are ordinary characters.
TEST(RemoveDotSegments, Rfc3986Examples) {
    const std::pair<const char*, const char*> cases[] = {
        {"/a/b/c/./../../g", "/a/g"},
        {"mid/content=5/../6", "mid/6"},
        {"/a/..", "/"},
        {"/../../x", "/x"},
        {"/a/./b/", "/a/b/"},
        {"/a/b/..", "/a/"},
        {"/plain/path", "/plain/path"},
        {"/a.b/c..d/", "/a.b/c..d/"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(removeDotSegments(in), out) << in;
}

}  // namespace

// URL parsing, resolution, string forms, comparison and the persistent form.
#include "web/url.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <random>
#include <sstream>

#include "support/workdirs.h"
#include "support/pstream.h"
#include "web/hostcache.h"

namespace {

// Answers from a table; nothing reaches this machine's name service.
class FakeResolver : public HostResolver {
  public:
    std::map<std::string, std::string> names;
    std::optional<std::string> resolveName(std::string_view host) override {
        auto it = names.find(std::string(host));
        if (it == names.end()) return std::nullopt;
        return it->second;
    }
    std::optional<std::string> resolveAddress(std::uint32_t) override { return std::nullopt; }
};

// A private cache directory, so the cache saved at exit lands nowhere real.
class UrlEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        char pattern[] = "/tmp/arbormap-url-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        setCacheDirectory(dir);
        setHostResolver(&resolver);
    }
    void TearDown() override {
        std::filesystem::remove_all(dir);
        // The save at exit then finds a directory it cannot create and skips.
        setCacheDirectory("/proc/arbormap-no-such-dir");
    }
    std::string dir;
    FakeResolver resolver;
};

[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new UrlEnvironment);

const char* const kExample = "http://site.example/dir/page.html";

// nullptr: not checked. port -1: not checked (getPort()).
struct Case {
    const char* context;  // nullptr: no (invalid) context
    const char* text;
    bool valid;
    const char* error;
    bool unsupported;
    const char* protocol;
    const char* host;
    int port;
    const char* path;
    const char* ref;
    const char* query;
    const char* user = nullptr;
    const char* password = nullptr;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << "'" << c.text << "' on '" << (c.context ? c.context : "(none)") << "'";
}

class ParseTest : public ::testing::TestWithParam<Case> {};

// Every field, the error text and the flags, as the persistent form has them.
std::string persistent(const URL& url) {
    std::stringstream out;
    PStreamWriter writer(out);
    writer << url;
    return out.str() + (url.isMarked() ? " marked" : "");
}

// The same parse through the pattern table alone, which the fast path must match.
URL byTable(const URL& context, std::string_view text) {
    URL url;
    url.parseurlByTable(context, text);
    return url;
}

TEST_P(ParseTest, GivesFields) {
    const Case& c = GetParam();
    URL url = c.context ? URL(URL(c.context), c.text) : URL(c.text);
    EXPECT_EQ(persistent(url), persistent(byTable(c.context ? URL(c.context) : URL(), c.text)));
    EXPECT_EQ(url.isValid(), c.valid);
    EXPECT_EQ(url.getText(), c.text);
    if (c.error) {
        EXPECT_EQ(url.getError(), c.error);
    }
    EXPECT_EQ(url.isUnsupported(), c.unsupported);
    if (c.protocol) {
        EXPECT_EQ(url.getProtocol(), c.protocol);
    }
    if (c.host) {
        EXPECT_EQ(url.getHost(), c.host);
    }
    if (c.port >= 0) {
        EXPECT_EQ(url.getPort(), c.port);
    }
    if (c.path) {
        EXPECT_EQ(url.getPath(), c.path);
    }
    if (c.ref) {
        EXPECT_EQ(url.getRef(), c.ref);
    }
    if (c.query) {
        EXPECT_EQ(url.getQuery(), c.query);
    }
    if (c.user) {
        EXPECT_EQ(url.getUser(), c.user);
    }
    if (c.password) {
        EXPECT_EQ(url.getPassword(), c.password);
    }
    EXPECT_FALSE(url.isMarked());
}

const char* const kNone = nullptr;

// The contract's example table: context http://site.example/dir/page.html.
INSTANTIATE_TEST_SUITE_P(ExampleTable, ParseTest,
                         ::testing::Values(Case{kExample, "sub/x.html", true, "", false, "http",
                                                "site.example", 80, "/dir/sub/x.html", "", ""},
                                           Case{kExample, "../x.html", true, "", false, "http",
                                                "site.example", 80, "/x.html", "", ""},
                                           Case{kExample, "../../../x.html", true, "", false,
                                                "http", "site.example", 80, "/x.html", "", ""},
                                           Case{kExample, "./x.html#top", true, "", false, "http",
                                                "site.example", 80, "/dir/x.html", "top", ""},
                                           Case{kExample, "#top", true, "", false, "http",
                                                "site.example", 80, "/dir/page.html", "top", ""},
                                           Case{kExample, "/cgi/run?a=1", true, "", false, "http",
                                                "site.example", 80, "/cgi/run", "", "a=1"},
                                           Case{kExample, "run?a=1", true, "", false, "http",
                                                "site.example", 80, "/dir/run", "", "a=1"},
                                           Case{kExample, "HTTP://OTHER.EXAMPLE:81", true, "",
                                                false, "http", "other.example", 81, "/", "", ""},
                                           Case{kExample, "//other.example/y", true, "", false,
                                                "http", "other.example", 80, "/y", "", ""},
                                           Case{kExample, "ftp://other.example/f", true,
                                                "URL references unsupported protocol 'ftp'", true,
                                                "ftp", kNone, -1, kNone, kNone, kNone}));

INSTANTIATE_TEST_SUITE_P(
    EdgeCases, ParseTest,
    ::testing::Values(
        // Blanks and trimming; only the blank counts.
        Case{kNone, "   http://site.example/x   ", true, "", false, "http", "site.example", 80,
             "/x", "", ""},
        Case{kNone, "", false, "URL is empty", false, kNone, kNone, -1, kNone, kNone, kNone},
        Case{kNone, "    ", false, "URL is empty", false, kNone, kNone, -1, kNone, kNone, kNone},
        Case{kNone, "\t", false, "URL cannot be relative when context is invalid", false, kNone,
             kNone, -1, kNone, kNone, kNone},
        // Nothing or blanks after the protocol; no host.
        Case{kNone, "http:", false,
             "URL has illegal spaces in it or has nothing after the protocol identifier", false,
             "http", kNone, -1, kNone, kNone, kNone},
        Case{kNone, "HTTP:// site.example", false,
             "URL has illegal spaces in it or has nothing after the protocol identifier", false,
             "http", kNone, -1, kNone, kNone, kNone},
        Case{kNone, "news: x", false,
             "URL has illegal spaces in it or has nothing after the protocol identifier", false,
             "news", kNone, -1, kNone, kNone, kNone},
        Case{kNone, "http:/x", false, "URL protocol was given but no host", false, kNone, kNone, -1,
             kNone, kNone, kNone},
        Case{kNone, "http:x", false, "URL protocol was given but no host", false, kNone, kNone, -1,
             kNone, kNone, kNone},
        // User and password forms.
        Case{kNone, "http://joe:s3cr-t!@site.example/x", true, "", false, "http", "site.example",
             80, "/x", "", "", "joe", "s3cr-t!"},
        Case{kNone, "http://joe@site.example/x", true, "", false, "http", "site.example", 80, "/x",
             "", "", "joe", ""},
        Case{kNone, "http://jo.e@site.example/x", false, "URL protocol was given but no host",
             false, kNone, kNone, -1, kNone, kNone, kNone},
        Case{kNone, "http://jo.e:pw@site.example/x", false, "URL protocol was given but no host",
             false, kNone, kNone, -1, kNone, kNone, kNone},
        Case{kExample, "//joe@", false, "URL username/password was given but no host", false, kNone,
             kNone, -1, kNone, kNone, kNone},
        // mailto.
        Case{kNone, "mailto:joe@site.example", true, "", true, "mailto", kNone, 0, "//site.example",
             "", "", "joe", ""},
        Case{kNone, "mailto:jo.e@site.example", false, "", true, kNone, kNone, -1, kNone, kNone,
             kNone},
        // Ports.
        Case{kNone, "http://site.example:19/", false, "", false, kNone, kNone, -1, kNone, kNone,
             kNone},
        Case{kNone, "http://site.example", true, "", false, "http", "site.example", 80, "/", "",
             ""},
        Case{kNone, "http://site.example:80/x", true, "", false, "http", "site.example", 80, "/x",
             "", ""},
        Case{kNone, "http://site.example:0081/x", true, "", false, "http", "site.example", 81, "/x",
             "", ""},
        Case{kNone, "http://site.example:65535/x", true, "", false, "http", "site.example", 65535,
             "/x", "", ""},
        Case{kNone, "http://site.example:65536/x", false, "URL has an invalid port", false, kNone,
             kNone, -1, kNone, kNone, kNone},
        Case{kNone, "http://site.example:99999999999999999999999", false, "URL has an invalid port",
             false, kNone, kNone, -1, kNone, kNone, kNone},
        // File URLs: drive letters in every written form, network paths.
        Case{kNone, "file:D:/a.htm", true, "", false, "file", "", 0, "///D|/a.htm", "", ""},
        Case{kNone, "file:/D:/a.htm", true, "", false, "file", "", 0, "///D|/a.htm", "", ""},
        Case{kNone, "file:///D:\\a.htm", true, "", false, "file", "", 0, "///D|/a.htm", "", ""},
        Case{kNone, "FILE:d:\\a\\b.htm", true, "", false, "file", "", 0, "///d|/a/b.htm", "", ""},
        Case{"http://site.example:8080/dir/", "file:///D:\\dir\\x.htm", true, "", false, "file",
             "site.example", 8080, "///D|/dir/x.htm", "", ""},
        Case{kNone, "file:////srv/share/x.htm", true, "", false, "file", "", 0,
             "/////srv/share/x.htm", "", ""},
        Case{kNone, "file:///////srv/x.htm", true, "", false, "file", "", 0, "/////srv/x.htm", "",
             ""},
        Case{kNone, "file:///home/u/site/a.html", true, "", false, "file", "", 0,
             "///home/u/site/a.html", "", ""},
        // Blanks inside paths.
        Case{"http://site.example/d/", "my page.htm", true, "", false, "http", "site.example", 80,
             "/d/my%20page.htm", "", ""},
        // Refs and queries.
        Case{kExample, "a#b#c", false, "URL in unrecognized format", false, kNone, kNone, -1, kNone,
             kNone, kNone},
        Case{kNone, "a#b#c", false, "URL in unrecognized format", false, kNone, kNone, -1, kNone,
             kNone, kNone},
        Case{kExample, "/x?a#b#c", true, "", false, "http", "site.example", 80, "/x", "", "a#b#c"},
        Case{kExample, "/x?a#b", true, "", false, "http", "site.example", 80, "/x?a", "b", ""},
        Case{kExample, "x.html?a#b", true, "", false, "http", "site.example", 80, "/dir/x.html", "",
             "a#b"},
        Case{kExample, "?q", true, "", false, "http", "site.example", 80, "/dir/", "", "q"},
        Case{kExample, "#", true, "", false, "http", "site.example", 80, "/dir/#", "", ""},
        Case{kExample, "page2.html#", true, "", false, "http", "site.example", 80,
             "/dir/page2.html", "", ""},
        Case{kNone, "#top", false, "URL has relative ref without file spec", false, kNone, kNone,
             -1, kNone, kNone, kNone},
        Case{kNone, "x.html", false, "URL cannot be relative when context is invalid", false, kNone,
             kNone, -1, kNone, kNone, kNone},
        Case{kNone, "x.html?a=1", false, "URL cannot be relative when context is invalid", false,
             kNone, kNone, -1, kNone, kNone, kNone},
        // Other protocols.
        Case{kNone, "D:\\site\\index.htm", true, "URL references unsupported protocol 'd'", true,
             "d", kNone, -1, kNone, kNone, kNone},
        Case{kNone, "javascript:go()", true, "URL references unsupported protocol 'javascript'",
             true, "javascript", kNone, -1, kNone, kNone, kNone},
        // Climbing and cleaning.
        Case{kExample, "sub/../x.html", true, "", false, "http", "site.example", 80,
             "/dir/sub/../x.html", "", ""},
        Case{"http://site.example/a/b/c/p.html", "../../x.html", true, "", false, "http",
             "site.example", 80, "/a/x.html", "", ""},
        Case{kExample, "././../x.html", true, "", false, "http", "site.example", 80, "/x.html", "",
             ""},
        Case{kNone, "http://site.example/a/./b/././c/.", true, "", false, "http", "site.example",
             80, "/a/b/c/.", "", ""},
        Case{kExample, "sub/./x.html", true, "", false, "http", "site.example", 80,
             "/dir/sub/x.html", "", ""},
        Case{kNone, "http://Site.EXAMPLE/Mixed/Case", true, "", false, "http", "site.example", 80,
             "/Mixed/Case", "", ""}));

TEST(UrlTest, DefaultIsInvalidAndEmpty) {
    URL url;
    EXPECT_FALSE(url.isValid());
    EXPECT_FALSE(url.isUnsupported());
    EXPECT_FALSE(url.isMarked());
    EXPECT_EQ(url.getPort(), 0);
    EXPECT_EQ(url.getString(), "");
    EXPECT_EQ(url.getError(), "");
}

TEST(UrlTest, TrimmedTextKeepsItsBlanksInText) {
    URL url("   http://site.example/x   ");
    EXPECT_EQ(url.getText(), "   http://site.example/x   ");
    EXPECT_EQ(url.getString(), "http://site.example/x");
    EXPECT_EQ(url, URL("http://site.example/x"));
}

// A context with port 19 cannot come from a parse; it can come from a file.
TEST(UrlTest, RelativeTextOnPort19ContextIsInvalidWithoutMessage) {
    std::istringstream in("{http} {} {} {site.example} 19 {/d/} {} {} true {x} {} false ");
    PStreamReader reader(in, false);
    URL context;
    reader >> context;
    ASSERT_TRUE(context.isValid());
    URL url(context, "x.html");
    EXPECT_FALSE(url.isValid());
    EXPECT_EQ(url.getError(), "");
}

TEST(UrlTest, FailureKeepsFieldsTakenSoFar) {
    URL url(URL(kExample), "a#b#c");
    EXPECT_FALSE(url.isValid());
    EXPECT_EQ(url.getHost(), "site.example");
    EXPECT_EQ(url.getPath(), "/dir/page.html");
}

TEST(UrlTest, ParseAgainstItselfAsContext) {
    URL url(kExample);
    url.parseurl(url, "sub/x.html");
    EXPECT_TRUE(url.isValid());
    EXPECT_EQ(url.getString(), "http://site.example/dir/sub/x.html");
}

TEST(UrlTest, MarkedTravelsWithTheContext) {
    URL context(kExample);
    context.setMarked(true);
    EXPECT_TRUE(URL(context, "x.html").isMarked());
    EXPECT_FALSE(URL(URL(), "http://site.example/").isMarked());
}

TEST(UrlStringTest, FullFormsOfHttpAndFile) {
    URL url("http://joe:pw@site.example:81/a/b.html?q=1");
    url.setRef("r");
    EXPECT_EQ(url.getString(), "http://joe:pw@site.example:81/a/b.html#r?q=1");
    EXPECT_EQ(url.getStringNoRef(), "http://joe:pw@site.example:81/a/b.html?q=1");

    URL port80("http://joe:pw@site.example:80/a/b.html?q=1");
    port80.setRef("r");
    EXPECT_EQ(port80.getString(), "http://joe:pw@site.example/a/b.html#r?q=1");

    EXPECT_EQ(URL("http://joe@site.example/").getString(), "http://joe@site.example/");
    EXPECT_EQ(URL("file:D:\\a\\b.htm").getString(), "file:///D|/a/b.htm");
    EXPECT_EQ(URL("file:///home/u/a.html#x").getString(), "file:///home/u/a.html#x");
    EXPECT_EQ(URL("file:///home/u/a.html#x").getStringNoRef(), "file:///home/u/a.html");
}

// https parses and prints like http, with 443 as its default port.
TEST(UrlStringTest, HttpsHasTheDefaultPort443) {
    struct {
        const char* text;
        int port;
        const char* string;
    } cases[] = {
        {"https://site.example/a", 443, "https://site.example/a"},
        {"HTTPS://Site.Example:443/a", 443, "https://site.example/a"},
        {"https://site.example:80/a", 80, "https://site.example:80/a"},
        {"https://site.example:8443", 8443, "https://site.example:8443/"},
        {"https://joe:pw@site.example/a?q=1", 443, "https://joe:pw@site.example/a?q=1"},
        {"https://joe@site.example/", 443, "https://joe@site.example/"},
        {"http://site.example:443/a", 443, "http://site.example:443/a"},
    };
    for (const auto& c : cases) {
        URL url(c.text);
        ASSERT_TRUE(url.isValid()) << c.text;
        EXPECT_FALSE(url.isUnsupported()) << c.text;
        EXPECT_EQ(url.getPort(), c.port) << c.text;
        EXPECT_EQ(url.getString(), c.string) << c.text;
    }
    URL page(URL("https://site.example/dir/page.html"), "../x.html#top");
    EXPECT_EQ(page.getString(), "https://site.example/x.html#top");
    EXPECT_EQ(URL(URL("https://site.example/d/"), "//other.example/y").getString(),
              "https://other.example/y");
    EXPECT_EQ(URL("https: //site.example/").getError(),
              "URL has illegal spaces in it or has nothing after the protocol identifier");
    EXPECT_EQ(URL("https:/x").getError(), "URL protocol was given but no host");

    // Same host and path over the two schemes are two addresses.
    EXPECT_NE(URL("https://site.example/x"), URL("http://site.example/x"));
    EXPECT_EQ(URL("https://site.example/x"), URL("https://site.example:443/x"));
    EXPECT_NE(URL("https://site.example/x"), URL("http://site.example:443/x"));
    EXPECT_EQ(URL::defaultPort("HTTPS"), 443);
    EXPECT_EQ(URL::defaultPort("http"), 80);
    EXPECT_EQ(URL::defaultPort("ftp"), 0);
}

TEST(UrlStringTest, UnsupportedAndInvalidPrintAsWritten) {
    URL ftp("ftp://site.example/f#top");
    EXPECT_EQ(ftp.getString(), "ftp://site.example/f#top");
    EXPECT_EQ(ftp.getStringNoRef(), "ftp://site.example/f#top");
    URL bad(" a#b#c ");
    EXPECT_EQ(bad.getString(), " a#b#c ");
    EXPECT_EQ(bad.getStringNoRef(), " a#b#c ");
    URL mail("mailto:joe@site.example");
    EXPECT_EQ(mail.getString(), "mailto:joe@site.example");
}

TEST(UrlCompareTest, EqualityAndOrdering) {
    URL plain("http://site.example/x");
    URL port80("http://site.example:80/x");
    EXPECT_EQ(plain, port80);
    EXPECT_FALSE(plain < port80);
    EXPECT_FALSE(port80 < plain);

    URL q1("http://site.example/x?a=1");
    URL q2("http://site.example/x?a=2");
    EXPECT_EQ(q1, q2);
    EXPECT_TRUE(q1 < q2);
    EXPECT_FALSE(q2 < q1);

    EXPECT_EQ(URL("http://site.example/x#a"), URL("http://site.example/x#b"));
    EXPECT_NE(URL("http://site.example/x"), URL("http://site.example:81/x"));
    EXPECT_NE(URL("http://site.example/x"), URL("http://site.example/X"));
    EXPECT_NE(URL("http://joe@site.example/x"), URL("http://site.example/x"));

    EXPECT_EQ(URL("a#b#c"), URL("a#b#c"));
    EXPECT_NE(URL("a#b#c"), URL("a#b#c "));
    EXPECT_NE(URL("http:x"), URL("http://site.example/"));
    EXPECT_NE(URL("http://site.example/"), URL("http:x"));
}

TEST(UrlUnescapeTest, DecodesEscapes) {
    struct {
        const char* in;
        std::string out;
    } cases[] = {
        {"a%20b", "a b"}, {"ab%", "ab"},    {"ab%4", "ab"},  {"%41%62c", "Abc"},
        {"%2f%2F", "//"}, {"%zz1", "%zz1"}, {"%%41", "%A"},  {"%00", std::string(1, '\0')},
        {"", ""},         {"100%", "100"},  {"%e4", "\xe4"},
    };
    for (const auto& c : cases) EXPECT_EQ(URL::unescapeURL(c.in), c.out) << c.in;
}

TEST(UrlPersistTest, RoundTripKeepsTwelveFields) {
    URL url("http://joe:p{w}@site.example:81/a/c.html?q=\\1");
    ASSERT_TRUE(url.isValid()) << url.getError();
    url.setRef("r}");
    url.setMarked(true);
    std::ostringstream out;
    PStreamWriter writer(out);
    writer << url;
    writer.endRecord();
    std::istringstream in(out.str());
    PStreamReader reader(in, false);
    URL back;
    reader >> back;
    EXPECT_TRUE(reader.good());
    EXPECT_EQ(back.getString(), url.getString());
    EXPECT_EQ(back.getText(), url.getText());
    EXPECT_EQ(back.getUser(), "joe");
    EXPECT_EQ(back.getPassword(), "p{w}");
    EXPECT_EQ(back.getRef(), "r}");
    EXPECT_EQ(back.getQuery(), "q=\\1");
    EXPECT_EQ(back.getPort(), 81);
    EXPECT_TRUE(back.isValid());
    EXPECT_FALSE(back.isUnsupported());
    EXPECT_FALSE(back.isMarked());
}

TEST(UrlPersistTest, ExactEncoding) {
    std::ostringstream out;
    PStreamWriter writer(out);
    writer << URL("http://site.example/x") << URL("ftp://h/f");
    EXPECT_EQ(out.str(),
              "{http} {} {} {site.example} 0 {/x} {} {} true {http://site.example/x} {} false "
              "{ftp} {} {} {} 0 {} {} {} true {ftp://h/f} "
              "{URL references unsupported protocol 'ftp'} true ");
}

// The persistent form gives back every text as written, in any letter case;
// a parse against such a URL lowers what it takes from it. A link resolved
// against a page keeps only the parts its own text does not give.
TEST(UrlPersistTest, TextsReadBackAsWrittenAndLinksTakeOnlyWhatTheyNeed) {
    std::istringstream in(
        "{HTTP} {} {} {Site.Example} 0 {/Dir/Page.html} {} {} true "
        "{HTTP://Site.Example/Dir/Page.html} "
        "{} false ");
    PStreamReader reader(in, false);
    URL page;
    reader >> page;
    ASSERT_TRUE(reader.good());
    EXPECT_EQ(page.getProtocol(), "HTTP");
    EXPECT_EQ(page.getHost(), "Site.Example");
    std::ostringstream out;
    PStreamWriter writer(out);
    writer << page;
    EXPECT_EQ(out.str(), in.str());

    struct {
        const char* text;
        const char* string;
        const char* host;
        const char* path;
    } cases[] = {
        {"b.html", "http://site.example/Dir/b.html", "site.example", "/Dir/b.html"},
        {"#top", "http://site.example/Dir/Page.html#top", "site.example", "/Dir/Page.html"},
        {"?q=1", "http://site.example/Dir/?q=1", "site.example", "/Dir/"},
        {"http://Other.Example/x.html", "http://other.example/x.html", "other.example", "/x.html"},
        // Unsupported: the page's parts stay as they were read.
        {"gopher://Far.Example/1", "gopher://Far.Example/1", "Site.Example", "/Dir/Page.html"},
    };
    for (const auto& c : cases) {
        URL link(page, c.text);
        EXPECT_EQ(link.getString(), c.string) << c.text;
        EXPECT_EQ(link.getHost(), c.host) << c.text;
        EXPECT_EQ(link.getPath(), c.path) << c.text;
        EXPECT_TRUE(link.isSameValue(URL(link))) << c.text;
    }
    // Two URLs of one host text compare equal whichever way they got it.
    EXPECT_EQ(URL(page, "b.html"), URL("http://SITE.example/Dir/b.html"));
}

TEST(UrlRobustnessTest, MegabyteLinksParse) {
    const size_t n = 1 << 20;
    URL context(kExample);
    URL longPath(context, std::string(n, 'a'));
    EXPECT_TRUE(longPath.isValid());
    EXPECT_EQ(longPath.getPath().size(), n + 5);

    URL dots(context, std::string(n, '.') + "/");
    EXPECT_TRUE(dots.isValid());
    std::string climbing;
    for (size_t i = 0; i < n / 3; ++i) climbing += "../";
    EXPECT_EQ(URL(context, climbing + "x").getPath(), "/x");
    std::string current;
    for (size_t i = 0; i < n / 2; ++i) current += "./";
    EXPECT_EQ(URL(context, current + "x").getPath(), "/dir/x");
    EXPECT_EQ(URL(context, "/a" + current + "x").getPath(), "/a./x");

    std::string blanks(n, ' ');
    EXPECT_EQ(URL(context, "p" + blanks + "q").getPath().size(), 5 + 2 + 3 * n);
    EXPECT_EQ(URL(blanks + "http://site.example/" + blanks).getPath(), "/");
    EXPECT_EQ(URL("http://" + std::string(n, 'h') + ".example/").getHost().size(), n + 8);
    EXPECT_EQ(URL("http://site.example:" + std::string(n, '9')).getError(),
              "URL has an invalid port");
    EXPECT_EQ(URL(context, std::string(n, '#')).getError(), "URL in unrecognized format");
    EXPECT_EQ(URL(context, "#" + std::string(n, 'r')).getRef().size(), n);
    EXPECT_EQ(URL(std::string(n, 'p') + ":x").getProtocol().size(), n);
}

// Mailboxes and "@" inside a path, as the fast path now reads them: the
// same as the table, with a context and without.
TEST(UrlTest, MailboxesAndAtSignsInPathsReadAsTheTableReadsThem) {
    const URL context(kExample);
    const URL onPort19("http://site.example:19/d/x.html");
    for (const char* text :
         {"mailto:joe@site.example", "MAILTO:Joe9@Site.Example", "mailto:joe@site.example?s=a#b",
          "mailto:joe@site.example#a?b", "mailto:joe@site.example#a#b", "mailto:joe@a#b#c?d",
          "mailto:joe@//site.example", "mailto:joe@", "mailto:@site.example", "mailto:jo.e@x",
          "mailto:joe@site.example/./a/../b", "mailto:joe@a@b", "mailto:joe",
          "pgsql-docs@lists.site.example", "a/b@c.html?q=1#top", "../x@y/z.html#r",
          "/abs@path.html", "//joe@other.example/x", "http://joe@other.example/x",
          "http:joe@other.example", "@", "x@#y"}) {
        EXPECT_EQ(persistent(URL(text)), persistent(byTable(URL(), text))) << text;
        EXPECT_EQ(persistent(URL(context, text)), persistent(byTable(context, text))) << text;
        EXPECT_EQ(persistent(URL(onPort19, text)), persistent(byTable(onPort19, text))) << text;
    }
}

TEST(UrlRobustnessTest, AnyBytesParse) {
    std::mt19937 random(12345);
    const std::string alphabet = std::string("/\\:@#?. %-aZ09\t\r\n|", 19) + '\0' + "\xff";
    URL context(kExample);
    for (int i = 0; i < 4000; ++i) {
        std::string text;
        size_t length = random() % 24;
        for (size_t k = 0; k < length; ++k) {
            if (random() % 4 == 0)
                text += char(random() % 256);
            else
                text += alphabet[random() % alphabet.size()];
        }
        if (i % 3 == 0) text = "http:" + text;
        if (i % 5 == 0) text = "file:" + text;
        if (i % 7 == 0) text = "https://x.example" + text;
        if (i % 11 == 0) text = "mailto:" + text;
        EXPECT_EQ(persistent(URL(text)), persistent(byTable(URL(), text))) << text;
        EXPECT_EQ(persistent(URL(context, text)), persistent(byTable(context, text))) << text;
        for (const URL& url : {URL(text), URL(context, text)}) {
            EXPECT_EQ(url.getText(), text);
            if (url.isValid() && !url.isUnsupported()) {
                EXPECT_TRUE(url.getPath().starts_with("/")) << text;
            }
            (void)url.getString();
            (void)URL::unescapeURL(text);
        }
    }
}

}  // namespace

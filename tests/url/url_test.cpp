// URL parsing, resolution, string forms, comparison and the persistent form.
#include "url/url.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <random>
#include <sstream>

#include "support/pstream.h"
#include "support/workdirs.h"
#include "url/hostcache.h"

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
        Case{kNone, "\t", false, "URL is empty", false, kNone, kNone, -1, kNone, kNone, kNone},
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
        Case{kNone, "mailto:jo.e@site.example", true, "", true, "mailto", kNone, 0,
             "//site.example", "", "", "jo.e", ""},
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
        // The ref is all after the first "#"; the query ends there.
        Case{kExample, "a#b#c", true, "", false, "http", "site.example", 80, "/dir/a", "b#c", ""},
        Case{kNone, "a#b#c", false, "URL cannot be relative when context is invalid", false, kNone,
             kNone, -1, kNone, kNone, kNone},
        Case{kExample, "/x?a#b#c", true, "", false, "http", "site.example", 80, "/x", "b#c", "a"},
        Case{kExample, "/x?a#b", true, "", false, "http", "site.example", 80, "/x", "b", "a"},
        Case{kExample, "x.html?a#b", true, "", false, "http", "site.example", 80, "/dir/x.html",
             "b", "a"},
        Case{kExample, "x.html#a?b", true, "", false, "http", "site.example", 80, "/dir/x.html",
             "a?b", ""},
        // A query or a ref alone is the page itself.
        Case{kExample, "?q", true, "", false, "http", "site.example", 80, "/dir/page.html", "",
             "q"},
        Case{kExample, "#", true, "", false, "http", "site.example", 80, "/dir/page.html", "", ""},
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
        Case{kExample, "sub/../x.html", true, "", false, "http", "site.example", 80, "/dir/x.html",
             "", ""},
        Case{"http://site.example/a/b/c/p.html", "../../x.html", true, "", false, "http",
             "site.example", 80, "/a/x.html", "", ""},
        Case{kExample, "././../x.html", true, "", false, "http", "site.example", 80, "/x.html", "",
             ""},
        Case{kNone, "http://site.example/a/./b/././c/.", true, "", false, "http", "site.example",
             80, "/a/b/c/", "", ""},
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
    URL url(URL(kExample), "//////");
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

// User, password, error, ref and query share one block of the texts set:
// each combination reads back, survives copies, and a ref set or cleared
// later leaves the others as they were.
TEST(UrlTest, SeldomTextsInAnyCombinationReadBackAndSurviveChanges) {
    struct Case {
        const char* text;
        const char* user;
        const char* password;
        const char* query;
        const char* ref;
        bool hasError;
    };
    const Case cases[] = {
        {"http://site.example/a", "", "", "", "", false},
        {"http://site.example/a?q=1", "", "", "q=1", "", false},
        {"http://site.example/a#top", "", "", "", "top", false},
        {"http://site.example/a?q=1#top", "", "", "q=1", "top", false},
        {"http://me@site.example/a?q", "me", "", "q", "", false},
        {"http://me:pw@site.example/a?q=a-query-longer-than-sso#a-ref-longer-than-sso", "me", "pw",
         "q=a-query-longer-than-sso", "a-ref-longer-than-sso", false},
        {"nothing-absolute", "", "", "", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        URL url(c.text);
        auto expect = [&](const URL& u, const std::string& ref) {
            EXPECT_EQ(u.getUser(), c.user);
            EXPECT_EQ(u.getPassword(), c.password);
            EXPECT_EQ(u.getQuery(), c.query);
            EXPECT_EQ(u.getRef(), ref);
            EXPECT_EQ(u.getError().empty(), !c.hasError);
        };
        expect(url, c.ref);
        URL copy = url;
        expect(copy, c.ref);
        EXPECT_TRUE(copy.isSameValue(url));
        copy.setRef("another");
        expect(copy, "another");
        expect(url, c.ref);  // the original keeps its own
        EXPECT_FALSE(copy.isSameValue(url));
        copy.setRef("");
        expect(copy, "");
        copy.setRef(c.ref);
        EXPECT_TRUE(copy.isSameValue(url));
        URL assigned;
        assigned = copy;
        assigned = assigned;
        expect(assigned, c.ref);
        URL moved = std::move(assigned);
        expect(moved, c.ref);
        // A link resolved against it takes its user and password, not its
        // query or ref.
        if (url.isValid()) {
            const URL link(url, "b");
            EXPECT_EQ(link.getUser(), c.user);
            EXPECT_EQ(link.getQuery(), "");
            EXPECT_EQ(link.getRef(), "");
        }
    }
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
        {"?q=1", "http://site.example/Dir/Page.html?q=1", "site.example", "/Dir/Page.html"},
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
    EXPECT_EQ(URL(context, std::string(n, '#')).getRef().size(), n - 1);
    EXPECT_EQ(URL(context, std::string(n, '\t') + "x").getPath(), "/dir/x");
    std::string climbingEscaped;
    for (size_t i = 0; i < n / 7; ++i) climbingEscaped += "%2e%2E/";
    EXPECT_EQ(URL(context, "a/b/" + climbingEscaped + "x").getPath(), "/x");
    EXPECT_EQ(URL(context, "#" + std::string(n, 'r')).getRef().size(), n);
    EXPECT_EQ(URL(std::string(n, 'p') + ":x").getProtocol().size(), n);
}

// Mailboxes and "@" inside a path, as the fast path now reads them: the
// same as the table, with a context and without.
TEST(UrlTest, MailboxesAndAtSignsInPathsReadAsTheTableReadsThem) {
    const URL context(kExample);
    const URL onPort19("http://site.example:19/d/x.html");
    for (const char* text : {"mailto:joe@site.example",
                             "MAILTO:Joe9@Site.Example",
                             "mailto:joe@site.example?s=a#b",
                             "mailto:joe@site.example#a?b",
                             "mailto:joe@site.example#a#b",
                             "mailto:joe@a#b#c?d",
                             "mailto:joe@//site.example",
                             "mailto:joe@",
                             "mailto:@site.example",
                             "mailto:jo.e@x",
                             "mailto:joe@site.example/./a/../b",
                             "mailto:joe@a@b",
                             "mailto:joe",
                             "pgsql-docs@lists.site.example",
                             "a/b@c.html?q=1#top",
                             "../x@y/z.html#r",
                             "/abs@path.html",
                             "//joe@other.example/x",
                             "http://joe@other.example/x",
                             "http:joe@other.example",
                             "@",
                             "x@#y"}) {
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

// What a link names, as a browser resolves it: the document (the string
// form without the ref, the collection's key), the request target (path and
// query, never the ref) and the ref. noRef nullptr: the link is invalid.
struct Resolution {
    const char* base;
    const char* text;
    const char* noRef;
    const char* target;
    const char* ref;
};

void PrintTo(const Resolution& c, std::ostream* os) {
    *os << "'" << c.text << "' on '" << c.base << "'";
}

class ResolveTest : public ::testing::TestWithParam<Resolution> {};

TEST_P(ResolveTest, NamesTheDocumentABrowserFetches) {
    const Resolution& c = GetParam();
    const URL base(c.base);
    ASSERT_TRUE(base.isValid()) << c.base;
    const URL url(base, c.text);
    EXPECT_EQ(persistent(url), persistent(byTable(base, c.text)));
    EXPECT_EQ(url.getText(), c.text);
    if (!c.noRef) {
        EXPECT_FALSE(url.isValid()) << url.getString();
        return;
    }
    ASSERT_TRUE(url.isValid()) << url.getError();
    EXPECT_FALSE(url.isUnsupported());
    EXPECT_EQ(url.getStringNoRef(), c.noRef);
    const std::string target = url.getPath() + (url.getQuery().empty() ? "" : "?" + url.getQuery());
    EXPECT_EQ(target, c.target);
    EXPECT_EQ(url.getRef(), c.ref);
    // The document's own text names it again.
    EXPECT_EQ(URL(url.getStringNoRef()).getStringNoRef(), c.noRef);
}

const char* const kPage = "http://h.example/d/p.html?b=1";
const char* const kFilePage = "file:///home/u/site/p.html";

// A ref, a query or nothing at all: the page itself.
INSTANTIATE_TEST_SUITE_P(
    SamePage, ResolveTest,
    ::testing::Values(
        Resolution{kPage, "#frag", "http://h.example/d/p.html?b=1", "/d/p.html?b=1", "frag"},
        Resolution{kPage, "#", "http://h.example/d/p.html?b=1", "/d/p.html?b=1", ""},
        Resolution{kPage, "", "http://h.example/d/p.html?b=1", "/d/p.html?b=1", ""},
        Resolution{kPage, "  \t ", "http://h.example/d/p.html?b=1", "/d/p.html?b=1", ""},
        Resolution{kPage, "?q=2", "http://h.example/d/p.html?q=2", "/d/p.html?q=2", ""},
        Resolution{kPage, "?q#f", "http://h.example/d/p.html?q", "/d/p.html?q", "f"},
        Resolution{kPage, "x?a#b", "http://h.example/d/x?a", "/d/x?a", "b"},
        Resolution{kPage, "x#a?b", "http://h.example/d/x", "/d/x", "a?b"},
        Resolution{kPage, "x?a#b#c", "http://h.example/d/x?a", "/d/x?a", "b#c"},
        Resolution{kPage, "/x?a?b#c", "http://h.example/x?a?b", "/x?a?b", "c"},
        Resolution{kPage, "http://o.example/y?z#w", "http://o.example/y?z", "/y?z", "w"},
        Resolution{"https://h.example/d/p.html", "#top", "https://h.example/d/p.html", "/d/p.html",
                   "top"},
        Resolution{"https://h.example/d/p.html", "?", "https://h.example/d/p.html", "/d/p.html",
                   ""},
        Resolution{kFilePage, "#f", "file:///home/u/site/p.html", "///home/u/site/p.html", "f"},
        Resolution{kFilePage, "?q", "file:///home/u/site/p.html?q", "///home/u/site/p.html?q", ""},
        Resolution{kFilePage, "", "file:///home/u/site/p.html", "///home/u/site/p.html", ""}));

// Dot segments, in every spelling, go from every path.
INSTANTIATE_TEST_SUITE_P(
    DotSegments, ResolveTest,
    ::testing::Values(
        Resolution{"http://h.example/a/b/c.html", "../x", "http://h.example/a/x", "/a/x", ""},
        Resolution{"http://h.example/a/b/c.html", "../../../../x", "http://h.example/x", "/x", ""},
        Resolution{"http://h.example/a/b/c.html", "./x", "http://h.example/a/b/x", "/a/b/x", ""},
        Resolution{"http://h.example/a/b/c.html", "sub/../x", "http://h.example/a/b/x", "/a/b/x",
                   ""},
        Resolution{"http://h.example/a/b/c.html", "x/./y", "http://h.example/a/b/x/y", "/a/b/x/y",
                   ""},
        Resolution{"http://h.example/a/b/c.html", "..", "http://h.example/a/", "/a/", ""},
        Resolution{"http://h.example/a/b/c.html", ".", "http://h.example/a/b/", "/a/b/", ""},
        Resolution{"http://h.example/a/b/c.html", "../..?q", "http://h.example/?q", "/?q", ""},
        Resolution{"http://h.example/a/b/c.html", "%2e%2e/x", "http://h.example/a/x", "/a/x", ""},
        Resolution{"http://h.example/a/b/c.html", "%2E%2e/x", "http://h.example/a/x", "/a/x", ""},
        Resolution{"http://h.example/a/b/c.html", ".%2e/x", "http://h.example/a/x", "/a/x", ""},
        Resolution{"http://h.example/a/b/c.html", "%2e./x", "http://h.example/a/x", "/a/x", ""},
        Resolution{"http://h.example/a/b/c.html", "%2e/x", "http://h.example/a/b/x", "/a/b/x", ""},
        Resolution{"http://h.example/a/b/c.html", "x/%2e%2E", "http://h.example/a/b/", "/a/b/", ""},
        Resolution{"http://h.example/a/b/c.html", "..%2fx", "http://h.example/a/b/..%2fx",
                   "/a/b/..%2fx", ""},
        Resolution{"http://h.example/a/b/c.html", ".../x", "http://h.example/a/b/.../x",
                   "/a/b/.../x", ""},
        Resolution{"http://h.example/a/b/c.html", "x/..?q=../y#../z",
                   "http://h.example/a/b/?q=../y", "/a/b/?q=../y", "../z"},
        Resolution{"http://h.example/a/b/c.html", "http://o.example/a/../b", "http://o.example/b",
                   "/b", ""},
        Resolution{"http://h.example/a/b/c.html", "http://o.example/../../b", "http://o.example/b",
                   "/b", ""},
        Resolution{"http://h.example/a/b/c.html", "/a/./b/.", "http://h.example/a/b/", "/a/b/", ""},
        Resolution{"http://h.example/a/b/c.html", "/a//../b", "http://h.example/a/b", "/a/b", ""},
        Resolution{kFilePage, "../../../../../x", "file:///x", "///x", ""},
        Resolution{kFilePage, "%2e%2e/o.html", "file:///home/u/o.html", "///home/u/o.html", ""},
        Resolution{kFilePage, "sub/%2E%2E/%2e%2e/o.html", "file:///home/u/o.html",
                   "///home/u/o.html", ""},
        Resolution{kFilePage, "sub/..%2F..%2Fo.html", "file:///home/u/site/sub/..%2F..%2Fo.html",
                   "///home/u/site/sub/..%2F..%2Fo.html", ""},
        Resolution{kFilePage, "file:///home/../../x", "file:///x", "///x", ""},
        Resolution{"file:///D:/site/p.htm", "../../x", "file:///D|/x", "///D|/x", ""},
        Resolution{"file:////srv/share/p.htm", "../../x", "file://///srv/x", "/////srv/x", ""},
        // A context without a path (an unsupported one) leaves no "/" to start with.
        Resolution{"gopher:x", "file:g/./h/../i/.", "file:g/i/", "g/i/", ""}));

// Blanks, controls, bytes outside ASCII and backslashes as browsers read
// them; hosts ended by "?" and "#"; "//" without a host.
INSTANTIATE_TEST_SUITE_P(
    Characters, ResolveTest,
    ::testing::Values(
        Resolution{kExample, " \t x.html \n", "http://site.example/dir/x.html", "/dir/x.html", ""},
        Resolution{kExample, "x\t.ht\nm\r\nl", "http://site.example/dir/x.html", "/dir/x.html", ""},
        Resolution{kExample, "\x01\x02x.html\x1f ", "http://site.example/dir/x.html", "/dir/x.html",
                   ""},
        Resolution{kExample, "my page.html", "http://site.example/dir/my%20page.html",
                   "/dir/my%20page.html", ""},
        Resolution{kExample, "x?a b", "http://site.example/dir/x?a%20b", "/dir/x?a%20b", ""},
        Resolution{kExample, "x#a b", "http://site.example/dir/x", "/dir/x", "a%20b"},
        Resolution{kExample, "caf\xc3\xa9.html?q=\xc3\xa9",
                   "http://site.example/dir/caf%C3%A9.html?q=%C3%A9",
                   "/dir/caf%C3%A9.html?q=%C3%A9", ""},
        Resolution{kExample, "\xe9.html", "http://site.example/dir/%E9.html", "/dir/%E9.html", ""},
        Resolution{kExample, "a\"b<c>`{}|", "http://site.example/dir/a%22b%3Cc%3E%60%7B%7D|",
                   "/dir/a%22b%3Cc%3E%60%7B%7D|", ""},
        Resolution{kExample, "x?'\"<>`{}", "http://site.example/dir/x?%27%22%3C%3E`{}",
                   "/dir/x?%27%22%3C%3E`{}", ""},
        Resolution{kExample, "x\x7f", "http://site.example/dir/x%7F", "/dir/x%7F", ""},
        Resolution{kExample, "100%.html", "http://site.example/dir/100%.html", "/dir/100%.html",
                   ""},
        Resolution{kExample, "\\x\\y.html", "http://site.example/x/y.html", "/x/y.html", ""},
        Resolution{kExample, "sub\\x.html", "http://site.example/dir/sub/x.html", "/dir/sub/x.html",
                   ""},
        Resolution{kExample, "x?a\\b", "http://site.example/dir/x?a\\b", "/dir/x?a\\b", ""},
        Resolution{kExample, "\\\\o.example\\y", "http://o.example/y", "/y", ""},
        Resolution{kExample, "http:\\\\o.example\\y", "http://o.example/y", "/y", ""},
        Resolution{kExample, "http://o.example?x", "http://o.example/?x", "/?x", ""},
        Resolution{kExample, "http://o.example#f", "http://o.example/", "/", "f"},
        Resolution{kExample, "http://o.example:81?x", "http://o.example:81/?x", "/?x", ""},
        Resolution{kExample, "//o.example?x", "http://o.example/?x", "/?x", ""},
        Resolution{kExample, "///o.example/x", "http://o.example/x", "/x", ""},
        Resolution{kExample, "http:////o.example/x", "http://o.example/x", "/x", ""},
        Resolution{kExample, "http://o.example/a b", "http://o.example/a%20b", "/a%20b", ""},
        Resolution{kExample, "//////", nullptr, nullptr, nullptr},
        Resolution{kExample, "//", nullptr, nullptr, nullptr},
        Resolution{kExample, "\\\\", nullptr, nullptr, nullptr},
        Resolution{kExample, "//?x", nullptr, nullptr, nullptr},
        Resolution{kExample, "http:// o.example/", nullptr, nullptr, nullptr},
        Resolution{kFilePage, "sub\\x.html", "file:///home/u/site/sub/x.html",
                   "///home/u/site/sub/x.html", ""},
        Resolution{kFilePage, "a b.html", "file:///home/u/site/a%20b.html",
                   "///home/u/site/a%20b.html", ""}));

TEST(UrlTest, LinksThatDifferOnlyInTheirRefAreOneDocument) {
    const URL page("http://h.example/d/p.html");
    const std::string key = page.getStringNoRef();
    for (const char* text : {"#a", "#b", "#", "", " ", "p.html", "p.html#c", "./p.html#a#b",
                             "../d/p.html", "/d/./p.html#x", "%2e/p.html", "\tp.html\n"}) {
        EXPECT_EQ(URL(page, text).getStringNoRef(), key) << text;
        EXPECT_EQ(URL(page, text), page) << text;
    }
    EXPECT_NE(URL(page, "?q").getStringNoRef(), key);
}

// No path a parse gives holds a dot segment; none holds a blank, a control
// or a byte outside ASCII.
TEST(UrlTest, ResolvedPathsHoldNoDotSegmentsAndOnlyPrintableAscii) {
    std::mt19937 random(4711);
    const std::string alphabet = "./%2eE?#\\ \t\xe9ab";
    const URL bases[] = {URL(kExample), URL("file:///home/u/site/p.html"),
                         URL("https://h.example/a/b/")};
    for (int i = 0; i < 20000; ++i) {
        std::string text;
        const size_t length = random() % 20;
        for (size_t k = 0; k < length; ++k) text += alphabet[random() % alphabet.size()];
        if (i % 4 == 0) text = "http://h.example/" + text;
        for (const URL& base : bases) {
            const URL url(base, text);
            if (!url.isValid() || url.isUnsupported()) continue;
            const std::string& path = url.getPath();
            std::string lower;
            for (char c : path)
                lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            for (const char* dots : {"/./", "/../", "/%2e/", "/%2e%2e/", "/.%2e/", "/%2e./"})
                EXPECT_EQ(lower.find(dots), std::string::npos) << text;
            for (const char* end : {"/.", "/..", "/%2e", "/%2e%2e"})
                EXPECT_FALSE(lower.ends_with(end)) << text;
            for (const std::string& part : {path, url.getQuery()})
                for (char c : part) EXPECT_TRUE(c > 0x20 && c < 0x7F) << text;
        }
    }
}

// Any address after "mailto:" is a mail link: valid, never fetched.
TEST(UrlTest, MailtoWithAnyAddressIsAMailLink) {
    for (const char* text :
         {"mailto:git-security@googlegroups.com", "mailto:a.b+c@x.org", "MAILTO:Jo.E@Site.Example",
          "mailto:joe", "mailto:", "mailto:x@y?subject=a b&body=%20", "mailto:?to=x@y",
          "mailto:first.last@sub.example.org#frag", " mailto:a_b@x.org\t"}) {
        for (const URL& url : {URL(text), URL(URL(kExample), text)}) {
            EXPECT_TRUE(url.isValid()) << text;
            EXPECT_TRUE(url.isUnsupported()) << text;
            EXPECT_EQ(url.getError(), "") << text;
            EXPECT_EQ(url.getString(), text);
        }
        EXPECT_EQ(persistent(URL(text)), persistent(byTable(URL(), text))) << text;
    }
    EXPECT_EQ(URL("mailto:a.b+c@x.org").getUser(), "a.b+c");
    EXPECT_EQ(URL("mailto:a.b+c@x.org").getPath(), "//x.org");
}

}  // namespace

// IPv6 literals: the bracket form of a URL's host (its one spelling, the
// string forms, the errors of a bad literal, the fast path and the table
// agreeing), and a retrieval over each address family from a real server.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <sstream>
#include <string>

#include "support/pstream.h"
#include "tests/common/testserver.h"
#include "http/httpconn.h"
#include "url/url.h"

namespace {

const char* const kPage = "http://site.example/dir/page.html";
const char* const kBadAddress = "URL has an invalid IPv6 address";
const char* const kNoHost = "URL protocol was given but no host";

std::string persistent(const URL& url) {
    std::stringstream out;
    PStreamWriter writer(out);
    writer << url;
    return out.str();
}

struct LiteralCase {
    const char* context;  // nullptr: none
    const char* text;
    const char* string;  // getString() of a valid URL; nullptr when invalid
    const char* host;
    int port;
    const char* error = "";  // of an invalid URL
};

void PrintTo(const LiteralCase& c, std::ostream* os) {
    *os << "'" << c.text << "' on '" << (c.context ? c.context : "(none)") << "'";
}

class LiteralTest : public ::testing::TestWithParam<LiteralCase> {};

TEST_P(LiteralTest, ParsesAsTheTableDoes) {
    const LiteralCase& c = GetParam();
    const URL context = c.context ? URL(c.context) : URL();
    const URL url(context, c.text);
    URL table;
    table.parseurlByTable(context, c.text);
    EXPECT_EQ(persistent(url), persistent(table));
    EXPECT_EQ(url.getText(), c.text);
    if (c.string) {
        ASSERT_TRUE(url.isValid()) << url.getError();
        EXPECT_EQ(url.getString(), c.string);
        EXPECT_EQ(url.getHost(), c.host);
        EXPECT_EQ(url.getPort(), c.port);
        EXPECT_EQ(url.getError(), "");
        // The string form reads back as the same URL.
        EXPECT_TRUE(URL(url.getString()).isSameValue(URL(c.string)));
    } else {
        EXPECT_FALSE(url.isValid());
        EXPECT_EQ(url.getError(), c.error);
    }
}

INSTANTIATE_TEST_SUITE_P(
    BracketForm, LiteralTest,
    ::testing::Values(
        LiteralCase{nullptr, "http://[::1]:8080/x", "http://[::1]:8080/x", "[::1]", 8080},
        LiteralCase{nullptr, "http://[::1]", "http://[::1]/", "[::1]", 80},
        LiteralCase{nullptr, "http://[::1]:8080", "http://[::1]:8080/", "[::1]", 8080},
        LiteralCase{nullptr, "http://[::1]:80/a#r", "http://[::1]/a#r", "[::1]", 80},
        LiteralCase{nullptr, "https://[2001:DB8::A]/p", "https://[2001:db8::a]/p", "[2001:db8::a]",
                    443},
        // One spelling per address: zeros shortened as browsers write them.
        LiteralCase{nullptr, "http://[0:0:0:0:0:0:0:1]/", "http://[::1]/", "[::1]", 80},
        LiteralCase{nullptr, "http://[2001:0db8:0:0:1:0:0:1]/", "http://[2001:db8::1:0:0:1]/",
                    "[2001:db8::1:0:0:1]", 80},
        LiteralCase{nullptr, "http://[2001:db8:0:1:1:1:1:1]/", "http://[2001:db8:0:1:1:1:1:1]/",
                    "[2001:db8:0:1:1:1:1:1]", 80},
        LiteralCase{nullptr, "http://[::]/", "http://[::]/", "[::]", 80},
        LiteralCase{nullptr, "http://[1::]/", "http://[1::]/", "[1::]", 80},
        LiteralCase{nullptr, "http://[::ffff:192.0.2.1]/", "http://[::ffff:c000:201]/",
                    "[::ffff:c000:201]", 80},
        LiteralCase{nullptr, "http://joe:pw@[::1]:81/a", "http://joe:pw@[::1]:81/a", "[::1]", 81},
        LiteralCase{kPage, "//[::1]/y", "http://[::1]/y", "[::1]", 80},
        LiteralCase{"http://[::1]:8080/dir/p.html", "q.html?a=1",
                    "http://[::1]:8080/dir/q.html?a=1", "[::1]", 8080},
        LiteralCase{"http://[::1]:8080/dir/p.html", "/z", "http://[::1]:8080/z", "[::1]", 8080},
        // A literal that is no IPv6 address.
        LiteralCase{nullptr, "http://[::1", nullptr, nullptr, 0, kBadAddress},
        LiteralCase{nullptr, "http://[zz]/", nullptr, nullptr, 0, kBadAddress},
        LiteralCase{nullptr, "http://[]/", nullptr, nullptr, 0, kBadAddress},
        LiteralCase{nullptr, "http://[1.2.3.4]/", nullptr, nullptr, 0, kBadAddress},
        LiteralCase{nullptr, "http://[fe80::1%25eth0]/", nullptr, nullptr, 0, kBadAddress},
        LiteralCase{nullptr, "http://[v1.x]/", nullptr, nullptr, 0, kBadAddress},
        LiteralCase{nullptr, "http://[1:2:3:4:5:6:7:8:9]/", nullptr, nullptr, 0, kBadAddress},
        LiteralCase{kPage, "//[zz]/y", nullptr, nullptr, 0, kBadAddress},
        // A good literal in a shape no host takes.
        LiteralCase{nullptr, "http://[::1]x/", nullptr, nullptr, 0, kNoHost},
        LiteralCase{nullptr, "http://[::1]:/", nullptr, nullptr, 0, kNoHost},
        LiteralCase{nullptr, "http://[::1]:99999/", nullptr, nullptr, 0, "URL has an invalid port"},
        LiteralCase{nullptr, "http://[::1]:19/", nullptr, nullptr, 0, ""}));

TEST(Ipv6Literal, SpellingsOfOneAddressAreOneUrl) {
    const URL a("http://[::1]/x");
    const URL b("http://[0:0::1]:80/x#top");
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.getStringNoRef(), b.getStringNoRef());
    EXPECT_NE(a, URL("http://[::2]/x"));
}

// One retrieval over each family from a server of that family: the request
// names the host as the URL writes it.
class FamilyTest : public ::testing::TestWithParam<int> {};

TEST_P(FamilyTest, RetrievesFromARealServer) {
    const int family = GetParam();
    testserver::ScriptedServer server(
        testserver::respond("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n"
                            "Content-Length: 5\r\n\r\nhello"),
        10, true, family);
    if (server.port() == 0) GTEST_SKIP() << "no loopback address of this family";
    HttpConnection connection(URL(server.url("/x")));
    connection.setReceiveTimeout(5);
    ASSERT_EQ(connection.retrieve({}, {}), 1) << connection.getError();
    EXPECT_EQ(connection.readAll(), "hello");
    ASSERT_EQ(server.requests().size(), 1u);
    const std::string host =
        (family == AF_INET6 ? "[::1]:" : "127.0.0.1:") + std::to_string(server.port());
    EXPECT_EQ(server.requestLines()[0], "GET /x HTTP/1.0");
    EXPECT_NE(server.requests()[0].find("\r\nHost: " + host + "\r\n"), std::string::npos)
        << server.requests()[0];
}

INSTANTIATE_TEST_SUITE_P(Families, FamilyTest, ::testing::Values(AF_INET6, AF_INET),
                         [](const auto& info) {
                             return std::string(info.param == AF_INET6 ? "IPv6" : "IPv4");
                         });

}  // namespace

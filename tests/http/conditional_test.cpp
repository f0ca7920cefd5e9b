// Conditional requests: the validators go out with the request for the URL
// itself, never after a redirect, and a 304 to them is a success with no body.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/httpconn.h"
#include "tests/common/testserver.h"
#include "url/url.h"

namespace {

using testserver::Peer;
using testserver::respond;
using testserver::ScriptedServer;

// A 304 has no body, so the blank line ends the whole answer.
const char* const kNotModified = "HTTP/1.0 304 Not Modified\r\nETag: \"v1\"\r\n\r\n";

// Gives the value of the first header with this name, or "(none)", which tells a header that was
// not sent from one sent empty. The key begins with a line break, so a name that is only the tail
// of a longer one does not match. Case and the single space after the colon must match exactly.
std::string headerOf(const std::string& request, const std::string& name) {
    const std::string key = "\r\n" + name + ": ";
    const auto at = request.find(key);
    if (at == std::string::npos) return "(none)";
    const auto from = at + key.size();
    return request.substr(from, request.find("\r\n", from) - from);
}

TEST(ConditionalRequest, ValidatorsAreSentAndA304IsASuccess) {
    struct Case {
        const char* name;
        std::string etag, lastModified;
        // What the server must have received, in the terms of headerOf: "(none)" where the header
        // must be missing.
        std::string sentEtag, sentSince;
    };
    const std::vector<Case> cases = {
        {"both", "\"v1\"", "Tue, 15 Nov 1994 08:12:31 GMT", "\"v1\"",
         "Tue, 15 Nov 1994 08:12:31 GMT"},
        {"etag only", "W/\"x\"", "", "W/\"x\"", "(none)"},
        {"date only", "", "Tue, 15 Nov 1994 08:12:31 GMT", "(none)",
         "Tue, 15 Nov 1994 08:12:31 GMT"},
        // A value that would end the header line is not sent at all.
        {"line break", "\"a\"\r\nX-Injected: yes", "Tue, 15 Nov 1994 08:12:31 GMT", "(none)",
         "Tue, 15 Nov 1994 08:12:31 GMT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server and connection for each case, so that requests()[0] is the request of this
        // case.
        ScriptedServer server(respond(kNotModified));
        HttpConnection connection(URL(server.url("/page.html")));
        connection.setReceiveTimeout(5);
        // Must come before retrieve, which sends the request.
        connection.setValidators(c.etag, c.lastModified);
        ASSERT_EQ(connection.retrieve({}, {}), 1) << connection.getError();
        EXPECT_TRUE(connection.isNotModified());
        EXPECT_EQ(connection.getStatus(), 304);
        EXPECT_EQ(connection.readAll(), "");
        ASSERT_EQ(server.requests().size(), 1u);
        const std::string request = server.requests()[0];
        EXPECT_EQ(headerOf(request, "If-None-Match"), c.sentEtag) << request;
        EXPECT_EQ(headerOf(request, "If-Modified-Since"), c.sentSince) << request;
        // The refused etag carries this header after its line break. The date given beside it is
        // still sent, so one bad validator does not drop the other.
        EXPECT_EQ(request.find("X-Injected"), std::string::npos) << request;
    }
}

// The server's tag is now "v2", so it sends the page again; the body must be readable as for an
// unconditional request, and the new tag available.
TEST(ConditionalRequest, A200ToAConditionalRequestIsAFullAnswer) {
    ScriptedServer server(respond(
        "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nETag: \"v2\"\r\nContent-Length: 5\r\n\r\n"
        "hello"));
    HttpConnection connection(URL(server.url("/page.html")));
    connection.setReceiveTimeout(5);
    connection.setValidators("\"v1\"", "");
    ASSERT_EQ(connection.retrieve({}, {}), 1);
    EXPECT_FALSE(connection.isNotModified());
    EXPECT_EQ(connection.getHeader("ETag"), "\"v2\"");
    EXPECT_EQ(connection.readAll(), "hello");
}

// Nothing was asked conditionally, so the 304 refers to no known copy and retrieve gives 0. The
// status can still be read after the failure.
TEST(ConditionalRequest, A304WithoutValidatorsIsAFailure) {
    ScriptedServer server(respond(kNotModified));
    HttpConnection connection(URL(server.url("/page.html")));
    connection.setReceiveTimeout(5);
    EXPECT_EQ(connection.retrieve({}, {}), 0);
    EXPECT_FALSE(connection.isNotModified());
    EXPECT_EQ(connection.getStatus(), 304);
    EXPECT_EQ(headerOf(server.requests()[0], "If-None-Match"), "(none)");
}

// The validators are the first URL's: the request after a redirect goes
// without them, and a 304 to it is no answer to them.
TEST(ConditionalRequest, ARedirectedRequestCarriesNoValidators) {
    // The Location is a path, so the second request comes back to this server, where any target
    // but /old.html gets the 304.
    ScriptedServer server([](Peer& peer) {
        if (peer.target() == "/old.html")
            peer.send("HTTP/1.0 301 Moved\r\nLocation: /new.html\r\n\r\n");
        else
            peer.send(kNotModified);
    });
    HttpConnection connection(URL(server.url("/old.html")));
    connection.setReceiveTimeout(5);
    connection.setValidators("\"v1\"", "Tue, 15 Nov 1994 08:12:31 GMT");
    EXPECT_EQ(connection.retrieve({}, {}), 0);
    EXPECT_FALSE(connection.isNotModified());
    const auto requests = server.requests();
    // An assertion, since the checks below index both requests.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(headerOf(requests[0], "If-None-Match"), "\"v1\"");
    EXPECT_EQ(headerOf(requests[1], "If-None-Match"), "(none)");
    EXPECT_EQ(headerOf(requests[1], "If-Modified-Since"), "(none)");
}

}  // namespace

/*
 * Checks HttpConnection from the outside: a test starts a scripted server on the loopback address,
 * retrieves a URL from it, and compares both ends of the exchange. The request is read back from
 * the server's record, while the result, error text, retry flag, headers and body come from the
 * connection. Time limits and the proxy route are set or passed before the retrieval, because
 * headers and body are there to read only after it. Later groups run the same exchange over TLS,
 * through CONNECT tunnels, under a document deadline and with a connection pool. Many tests are
 * tables of cases, and there the failure message names the case or its input.
 */
#include "http/httpconn.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "net/tlssockbuf.h"
#include "support/trace.h"
#include "tests/common/testserver.h"
#include "tests/common/tlstestserver.h"
#include "url/url.h"

namespace {

using testserver::Peer;
using testserver::respond;
using testserver::ScriptedServer;

// The shared good answer. Its body is the five bytes of "hello", matching the stated length, and
// the charset parameter lets tests see that getContentType cuts the value at the semicolon.
const char* const okPage =
    "HTTP/1.0 200 OK\r\nContent-Type: text/html; charset=x\r\nContent-Length: 5\r\n\r\nhello";

// What one retrieval reported, copied out right after it. The error text is filled on success too:
// a good answer leaves "200: OK" there, so a non-empty error does not mean failure.
struct Outcome {
    int result;
    std::string error;
    bool retryable;
};

// Leaving out both proxy arguments gives a direct retrieval. The result is stored before the error
// and the retry flag are read, since those two describe the retrieval that has just ended.
Outcome fetch(HttpConnection& connection, std::string_view proxy = {},
              std::string_view noProxy = {}) {
    int result = connection.retrieve(proxy, noProxy);
    return {result, connection.getError(), connection.isRetryable()};
}

// A port on 127.0.0.1 where nothing listens.
int closedPort() {
    // The server is a local object, so it is gone once the number has been returned. What the
    // caller gets is a port that was free to bind a moment ago and now refuses connections.
    ScriptedServer server([](Peer&) {}, 1);
    return server.port();
}

// Builds the default headers in the exact order they are sent, including the blank line that ends
// the request. Tests compare whole requests with it, so a header added to the connection's
// defaults, or moved among them, has to be changed here as well. The host carries a port only
// where the URL's port is not the scheme's default.
std::string headerBlock(std::string_view host) {
    return "Host: " + std::string(host) +
           "\r\nUser-Agent: KX Webscanner\r\nAccept: */*\r\nAccept-Language: en\r\n"
           "Accept-Encoding: gzip, deflate, br\r\n\r\n";
}

TEST(HttpConnection, DirectRequestAndSuccessfulResponse) {
    // The header names come in mixed case and one value ends in two blanks, so the lookups below
    // show that names match in any case and that getHeader returns the value with its trailing
    // blanks.
    ScriptedServer server(
        respond("HTTP/1.0 200 OK\r\nContent-Type: text/html; charset=x\r\nCONTENT-LENGTH: 5\r\n"
                "X-Trailing: kept  \r\nLast-Modified: Tue, 15 Nov 1994 08:12:31 GMT\r\n\r\nhello"));
    HttpConnection connection(URL(server.url("/a/b.html?x=1#frag")));
    connection.setReceiveTimeout(5);
    Outcome outcome = fetch(connection);
    // A fatal check, because the header and body checks below mean nothing after a failed
    // retrieval.
    ASSERT_EQ(outcome.result, 1) << outcome.error;
    EXPECT_EQ(outcome.error, "200: OK");

    const std::string host = "127.0.0.1:" + std::to_string(server.port());
    ASSERT_EQ(server.requests().size(), 1u);
    // The query goes out with the path, but the fragment stays behind: "/a/b.html?x=1#frag" is
    // requested as "/a/b.html?x=1".
    EXPECT_EQ(server.requests()[0], "GET /a/b.html?x=1 HTTP/1.0\r\n" + headerBlock(host));

    EXPECT_EQ(connection.getURL().getRef(), "");
    EXPECT_EQ(connection.getContentType(), "text/html");
    EXPECT_EQ(connection.getContentLength(), 5);
    EXPECT_EQ(connection.getHeader("x-trailing"), "kept  ");
    EXPECT_EQ(connection.getHeader("Content-type"), "text/html; charset=x");
    EXPECT_EQ(connection.getHeader("Absent"), "");
    // The Last-Modified date as seconds since 1970 in GMT: 15 Nov 1994 08:12:31 gives 784887151.
    EXPECT_EQ(connection.getLastModified(), 784887151);
    EXPECT_EQ(connection.getRedirectCount(), 0);
    EXPECT_EQ(connection.isNetwork(), 1);
    EXPECT_FALSE(connection.isCaseMismatch());
    EXPECT_FALSE(connection.isCaseVariant());
    EXPECT_EQ(connection.readAll(), "hello");
    EXPECT_FALSE(connection.hasNetError());
    EXPECT_EQ(connection.getNetError(), "");
}

// With no length stated, the close of the connection is what ends the body. An unknown length
// reads as -1 and a missing modification date as 0.
TEST(HttpConnection, BodyWithoutLengthReadsToTheEnd) {
    std::string body(600, 'z');
    ScriptedServer server(respond("HTTP/1.0 200 OK\r\nContent-type: text/plain\r\n\r\n" + body));
    HttpConnection connection(URL(server.url("/")));
    connection.setReceiveTimeout(5);
    ASSERT_EQ(fetch(connection).result, 1);
    EXPECT_EQ(connection.getContentLength(), -1);
    EXPECT_EQ(connection.getLastModified(), 0);
    // Reads through getStream where the other tests call readAll. The streambuf iterators take raw
    // characters, so no whitespace is skipped on the way.
    std::string streamed((std::istreambuf_iterator<char>(connection.getStream())),
                         std::istreambuf_iterator<char>());
    EXPECT_EQ(streamed, body);
}

// A length counts only if the whole value, apart from blanks around it, is a non-negative number
// that fits a 32-bit int. 2147483647 is the largest that passes; 2147483648 is one too many and
// reads as -1, just like a missing header.
TEST(HttpConnection, ContentLengthThatIsNotAUsableNumberIsUnknown) {
    struct Case {
        const char* header;
        int expected;
    };
    const std::vector<Case> cases = {
        {"Content-length: 12\r\n", 12},
        {"Content-length: 12 \r\n", 12},
        {"Content-length: 0\r\n", 0},
        {"Content-length: 2147483647\r\n", 2147483647},
        {"Content-length: 2147483648\r\n", -1},
        {"Content-length: 99999999999999999999\r\n", -1},
        {"Content-length: abc\r\n", -1},
        {"Content-length: 12abc\r\n", -1},
        {"Content-length: -5\r\n", -1},
        {"Content-length: \r\n", -1},
        {"", -1},
    };
    for (const Case& c : cases) {
        // No body follows, even where the header promises 12 bytes or two gigabytes. The retrieval
        // still gives 1, since it ends with the headers and does not weigh the stated length
        // against what arrives.
        ScriptedServer server(respond(std::string("HTTP/1.0 200 OK\r\n") + c.header + "\r\n"));
        HttpConnection connection(URL(server.url("/")));
        connection.setReceiveTimeout(5);
        ASSERT_EQ(fetch(connection).result, 1) << c.header;
        EXPECT_EQ(connection.getContentLength(), c.expected) << c.header;
    }
}

// Headers set by the caller go out first, in the order they were added, and the defaults follow. A
// default is left out when the caller gave a header of exactly that name, so Host and User-Agent
// appear once each.
TEST(HttpConnection, ExtraHeadersAndVersion) {
    ScriptedServer server(respond(okPage));
    HttpConnection connection(URL(server.url("/p")));
    connection.setReceiveTimeout(5);
    connection.addRequestHeader("Host", "elsewhere.example");
    connection.addRequestHeader("User-Agent", "Other");
    connection.addRequestHeader("X-Extra", "1");
    connection.addRequestHeader("accept", "text/html");  // other case: Accept still sent
    // The version is given without its "HTTP/" prefix, which the request line adds.
    connection.setVersion("1.1");
    ASSERT_EQ(fetch(connection).result, 1);
    EXPECT_EQ(server.requests()[0],
              "GET /p HTTP/1.1\r\nHost: elsewhere.example\r\nUser-Agent: Other\r\nX-Extra: 1\r\n"
              "accept: text/html\r\nAccept: */*\r\nAccept-Language: en\r\n"
              "Accept-Encoding: gzip, deflate, br\r\n\r\n");
}

// A header whose name or value holds a line break or a NUL is dropped whole rather than cleaned
// up. A tab inside a value is allowed.
TEST(HttpConnection, HeadersThatWouldSplitTheRequestAreNotSent) {
    ScriptedServer server(respond(okPage));
    HttpConnection connection(URL(server.url("/p")));
    connection.setReceiveTimeout(5);
    connection.addRequestHeader("User-Agent", "Bot\r\nX-Injected: yes");
    connection.addRequestHeader("X-A", "one\ntwo");
    // The lengths are spelled out because a view made from the plain literal "a\0b" would stop at
    // the NUL and hold just "a".
    connection.addRequestHeader(std::string_view("X-B", 3), std::string_view("a\0b", 3));
    connection.addRequestHeader("X-C: d\r\nX-Injected", "yes");
    connection.addRequestHeader("X-Kept", "tab\tis fine");
    ASSERT_EQ(fetch(connection).result, 1);
    const std::string request = server.requests()[0];
    EXPECT_EQ(request.find("X-Injected"), std::string::npos) << request;
    EXPECT_EQ(request.find("X-A"), std::string::npos) << request;
    EXPECT_EQ(request.find("X-B"), std::string::npos) << request;
    EXPECT_NE(request.find("X-Kept: tab\tis fine\r\n"), std::string::npos) << request;
    // The dropped User-Agent does not count as given, so the default one is sent in its place.
    EXPECT_NE(request.find("User-Agent: KX Webscanner\r\n"), std::string::npos) << request;
}

// Answers that must end in failure, with the exact message and whether a retry is worth it. Among
// the status codes here, 400 may be tried again while 404 and 500 may not; an answer cut off
// before its headers end may also be tried again.
TEST(HttpConnection, StatusActions) {
    struct Case {
        const char* name;
        std::string response;
        // The usual form is "code: reason", or the bare code when the reason is missing or empty.
        // A malformed status line is quoted instead, with control bytes shown as "?" and the text
        // cut at 64 characters: "HTTP/1.1 " takes 9, so 55 of the 100 sevens remain before the
        // "...".
        std::string error;
        bool retryable;
    };
    // Some rows sit on a boundary. 4294967500 is 2 to the 32nd plus 204, so a code that wrapped at
    // 32 bits would pass for a good 204. 305 is reported as it stands although it has a Location,
    // and 101 is final although it is in the 1xx range. A redirect to a file URL fails with the
    // message that a file URL gets when requested directly.
    const std::vector<Case> cases = {
        {"bad request", "HTTP/1.0 400 Bad Request\r\n\r\n", "400: Bad Request", true},
        {"not found", "HTTP/1.0 404 Not Found\r\n\r\n", "404: Not Found", false},
        {"server error", "HTTP/1.1 500 Internal Server Error\r\n\r\n", "500: Internal Server Error",
         false},
        {"no status line", "Hello there\r\n\r\n", "No status line found", false},
        {"no reason", "HTTP/1.0 404\r\n\r\n", "404", false},
        {"empty reason", "HTTP/1.0 404 \r\n\r\n", "404", false},
        {"bad request without reason", "HTTP/1.0 400\r\n\r\n", "400", true},
        {"nothing at all", "", "Premature EOF", true},
        {"end inside headers", "HTTP/1.0 200 OK\r\nContent-type: text/html\r\n", "Premature EOF",
         true},
        {"close mid-line", "HTTP/1.0 200 OK\r\nContent-ty", "Premature EOF", true},
        {"unusable location", "HTTP/1.0 301 Moved\r\nLocation: http:x\r\n\r\n",
         "Redirected to invalid URL: http:x", false},
        {"unusable relative location",
         "HTTP/1.0 307 Temporary Redirect\r\nLocation: http:x\r\n\r\n",
         "Redirected to invalid URL: http:x", false},
        {"a redirect code that is not followed", "HTTP/1.0 305 Use Proxy\r\nLocation: /x\r\n\r\n",
         "305: Use Proxy", false},
        {"redirect off http", "HTTP/1.0 302 Found\r\nLocation: file:///etc/passwd\r\n\r\n",
         "URL is not http!", false},
        // A status is three digits: anything else leaves the answer unframed.
        {"a status beyond 32 bits", "HTTP/1.1 4294967500 OK\r\nContent-Length: 0\r\n\r\n",
         "Malformed status line: HTTP/1.1 4294967500 OK", false},
        {"four digits", "HTTP/1.1 2000 OK\r\n\r\n", "Malformed status line: HTTP/1.1 2000 OK",
         false},
        {"two digits", "HTTP/1.1 20 OK\r\n\r\n", "Malformed status line: HTTP/1.1 20 OK", false},
        {"a minus", "HTTP/1.1 -1 OK\r\n\r\n", "Malformed status line: HTTP/1.1 -1 OK", false},
        {"a plus", "HTTP/1.1 +20 OK\r\n\r\n", "Malformed status line: HTTP/1.1 +20 OK", false},
        {"a blank before the code", "HTTP/1.1  200 OK\r\n\r\n",
         "Malformed status line: HTTP/1.1  200 OK", false},
        {"letters", "HTTP/1.1 abc\r\n\r\n", "Malformed status line: HTTP/1.1 abc", false},
        {"control bytes are not shown", "HTTP/1.1 2\x1b[0m OK\r\n\r\n",
         "Malformed status line: HTTP/1.1 2?[0m OK", false},
        {"a long line is shown cut", "HTTP/1.1 " + std::string(100, '7') + "\r\n\r\n",
         "Malformed status line: HTTP/1.1 " + std::string(55, '7') + "...", false},
        {"an interim answer, then a final one",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 404 Gone\r\n\r\n", "404: Gone", false},
        {"an interim answer, then a malformed one",
         "HTTP/1.1 103 Early Hints\r\n\r\nHTTP/1.1 2000 OK\r\n\r\n",
         "Malformed status line: HTTP/1.1 2000 OK", false},
        {"too many interim answers",
         [] {
             std::string many;
             // The "<=" makes one interim answer more than the limit, so the good page behind them
             // is not reached. The test of skipped interim answers uses "<" and stays exactly at
             // the limit.
             for (int i = 0; i <= httplines::kMaxInterimAnswers; ++i)
                 many += "HTTP/1.1 100 Continue\r\n\r\n";
             return many + okPage;
         }(),
         "Too many interim responses", false},
        {"switching protocols is final", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\n\r\n",
         "101: Switching Protocols", false},
    };
    // A new server and connection for each case, so no state passes from one answer to the next.
    for (const Case& c : cases) {
        ScriptedServer server(respond(c.response));
        HttpConnection connection(URL(server.url("/")));
        connection.setReceiveTimeout(5);
        Outcome outcome = fetch(connection);
        EXPECT_EQ(outcome.result, 0) << c.name;
        EXPECT_EQ(outcome.error, c.error) << c.name;
        EXPECT_EQ(outcome.retryable, c.retryable) << c.name;
    }
}

// The reason may be missing on success too. The error text is then the bare "200", with no colon
// after it.
TEST(HttpConnection, StatusLineWithoutReason) {
    ScriptedServer server(respond("HTTP/1.0 200\r\nContent-type: text/html\r\n\r\nbody"));
    HttpConnection connection(URL(server.url("/")));
    connection.setReceiveTimeout(5);
    Outcome outcome = fetch(connection);
    ASSERT_EQ(outcome.result, 1) << outcome.error;
    EXPECT_EQ(outcome.error, "200");
    EXPECT_EQ(connection.getContentType(), "text/html");
    EXPECT_EQ(connection.readAll(), "body");
}

// Interim answers go before the final one: each is skipped with its headers.
TEST(HttpConnection, InterimAnswersAreSkipped) {
    // Each response puts one or more interim answers in front of the good page. The 103 case has a
    // Link and a Content-Length of 99 of its own, which must not be taken for headers of the final
    // answer.
    const struct {
        const char* name;
        std::string response;
    } cases[] = {
        {"100 Continue", std::string("HTTP/1.1 100 Continue\r\n\r\n") + okPage},
        {"103 Early Hints with headers of its own",
         std::string("HTTP/1.1 103 Early Hints\r\nLink: </a.css>; rel=preload\r\n"
                     "Content-Length: 99\r\n\r\n") +
             okPage},
        {"several, of an older version", std::string("HTTP/1.0 100 Continue\r\n\r\n"
                                                     "HTTP/1.1 102 Processing\r\n\r\n"
                                                     "HTTP/1.1 103 Early Hints\r\n\r\n") +
                                             okPage},
        {"as many as are taken",
         [] {
             std::string many;
             // Exactly as many interim answers as the limit allows; one more gives "Too many
             // interim responses".
             for (int i = 0; i < httplines::kMaxInterimAnswers; ++i)
                 many += "HTTP/1.1 100 Continue\r\n\r\n";
             return many + okPage;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server(respond(c.response));
        HttpConnection connection(URL(server.url("/")));
        connection.setReceiveTimeout(5);
        Outcome outcome = fetch(connection);
        ASSERT_EQ(outcome.result, 1) << outcome.error;
        EXPECT_EQ(outcome.error, "200: OK");
        EXPECT_EQ(connection.getStatus(), 200);
        // The interim headers are gone: Link is absent and the length is the final answer's 5, not
        // 99.
        EXPECT_EQ(connection.getHeader("Link"), "");
        EXPECT_EQ(connection.getContentLength(), 5);
        EXPECT_EQ(connection.readAll(), "hello");
    }
}

// A transfer coding frames the body, whatever length is stated beside it.
TEST(HttpConnection, ALengthBesideATransferCodingIsNoLength) {
    ScriptedServer server(
        respond("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: 3\r\n"
                "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n"));
    HttpConnection connection(URL(server.url("/")));
    connection.setReceiveTimeout(5);
    ASSERT_EQ(fetch(connection).result, 1);
    // The stated 3 would cover no more than the "5" and its line break, the first chunk's size
    // line. The transfer coding overrides it, so the length is unknown.
    EXPECT_EQ(connection.getContentLength(), -1);
    // An HTTP/1.0 request reads no chunks: the body runs to the end.
    EXPECT_EQ(connection.readAll(), "5\r\nhello\r\n0\r\n\r\n");
}

// Answers /r<n> with a redirect to /r<n+1> until /r<last>, which is a page;
// the Location is absolute or a bare path.
ScriptedServer::Handler redirectChain(int* port, int last, std::string status, bool absolute) {
    // The copy capture copies the pointer, not the port behind it. A test can therefore build the
    // server first and fill in the port afterwards, as long as it does so before the first request
    // and the variable outlives the server.
    return [=](Peer& peer) {
        // Skips "/r" and reads the number: "/r7" gives 7, and the redirect then points to "/r8". A
        // target with no number after those two characters would make stoi throw.
        int n = std::stoi(peer.target().substr(2));
        if (n >= last) {
            peer.send(okPage);
            return;
        }
        // An empty origin leaves a bare path in the Location, which the client has to resolve
        // against the URL it asked for.
        const std::string origin = absolute ? "http://127.0.0.1:" + std::to_string(*port) : "";
        peer.send("HTTP/1.0 " + status + "\r\nLocation: " + origin + "/r" + std::to_string(n + 1) +
                  "\r\n\r\n");
    };
}

TEST(HttpConnection, TwentyRedirectsAreFollowedTheNextFails) {
    // The last status has no reason, which must not keep the redirect from being followed.
    for (const char* status : {"301 Moved Permanently", "302 Found", "303 See Other",
                               "307 Temporary Redirect", "308 Permanent Redirect", "302"}) {
        for (bool absolute : {true, false}) {
            // Declared before the server, whose handler holds its address, so it is destroyed
            // after the server.
            int port = 0;
            ScriptedServer server(redirectChain(&port, 20, status, absolute));
            port = server.port();
            HttpConnection twenty(URL(server.url("/r0")));
            twenty.setReceiveTimeout(5);
            Outcome outcome = fetch(twenty);
            EXPECT_EQ(outcome.result, 1) << status << ": " << outcome.error;
            // The chain runs from /r0 to /r20, which is twenty redirects and then the page. getURL
            // names the page reached, not the URL the retrieval began with.
            EXPECT_EQ(twenty.getRedirectCount(), 20) << status;
            EXPECT_EQ(twenty.getURL().getString(), server.url("/r20")) << status;
            EXPECT_EQ(twenty.readAll(), "hello") << status;
        }
    }
    struct Case {
        const char* status;
        const char* error;
    };
    // The message ends with the status of the redirect that went too far, again with the code
    // alone when there is no reason.
    for (const Case& c : {Case{"302 Found", "Too many redirects: 302 Found"},
                          Case{"308", "Too many redirects: 308"}}) {
        int port = 0;
        // The page now sits at /r21, one step out of reach. Requests for /r0 to /r20 make 21, and
        // each is answered with a redirect.
        ScriptedServer server(redirectChain(&port, 21, c.status, false));
        port = server.port();
        HttpConnection past(URL(server.url("/r0")));
        past.setReceiveTimeout(5);
        Outcome outcome = fetch(past);
        EXPECT_EQ(outcome.result, 0);
        EXPECT_EQ(outcome.error, c.error);
        EXPECT_FALSE(outcome.retryable);
        // The redirect that breaks the limit is counted although it is not followed, so the count
        // is 21 while /r21 is not requested.
        EXPECT_EQ(past.getRedirectCount(), 21);
        EXPECT_EQ(server.requests().size(), 21u);
    }
}

// Covers the forms a Location can take: an absolute path, a relative one, one starting with "//"
// and a full URL. A relative path replaces the last segment of the requested path, so
// "../other.html" seen from /a/b/see.html becomes /a/other.html, and the old query is dropped.
TEST(HttpConnection, LocationIsResolvedAgainstTheRequestedUrl) {
    struct Case {
        const char* requested;
        // The status and headers without the version in front and without the closing blank line;
        // the handler adds both. HOST stands for the server's address, which is not known until
        // the server runs.
        std::string response;
        const char* second;  // the request line of the redirected request
        const char* ended;   // path of the URL the retrieval ended at
    };
    int port = 0;
    // Holds the port by reference, since each case starts a server of its own on another port.
    auto here = [&port] { return "127.0.0.1:" + std::to_string(port); };
    const std::vector<Case> cases = {
        {"/old.html", "302 Found\r\nLocation: /new.html", "GET /new.html HTTP/1.0", "/new.html"},
        // A folder named without its "/", as python3 -m http.server answers it.
        {"/dir", "301 Moved Permanently\r\nLocation: /dir/", "GET /dir/ HTTP/1.0", "/dir/"},
        {"/a/b/see.html?x=1", "303 See Other\r\nLocation: ../other.html",
         "GET /a/other.html HTTP/1.0", "/a/other.html"},
        {"/a/temp.html#frag", "307 Temporary Redirect\r\nLocation: t.html?q=2",
         "GET /a/t.html?q=2 HTTP/1.0", "/a/t.html?q=2"},
        {"/perm.html", "308 Permanent Redirect\r\nLocation: //HOST/p.html", "GET /p.html HTTP/1.0",
         "/p.html"},
        {"/abs.html", "301 Moved\r\nLocation: http://HOST/x/abs.html", "GET /x/abs.html HTTP/1.0",
         "/x/abs.html"},
    };
    for (const Case& c : cases) {
        // Lets the handler redirect the first request and answer later ones with the page. It is
        // declared before the server, whose handler refers to it.
        int served = 0;
        ScriptedServer server([&](Peer& peer) {
            if (served++ > 0) {
                peer.send(okPage);
                return;
            }
            std::string response = "HTTP/1.0 " + c.response + "\r\n\r\n";
            // Just two of the cases contain the placeholder; the rest are sent as written.
            if (size_t at = response.find("HOST"); at != std::string::npos)
                response.replace(at, 4, here());
            peer.send(response);
        });
        port = server.port();
        HttpConnection connection(URL(server.url(c.requested)));
        connection.setReceiveTimeout(5);
        Outcome outcome = fetch(connection);
        ASSERT_EQ(outcome.result, 1) << c.requested << ": " << outcome.error;
        EXPECT_EQ(connection.getRedirectCount(), 1) << c.requested;
        // One request for the redirect and one for its target. A wrongly resolved path would still
        // get the page, so the request line checked next is what proves the resolution.
        EXPECT_EQ(server.requestLines().size(), 2u) << c.requested;
        EXPECT_EQ(server.requestLines().back(), c.second) << c.requested;
        EXPECT_EQ(connection.getURL().getString(), server.url(c.ended)) << c.requested;
        EXPECT_EQ(connection.readAll(), "hello") << c.requested;
    }
}

// The peer accepts and then says nothing, so the receive time-out ends the wait. That is reported
// as an early end that may be retried, and not as a socket error.
TEST(HttpConnection, SilentServerEndsAsPrematureEof) {
    ScriptedServer server([](Peer& peer) { peer.holdUntilClosed(10000); });
    HttpConnection connection(URL(server.url("/")));
    connection.setReceiveTimeout(1);
    Outcome outcome = fetch(connection);
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.error, "Premature EOF");
    EXPECT_TRUE(outcome.retryable);
    EXPECT_FALSE(connection.hasNetError());
}

TEST(HttpConnection, ResetConnectionReportsTheSocketError) {
    ScriptedServer server([](Peer& peer) {
        // An abortive close: the client sees a reset, not an orderly end.
        linger hard{1, 0};
        ::setsockopt(peer.fd(), SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
    });
    HttpConnection connection(URL(server.url("/")));
    connection.setReceiveTimeout(5);
    Outcome outcome = fetch(connection);
    EXPECT_EQ(outcome.result, 0);
    // Here the message does carry the socket's error number, on Linux "Premature EOF: 104". That
    // suffix and hasNetError tell a reset from a silent server or an orderly close.
    EXPECT_EQ(outcome.error, "Premature EOF: " + std::to_string(ECONNRESET));
    EXPECT_TRUE(outcome.retryable);
    EXPECT_TRUE(connection.hasNetError());
    EXPECT_EQ(connection.getNetError(),
              "sockbuf::recv: could not read (" + std::to_string(ECONNRESET) + ")");
}

// Limits on what a server can make the client hold: the length of one header line, the status line
// included, and the number of headers. Going past either is a failure that is not to be retried.
TEST(HttpConnection, HostileHeadersAreBounded) {
    struct Case {
        const char* name;
        std::string response;
        int result;
        std::string error;
    };
    std::string thousand, thousandAndOne;
    // Exactly 1000 distinct headers, the most that are taken. The "X-last" added below makes 1001.
    for (int i = 0; i < 1000; ++i) thousand += "X-" + std::to_string(i) + ": v\r\n";
    thousandAndOne = thousand + "X-last: v\r\n";
    // "X: " takes three characters, so with this value the line is exactly maxHeaderLine long. The
    // line break is not counted, and one more "v" goes over the limit.
    const std::string atLimit(HttpConnection::maxHeaderLine - 3, 'v');
    const std::vector<Case> cases = {
        {"endless header line", "HTTP/1.0 200 OK\r\nX-Big: " + std::string(300000, 'a'), 0,
         "Response header line too long"},
        {"endless status line", "HTTP/1.0 200 " + std::string(300000, 'a'), 0,
         "Response header line too long"},
        {"line just at the limit", "HTTP/1.0 200 OK\r\nX: " + atLimit + "\r\n\r\n", 1, "200: OK"},
        {"line one past the limit", "HTTP/1.0 200 OK\r\nX: " + atLimit + "v\r\n\r\n", 0,
         "Response header line too long"},
        {"a thousand headers", "HTTP/1.0 200 OK\r\n" + thousand + "\r\n", 1, "200: OK"},
        {"one header too many", "HTTP/1.0 200 OK\r\n" + thousandAndOne + "\r\n", 0,
         "Too many response headers"},
    };
    for (const Case& c : cases) {
        ScriptedServer server(respond(c.response));
        HttpConnection connection(URL(server.url("/")));
        connection.setReceiveTimeout(5);
        Outcome outcome = fetch(connection);
        EXPECT_EQ(outcome.result, c.result) << c.name;
        EXPECT_EQ(outcome.error, c.error) << c.name;
        // Checked for failures alone, as the flag says nothing useful about a retrieval that
        // worked.
        if (c.result == 0) {
            EXPECT_FALSE(outcome.retryable) << c.name;
        }
    }
}

TEST(HttpConnection, ControlBytesInTheTargetCannotAddRequestLines) {
    ScriptedServer server(respond(okPage));
    URL page(server.url("/dir/page.html"));
    // The link is resolved against the page, so "next" lands in /dir/. It carries a line break and
    // a tab, then a blank and a DEL byte, which are the two kinds of characters treated
    // differently below.
    HttpConnection connection(URL(page, "next?a=1\r\nX-Injected: yes\tz\x7f"));
    connection.setReceiveTimeout(5);
    ASSERT_EQ(fetch(connection).result, 1);
    const std::string request = server.requests()[0];
    // Line breaks and tabs go from a link as browsers drop them; the blank
    // and the control byte left are encoded.
    EXPECT_EQ(request.substr(0, request.find("\r\n")),
              "GET /dir/next?a=1X-Injected:%20yesz%7F HTTP/1.0");
    EXPECT_EQ(request.find("X-Injected: yes"), std::string::npos);
    // Ordinary URL characters pass unchanged and an existing escape is not escaped again: "%41"
    // stays as it is and does not become "%2541".
    EXPECT_EQ(HttpConnection::encodeTarget("/a/b.html?x=1&y=%41~"), "/a/b.html?x=1&y=%41~");
}

// A proxy is given the whole URL in the request line, without the fragment. Port 80 is left out of
// both the URL and the Host header even where the link spells it, while 81 is kept in both.
TEST(HttpConnection, ProxyGetsTheFullUrlAndTheHostRule) {
    struct Case {
        const char* url;
        const char* requestLine;
        const char* host;
    };
    const std::vector<Case> cases = {
        {"http://site.example/a?q=1#r", "GET http://site.example/a?q=1 HTTP/1.0", "site.example"},
        {"http://site.example:80/a", "GET http://site.example/a HTTP/1.0", "site.example"},
        {"http://site.example:81/a", "GET http://site.example:81/a HTTP/1.0", "site.example:81"},
    };
    // One proxy serves all the cases, so the loop looks at the last request it recorded.
    ScriptedServer proxy(respond(okPage));
    const std::string proxyText = proxy.url("/");
    for (const Case& c : cases) {
        HttpConnection connection{URL(c.url)};
        connection.setReceiveTimeout(5);
        Outcome outcome = fetch(connection, proxyText, "");
        EXPECT_EQ(outcome.result, 1) << outcome.error;
        ASSERT_FALSE(proxy.requests().empty());
        EXPECT_EQ(proxy.requests().back(),
                  std::string(c.requestLine) + "\r\n" + headerBlock(c.host));
    }
}

// The no-proxy text is a regular expression that may name the host alone or the host with its
// port. An empty pattern, or one that does not compile such as "(unbalanced", matches nothing, and
// the request goes through the proxy.
TEST(HttpConnection, NoProxyPatternChoosesTheDirectRoute) {
    ScriptedServer origin(respond(okPage));
    ScriptedServer proxy(respond(okPage));
    const std::string port = std::to_string(origin.port());
    struct Case {
        std::string noProxy;
        bool direct;
    };
    const std::vector<Case> cases = {
        {"127\\.0\\.0\\.1", true},    {"127\\.0\\..*", true},     {"127\\.0\\.0\\.1:" + port, true},
        {"127\\.0\\.0\\.1:1", false}, {"other\\.example", false}, {"", false},
        {"(unbalanced", false},
    };
    for (const Case& c : cases) {
        // The origin is shared by the cases, so its count is noted beforehand: it must grow by one
        // on the direct route and stay the same on the proxy route.
        size_t before = origin.requests().size();
        HttpConnection connection(URL(origin.url("/page")));
        connection.setReceiveTimeout(5);
        Outcome outcome = fetch(connection, proxy.url("/"), c.noProxy);
        ASSERT_EQ(outcome.result, 1) << c.noProxy << ": " << outcome.error;
        if (c.direct) {
            ASSERT_EQ(origin.requests().size(), before + 1) << c.noProxy;
            EXPECT_EQ(origin.requestLines().back(), "GET /page HTTP/1.0");
        } else {
            ASSERT_EQ(origin.requests().size(), before) << c.noProxy;
            // The form of the request line confirms the route, since a proxy gets the full URL
            // where an origin gets just the path.
            EXPECT_EQ(proxy.requestLines().back(), "GET " + origin.url("/page") + " HTTP/1.0");
        }
    }
}

TEST(HttpConnection, NoProxyPatternWithPortMatchesTheDefaultPort) {
    // The pattern names port 80, which the URL leaves out: the connection goes
    // straight to 127.0.0.1:80, not to the proxy.
    ScriptedServer proxy(respond(okPage));
    HttpConnection connection(URL("http://127.0.0.1/x"));
    connection.setReceiveTimeout(2);
    // The outcome is ignored on purpose, as it depends on whether this machine has something
    // listening on port 80. What counts is that the proxy was not asked.
    fetch(connection, proxy.url("/"), "127\\.0\\.0\\.1:80");
    EXPECT_TRUE(proxy.requests().empty());

    HttpConnection viaProxy(URL("http://127.0.0.1/x"));
    viaProxy.setReceiveTimeout(5);
    // The pattern names port 81 while the URL means 80, so it does not match and the proxy
    // answers.
    EXPECT_EQ(fetch(viaProxy, proxy.url("/"), "127\\.0\\.0\\.1:81").result, 1);
    EXPECT_EQ(proxy.requestLines().back(), "GET http://127.0.0.1/x HTTP/1.0");
}

// Failures before any answer arrives. A refused connection may be retried, whether at the host or
// at the proxy, whereas a name that cannot be resolved, a bad URL or a scheme other than http or
// https may not.
TEST(HttpConnection, ConnectionFailures) {
    const std::string closed = std::to_string(closedPort());
    // The tail that both refusal messages share, with the platform's own error number in the
    // brackets.
    const std::string refused = "Connection refused (" + std::to_string(ECONNREFUSED) + ")";
    ScriptedServer origin(respond(okPage));
    struct Case {
        std::string url;
        std::string proxy;
        int result;
        std::string error;
        bool retryable;
    };
    // An unusable proxy text is not fatal by itself, because a direct connection is tried next.
    // With the closed port that fails too and the message blames the proxy text; with the running
    // origin the same text still gives "200: OK".
    const std::vector<Case> cases = {
        {"http://127.0.0.1:" + closed + "/", "", 0, "Could not connect: " + refused, true},
        {"http://nonexistent..invalid/", "", 0, "Could not find HTTP host nonexistent..invalid",
         false},
        {"http://site.example/", "http://nonexistent..invalid:81/", 0,
         "Gateway hostname nonexistent..invalid does not exist", false},
        {"http://site.example/", "http://127.0.0.1:" + closed + "/", 0,
         "Could not connect to gateway 127.0.0.1:" + closed + ": " + refused, true},
        {"http://127.0.0.1:" + closed + "/", "no proxy here", 0,
         "Proxy URL no proxy here is bad and could not connect directly", false},
        {origin.url("/"), "no proxy here", 1, "200: OK", true},
        {"not a url", "", 0, "Invalid URL", false},
        {"file:///tmp/x.html", "", 0, "URL is not http!", false},
        {"ftp://site.example/f", "", 0, "URL is not http!", false},
    };
    for (const Case& c : cases) {
        HttpConnection connection{URL(c.url)};
        connection.setReceiveTimeout(5);
        Outcome outcome = fetch(connection, c.proxy, "");
        EXPECT_EQ(outcome.result, c.result) << c.url << " via " << c.proxy;
        EXPECT_EQ(outcome.error, c.error) << c.url << " via " << c.proxy;
        // The retry flag is compared for failures alone, so its value in the row that succeeds
        // plays no part.
        if (c.result == 0) {
            EXPECT_EQ(outcome.retryable, c.retryable) << c.url;
        }
    }
}

// The accessors can be called before any retrieval. They report an empty body and type, an unknown
// length, a stream already at its end and no socket, without raising an error.
TEST(HttpConnection, NothingToReadBeforeRetrieve) {
    HttpConnection connection(URL("http://site.example/"));
    EXPECT_EQ(connection.readAll(), "");
    EXPECT_EQ(connection.getNetError(), "");
    EXPECT_FALSE(connection.hasNetError());
    EXPECT_EQ(connection.getStream().get(), std::char_traits<char>::eof());
    EXPECT_EQ(connection.getContentLength(), -1);
    EXPECT_EQ(connection.getContentType(), "");
    EXPECT_FALSE(connection.getSocketStream());
}

// https: the same exchange over TLS; the checks trust the test CA.
class HttpsConnection : public ::testing::Test {
  protected:
    // The policy is set through a free function, not on a connection, so it has to be in place
    // before a test connects. If the certificates could not be made, the fatal check stops SetUp
    // and the test body is not run.
    void SetUp() override {
        ASSERT_TRUE(tlstest::Certificates::get().ok());
        TlsPolicy policy;
        policy.trusted = tlstest::Certificates::get().ca();
        setTlsPolicy(policy);
    }
    // Puts the default policy back, so that trust in the test CA does not reach tests that run
    // afterwards.
    void TearDown() override { setTlsPolicy(TlsPolicy{}); }
};

TEST_F(HttpsConnection, RequestAndResponseAsOverHttp) {
    tlstest::TlsServer server("good", tlstest::respond(okPage));
    // The same certificate has to be accepted under the address and under the name, as the host is
    // checked in the form the URL gives it.
    for (const char* host : {"127.0.0.1", "localhost"}) {
        const std::string authority = std::string(host) + ":" + std::to_string(server.port());
        HttpConnection connection(URL("https://" + authority + "/a/b.html?x=1#frag"));
        connection.setReceiveTimeout(5);
        Outcome outcome = fetch(connection);
        ASSERT_EQ(outcome.result, 1) << outcome.error;
        EXPECT_EQ(outcome.error, "200: OK");
        EXPECT_EQ(server.requests().back(),
                  "GET /a/b.html?x=1 HTTP/1.0\r\n" + headerBlock(authority));
        EXPECT_EQ(connection.getContentType(), "text/html");
        EXPECT_EQ(connection.readAll(), "hello");
        EXPECT_FALSE(connection.hasNetError());
    }
}

// The handshake succeeds or fails by the certificate, and another try would meet the same one, so
// the failure is not to be retried. It counts as a network error and leaves no body to read.
TEST_F(HttpsConnection, CertificateFailureIsPermanent) {
    tlstest::TlsServer server("expired", tlstest::respond(okPage));
    HttpConnection connection(URL(server.url("/")));
    connection.setReceiveTimeout(5);
    Outcome outcome = fetch(connection);
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.error, "Certificate verify failed for 127.0.0.1: certificate has expired");
    EXPECT_FALSE(outcome.retryable);
    EXPECT_TRUE(connection.hasNetError());
    EXPECT_EQ(connection.readAll(), "");
}

TEST_F(HttpsConnection, RedirectsCrossTheSchemesBothWays) {
    // The two servers need each other's address. The TLS server is built first and sees this
    // variable by reference; it is filled in once the plain server exists and before the first
    // request.
    int plainPort = 0;
    tlstest::TlsServer secure("good", [&plainPort](tlstest::TlsPeer& peer) {
        peer.send("HTTP/1.0 302 Found\r\nLocation: http://127.0.0.1:" + std::to_string(plainPort) +
                  "/back\r\n\r\n");
    });
    ScriptedServer plain([&secure](Peer& peer) {
        if (peer.target() == "/start")
            peer.send("HTTP/1.0 301 Moved\r\nLocation: " + secure.url("/secure") + "\r\n\r\n");
        else
            peer.send(okPage);
    });
    plainPort = plain.port();
    HttpConnection connection(URL(plain.url("/start")));
    connection.setReceiveTimeout(5);
    Outcome outcome = fetch(connection);
    ASSERT_EQ(outcome.result, 1) << outcome.error;
    EXPECT_EQ(connection.getRedirectCount(), 2);
    EXPECT_EQ(connection.getURL().getString(), plain.url("/back"));
    EXPECT_EQ(connection.readAll(), "hello");
    // The path is /start on the plain server, /secure over TLS, then /back on the plain server
    // again. That makes two redirects and leaves two requests on the plain server and one on the
    // other.
    EXPECT_EQ(plain.requestLines(),
              (std::vector<std::string>{"GET /start HTTP/1.0", "GET /back HTTP/1.0"}));
    ASSERT_EQ(secure.requests().size(), 1u);
    // 22 is the length of the request line with its line break: 20 characters and two more.
    EXPECT_EQ(secure.requests()[0].substr(0, 22), "GET /secure HTTP/1.0\r\n");
}

// The proxy answers CONNECT and then is the TLS server itself: what matters
// is that TLS starts inside the tunnel and the request inside is direct.
TEST_F(HttpsConnection, ConnectTunnelThroughTheProxy) {
    // Filled by the proxy's handler while the test reads it, hence the mutex. Both are declared
    // before the proxy, so they outlive the handler that refers to them.
    std::vector<std::string> inner;
    std::mutex innerMutex;
    ScriptedServer proxy([&](Peer& peer) {
        // The host name in the CONNECT line picks the answer, so one proxy serves the good cases
        // and the refused one.
        if (peer.requestLine().find("refused") != std::string::npos) {
            peer.send("HTTP/1.0 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
            return;
        }
        peer.send("HTTP/1.0 200 Connection established\r\nProxy-agent: test\r\n\r\n");
        // Recorded before the answer, which the client may have at once.
        tlstest::serveTls(peer, "good", [&](tlstest::TlsPeer& tls) {
            {
                // The lock has a block of its own, so it is released before the answer goes out
                // and the client can carry on.
                std::lock_guard<std::mutex> lock(innerMutex);
                inner.push_back(tls.request());
            }
            tls.send(okPage);
        });
    });
    // CONNECT spells out the port even when it is the default 443. The Host header inside the
    // tunnel leaves 443 out but keeps 80, since 80 is not the default for https.
    struct Case {
        const char* url;
        const char* authority;  // of the CONNECT line
        const char* host;       // of the Host header inside
    } cases[] = {
        {"https://127.0.0.1/page?q=1", "127.0.0.1:443", "127.0.0.1"},
        {"https://127.0.0.1:80/page?q=1", "127.0.0.1:80", "127.0.0.1:80"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        HttpConnection connection{URL(c.url)};
        connection.setReceiveTimeout(5);
        Outcome outcome = fetch(connection, proxy.url("/"), "");
        ASSERT_EQ(outcome.result, 1) << outcome.error;
        EXPECT_EQ(connection.readAll(), "hello");
        // The headers of the proxy's answer to CONNECT belong to the tunnel and must not show
        // among those of the document.
        EXPECT_EQ(connection.getHeader("Proxy-agent"), "");
        // CONNECT carries just Host and User-Agent. The Accept headers are meant for the origin
        // and go inside the tunnel.
        EXPECT_EQ(proxy.requests().back(), "CONNECT " + std::string(c.authority) +
                                               " HTTP/1.0\r\nHost: " + c.authority +
                                               "\r\nUser-Agent: KX Webscanner\r\n\r\n");
        std::lock_guard<std::mutex> lock(innerMutex);
        ASSERT_FALSE(inner.empty());
        EXPECT_EQ(inner.back(), "GET /page?q=1 HTTP/1.0\r\n" + headerBlock(c.host));
    }

    HttpConnection refused{URL("https://refused.example/")};
    refused.setReceiveTimeout(5);
    Outcome outcome = fetch(refused, proxy.url("/"), "");
    EXPECT_EQ(outcome.result, 0);
    // The proxy's own status is quoted behind a prefix, so that its 403 is not mistaken for an
    // answer from the site.
    EXPECT_EQ(outcome.error, "Proxy CONNECT failed: 403: Forbidden");
    EXPECT_FALSE(outcome.retryable);
}

TEST_F(HttpsConnection, NoProxyPatternSendsHttpsDirect) {
    tlstest::TlsServer origin("good", tlstest::respond(okPage));
    // This proxy refuses whatever it is asked, so a retrieval that took the wrong route would fail
    // as well as leave a request here.
    ScriptedServer proxy(respond("HTTP/1.0 403 Forbidden\r\n\r\n"));
    HttpConnection connection(URL(origin.url("/page")));
    connection.setReceiveTimeout(5);
    Outcome outcome =
        fetch(connection, proxy.url("/"), "127\\.0\\.0\\.1:" + std::to_string(origin.port()));
    ASSERT_EQ(outcome.result, 1) << outcome.error;
    EXPECT_TRUE(proxy.requests().empty());
    ASSERT_EQ(origin.requests().size(), 1u);
}

// The scheme is matched without regard to case, and http and https are served by the same class.
TEST(HttpConnection, FactoryMakesHttpConnectionsForAnyCase) {
    for (const char* text : {"http://site.example/", "HTTP://site.example/",
                             "https://site.example/", "HttpS://site.example/"}) {
        SharedRef<WebConnection> connection = URL(text).createConnection();
        ASSERT_TRUE(connection) << text;
        // The factory returns the base type; the cast gives null if another kind of connection was
        // made.
        EXPECT_NE(dynamic_cast<HttpConnection*>(connection.get()), nullptr);
        EXPECT_EQ(connection->isNetwork(), 1);
    }
}

}  // namespace

namespace {

// Sends the bytes one at a time, a pause apart, while the client listens.
ScriptedServer::Handler drip(std::string head, std::string slow) {
    // The strings are captured by copy because the handler runs after this call has returned. It
    // stops as soon as a send fails, which is how it ends once the client has hung up.
    return [head, slow](Peer& peer) {
        if (!peer.send(head)) return;
        for (char c : slow) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (!peer.send(std::string(1, c))) return;
        }
    };
}

// A document time-out of one second cuts the retrieval of url: before the
// headers (a failure that a retry would not mend) or in the body (read error).
void expectCutAfterOneSecond(const std::string& url, bool headersArrive, size_t fullBody) {
    // Braces are needed here: written with round brackets, "connection(URL(url))" would declare a
    // function taking a parameter named url.
    HttpConnection connection{URL(url)};
    RetrievalLimits limits;
    limits.documentTimeout = 1;
    connection.setLimits(limits);
    // The clock covers the headers and the body together, since the deadline is for the whole
    // document and does not start afresh when the body begins.
    const auto start = std::chrono::steady_clock::now();
    Outcome outcome = fetch(connection);
    std::string body;
    if (outcome.result == 1) body = connection.readAll();
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Forty bytes at 100 ms each take about 4 s, so ending below 2.5 s proves the cut. The lower
    // bound catches a retrieval that gave up early, with a little room for timer differences.
    EXPECT_LT(took, 2.5);
    EXPECT_GE(took, 0.9);
    if (headersArrive) {
        // Once the headers are in, the retrieval has succeeded, and the cut shows up in
        // getReadError instead. About ten of the forty bytes can arrive in one second, so the body
        // must be short.
        EXPECT_EQ(outcome.result, 1) << outcome.error;
        EXPECT_EQ(connection.getReadError(), "Timed out after 1 s");
        EXPECT_LT(body.size(), fullBody);
    } else {
        EXPECT_EQ(outcome.result, 0);
        EXPECT_EQ(outcome.error, "Timed out after 1 s");
        EXPECT_FALSE(outcome.retryable) << "another try would take as long";
    }
}

}  // namespace

// A server that drips bytes keeps each single wait short, so a limit on one receive would not stop
// it; a deadline for the whole document does. In the "headers drip" case the header line does not
// end in time, so it counts as failing before the headers.
TEST(HttpConnection, TheDocumentTimeoutEndsSlowAndSilentServers) {
    struct Case {
        const char* what;
        ScriptedServer::Handler handler;
        bool headersArrive;
    };
    // At one byte every 100 ms this lasts about 4 s, four times the deadline.
    const std::string slow(40, 'x');
    Case cases[] = {
        {"silent", [](Peer& peer) { peer.holdUntilClosed(5000); }, false},
        {"headers drip", drip("HTTP/1.0 200 OK\r\nX-Slow: ", slow), false},
        {"body drip", drip("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n", slow), true},
        {"body drip with a length", drip("HTTP/1.0 200 OK\r\nContent-Length: 100000\r\n\r\n", slow),
         true},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedServer server(c.handler);
        expectCutAfterOneSecond(server.url("/"), c.headersArrive, slow.size());
    }
}

// The counterpart to the cut bodies: with a deadline set but not reached, the body is whole and
// the read error stays empty.
TEST(HttpConnection, AWholeBodyInTimeHasNoReadError) {
    ScriptedServer server(respond(okPage));
    HttpConnection connection(URL(server.url("/")));
    RetrievalLimits limits;
    limits.documentTimeout = 5;
    connection.setLimits(limits);
    ASSERT_EQ(fetch(connection).result, 1);
    EXPECT_EQ(connection.readAll(), "hello");
    EXPECT_EQ(connection.getReadError(), "");
}

TEST(HttpConnection, AHostThatDoesNotResolveKeepsItsMessage) {
    // An empty label: refused without asking any name server.
    HttpConnection connection(URL("http://nonexistent..invalid/"));
    Outcome outcome = fetch(connection);
    EXPECT_EQ(outcome.error, "Could not find HTTP host nonexistent..invalid");
    EXPECT_FALSE(outcome.retryable);
}

namespace {

// The document's deadline holds for the TLS handshake and the TLS body alike.
TEST_F(HttpsConnection, TheDocumentTimeoutEndsTheHandshakeAndTheBody) {
    // It accepts the connection and stays silent, so the client's TLS handshake gets no reply and
    // the deadline has to end it there.
    ScriptedServer silent([](Peer& peer) { peer.holdUntilClosed(5000); }, 30, false);
    tlstest::TlsServer dripping("good", [](tlstest::TlsPeer& peer) {
        if (!peer.send("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n")) return;
        // Forty bytes, one every 100 ms, as in the plain test. The count is the full body size
        // passed to the check below.
        for (int i = 0; i < 40; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (!peer.send("x")) return;
        }
    });
    const std::string silentUrl = "https://127.0.0.1:" + std::to_string(silent.port()) + "/";
    {
        SCOPED_TRACE("silent in the handshake");
        // No headers arrive in this case, so the body size given here is not looked at.
        expectCutAfterOneSecond(silentUrl, false, 40);
    }
    {
        SCOPED_TRACE("body drip");
        expectCutAfterOneSecond(dripping.url("/"), true, 40);
    }
}

}  // namespace

namespace {

// A proxy for the tests below: CONNECT to an authority holding "refused" is
// answered 403, any other opens a tunnel to a TLS server that gives answer;
// a GET is answered okPage.
ScriptedServer::Handler proxyServing(std::string answer) {
    // The answer is copied into the handler, which outlives this call. It is sent inside the
    // tunnel, while the CONNECT reply in front of it is fixed.
    return [answer](Peer& peer) {
        if (!peer.requestLine().starts_with("CONNECT ")) {
            peer.send(okPage);
            return;
        }
        // Tested before the tunnel is opened, so a refused client gets no TLS at all.
        if (peer.requestLine().find("refused") != std::string::npos) {
            peer.send("HTTP/1.0 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
            return;
        }
        peer.send("HTTP/1.0 200 Connection established\r\n\r\n");
        tlstest::serveTls(peer, "good", [&](tlstest::TlsPeer& tls) { tls.send(answer); });
    };
}

// The connection's trace lines of one retrieval, each from its message on.
std::vector<std::string> tracedRetrieval(HttpConnection& connection, const std::string& proxy) {
    // Trace settings are global, so they are cleared before the run and again after it; otherwise
    // they would carry over to later tests. The capture has to begin before the retrieval, which
    // writes its lines as it goes.
    trace::reset();
    trace::setLevels("httpconn", "weblib", "l");
    trace::setOutputs(trace::Stderr);
    ::testing::internal::CaptureStderr();
    // The result is not needed, as some of the traced retrievals are meant to fail.
    connection.retrieve(proxy, "");
    std::istringstream out(::testing::internal::GetCapturedStderr());
    trace::reset();
    std::vector<std::string> lines;
    for (std::string line; std::getline(out, line);) {
        // Drops whatever the trace prints in front of the message and skips lines that hold none
        // of these starts. A message with a new opening has to be added here, or the comparison
        // will not see it. The break keeps a line from being taken twice.
        for (const char* start : {"Retrieving", "HTTP ", "Could not", "Proxy "})
            if (const size_t at = line.find(start); at != std::string::npos) {
                lines.push_back(line.substr(at));
                break;
            }
    }
    return lines;
}

// The trace of one default request: a line for each header in the order of headerBlock, then a
// line for the blank one that ends it.
std::vector<std::string> sending(const std::string& requestLine, const std::string& host) {
    return {"HTTP sending '" + requestLine + "'",
            "HTTP sending 'Host: " + host + "'",
            "HTTP sending 'User-Agent: KX Webscanner'",
            "HTTP sending 'Accept: */*'",
            "HTTP sending 'Accept-Language: en'",
            "HTTP sending 'Accept-Encoding: gzip, deflate, br'",
            "HTTP sending header-end"};
}

// Strings the parts together in order, so that a case can mix single lines with the shared lists.
std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

}  // namespace

// Every retrieval is an exchange now, with a pool or without, through a
// tunnel or not: its trace still tells what went out when it went out, and
// what came back, line by line.
TEST_F(HttpsConnection, TheTraceFollowsTheRequestAsItGoesOut) {
    ScriptedServer origin(respond(okPage));
    ScriptedServer proxy(proxyServing(okPage));
    const std::string host = "127.0.0.1:" + std::to_string(origin.port());
    // This "refused" is a closed port, where the connection itself fails. The host refused.example
    // further down is a different case, in which the proxy answers 403.
    const std::string refused = "127.0.0.1:" + std::to_string(closedPort());
    // The status line and the two headers of okPage, as they come back. The body is not traced.
    const std::vector<std::string> received = {
        "HTTP receiving 'HTTP/1.0 200 OK'", "HTTP receiving 'Content-Type: text/html; charset=x'",
        "HTTP receiving 'Content-Length: 5'"};
    const std::vector<std::string> connect = {
        "HTTP sending 'CONNECT 127.0.0.1:443 HTTP/1.0'",
        "HTTP sending 'Host: 127.0.0.1:443'", "HTTP sending 'User-Agent: KX Webscanner'",
        "HTTP sending header-end"};
    const std::string notConnected =
        "Could not connect: Connection refused (" + std::to_string(ECONNREFUSED) + ")";
    // The order of the lines is part of what is checked. For a tunnel, the CONNECT request and its
    // answer come before the first line of the inner request; when the proxy refuses, no inner
    // request appears at all.
    const struct {
        const char* name;
        std::string url;
        bool viaProxy;
        bool pooled;
        std::vector<std::string> lines;
    } cases[] = {
        {"direct", origin.url("/t"), false, false,
         joined({{"Retrieving URL '" + origin.url("/t") + "'"}, sending("GET /t HTTP/1.0", host),
                 received})},
        {"direct, pooled", origin.url("/t"), false, true,
         joined({{"Retrieving URL '" + origin.url("/t") + "'"}, sending("GET /t HTTP/1.0", host),
                 received})},
        // Without a pool the request never went out; with one it was made
        // before the exchange, as before.
        {"refused", "http://" + refused + "/", false, false,
         {"Retrieving URL 'http://" + refused + "/'", notConnected}},
        {"refused, pooled", "http://" + refused + "/", false, true,
         joined({{"Retrieving URL 'http://" + refused + "/'"}, sending("GET / HTTP/1.0", refused),
                 {notConnected}})},
        {"tunnel", "https://127.0.0.1/t", true, false,
         joined({{"Retrieving URL 'https://127.0.0.1/t' (proxy)"}, connect,
                 {"HTTP receiving 'HTTP/1.0 200 Connection established'"},
                 sending("GET /t HTTP/1.0", "127.0.0.1"), received})},
        {"tunnel, pooled", "https://127.0.0.1/t", true, true,
         joined({{"Retrieving URL 'https://127.0.0.1/t' (proxy)"}, connect,
                 {"HTTP receiving 'HTTP/1.0 200 Connection established'"},
                 sending("GET /t HTTP/1.0", "127.0.0.1"), received})},
        {"tunnel refused", "https://refused.example/t", true, true,
         {"Retrieving URL 'https://refused.example/t' (proxy)",
          "HTTP sending 'CONNECT refused.example:443 HTTP/1.0'",
          "HTTP sending 'Host: refused.example:443'", "HTTP sending 'User-Agent: KX Webscanner'",
          "HTTP sending header-end", "HTTP receiving 'HTTP/1.0 403 Forbidden'",
          "HTTP receiving 'Content-Length: 0'", "Proxy CONNECT failed: 403: Forbidden"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new pool for each case, so that no connection is carried over and changes the trace.
        // It is declared before the connection, whose limits hold a pointer to it.
        ConnectionPool pool(false, 1);
        HttpConnection connection{URL(c.url)};
        RetrievalLimits limits;
        limits.documentTimeout = 10;
        if (c.pooled) limits.pool = &pool;
        connection.setLimits(limits);
        connection.setReceiveTimeout(5);
        // An empty proxy text means the direct route, as in fetch.
        EXPECT_EQ(tracedRetrieval(connection, c.viaProxy ? proxy.url("/") : std::string()),
                  c.lines);
    }
}

// An https request through a proxy is an exchange like any other: it can run
// on a thread of the caller's, and a crawl's limits hold for it.
TEST_F(HttpsConnection, ATunnelIsAnExchangeTheGateCounts) {
    // The exchange is started, run on another thread, and then finished by the ordinary retrieval
    // on this one.
    ScriptedServer proxy(proxyServing(okPage));
    ConnectionPool pool(false, 1);
    pool.gate = std::make_shared<RequestGate>(1, 1);
    HttpConnection connection{URL("https://127.0.0.1/page")};
    RetrievalLimits limits;
    limits.documentTimeout = 10;
    limits.pool = &pool;
    connection.setLimits(limits);
    connection.setReceiveTimeout(5);
    ExchangeSplit* split = connection.exchangeSplit();
    ASSERT_NE(split, nullptr);
    // Given the same proxy as the retrieval below, so that both describe the same route through
    // the tunnel.
    HttpExchange* exchange = split->startExchange(proxy.url("/"), "");
    ASSERT_NE(exchange, nullptr);
    // Counted as the origin's, not the proxy's.
    EXPECT_EQ(exchange->poolKey, "https://127.0.0.1:443");
    // The join comes before anything else looks at the exchange, so the two threads do not touch
    // it at the same time.
    std::thread([exchange] { runExchange(*exchange); }).join();
    // A peak of 1 shows that the tunnel passed through the gate; an exchange that went around it
    // would leave no trace there.
    EXPECT_EQ(pool.gate->peak(), 1);
    ASSERT_EQ(fetch(connection, proxy.url("/")).result, 1) << connection.getError();
    EXPECT_EQ(connection.readAll(), "hello");
}

// HTTP/1.1 through a tunnel (a crawl with keep-alive): the answer is framed
// as any other, its chunks read as chunks.
TEST_F(HttpsConnection, AChunkedAnswerThroughATunnelIsItsDocument) {
    // The chunks are 3 bytes "hel", 2 bytes "lo" and the closing 0, which together make "hello".
    ScriptedServer proxy(proxyServing(
        "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nTransfer-Encoding: chunked\r\n\r\n"
        "3\r\nhel\r\n2\r\nlo\r\n0\r\n\r\n"));
    ConnectionPool pool(true, 2);
    HttpConnection connection{URL("https://127.0.0.1/page")};
    RetrievalLimits limits;
    limits.documentTimeout = 10;
    limits.pool = &pool;
    connection.setLimits(limits);
    connection.setReceiveTimeout(5);
    // Asking as HTTP/1.1 is what has the chunks decoded. With an HTTP/1.0 request the size lines
    // stay in the body, as the test of a length beside a transfer coding shows.
    connection.setVersion("1.1");
    ASSERT_EQ(fetch(connection, proxy.url("/")).result, 1) << connection.getError();
    EXPECT_EQ(connection.readAll(), "hello");
    // A tunnel serves one request: the next opens its own.
    EXPECT_EQ(pool.idleCount(), 0u);
}

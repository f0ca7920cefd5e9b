// Kept-alive HTTP/1.1 connections: how bodies are framed, when a connection
// serves the next request and when it does not.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/tlssockbuf.h"
#include "tests/common/testserver.h"
#include "tests/common/tlstestserver.h"
#include "http/httpconn.h"
#include "http/httpexchange.h"

namespace {

using testserver::Peer;
using testserver::ScriptedServer;

// What one answer does: bytes sent in pieces (a pause between them), then
// whether the server closes the connection.
struct Answer {
    // Each piece goes out in a send of its own with a 5 ms pause after it, so a boundary placed
    // inside a header, a chunk size or a CRLF tends to reach the client as two reads.
    std::vector<std::string> pieces;
    bool closeAfter = false;
    // The request is still recorded and uses up its place in the script, so a client that asks
    // again gets the answer after this one.
    bool closeInsteadOfAnswering = false;
};

// Serves answers[i] for the i-th request over all connections and records the
// connection each request came on.
class AnsweringServer {
  public:
    explicit AnsweringServer(std::vector<Answer> answers)
        : answers(std::move(answers)), server([this](Peer& peer) { serve(peer); }, 20, false) {}

    std::string url(const std::string& path) const { return server.url(path); }
    // Returns a copy made under the lock, since serve() may still be appending when a test asks.
    std::vector<int> connectionsOfRequests() {
        std::lock_guard<std::mutex> lock(mutex);
        return seen;
    }

  private:
    // A request head, or false when the client closed or stayed silent.
    static bool readRequest(int fd, std::string& pending) {
        // pending outlives the call: bytes received past one head stay in it and count toward the
        // next request on the same connection.
        char chunk[4096];
        // The three seconds cover the whole head, not each read; polling in slices of 100 ms lets
        // the loop look at the clock even when nothing arrives.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (pending.find("\r\n\r\n") == std::string::npos) {
            pollfd p{fd, POLLIN, 0};
            if (std::chrono::steady_clock::now() > until || ::poll(&p, 1, 100) < 0) return false;
            // Nothing happened within the slice, which is no failure; go round and check the
            // deadline again.
            if (p.revents == 0) continue;
            ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
            if (n <= 0) return false;
            pending.append(chunk, static_cast<size_t>(n));
        }
        // Cuts through the blank line and no further: from "GET /a HTTP/1.1\r\n\r\nGET" the
        // trailing "GET" remains as the start of the next head.
        pending.erase(0, pending.find("\r\n\r\n") + 4);
        return true;
    }

    // Runs once per connection and loops over its requests. Returning is how the script closes the
    // connection: when the client has gone or is silent, when the answers run out, or when an
    // answer says so.
    void serve(Peer& peer) {
        const int connection = connections++;
        std::string pending;
        while (readRequest(peer.fd(), pending)) {
            size_t index;
            {
                // Taking the index and recording the connection are one step under the lock, so no
                // two requests get the same answer and seen[i] belongs to answers[i].
                std::lock_guard<std::mutex> lock(mutex);
                index = seen.size();
                seen.push_back(connection);
            }
            // A request beyond the script is closed unanswered but already stands in seen, so an
            // unexpected extra request shows up in the connection list a test compares.
            if (index >= answers.size()) return;
            const Answer& answer = answers[index];
            if (answer.closeInsteadOfAnswering) return;
            for (const std::string& piece : answer.pieces) {
                // A failed send means the client has closed; the pieces left over are dropped and
                // not counted.
                if (!peer.send(piece)) return;
                ++piecesSent;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            if (answer.closeAfter) return;
        }
    }

  public:
    std::atomic<int> piecesSent{0};  // until the client closed

  private:
    std::vector<Answer> answers;
    std::mutex mutex;
    std::vector<int> seen;
    int connections = 0;
    // Declared last on purpose: members are built in order of declaration and destroyed in
    // reverse, so the answers, the mutex and the records exist before the server can call serve()
    // and outlive it.
    ScriptedServer server;
};

// The body differs from every first answer's, so reading "second" proves that the second request
// got its own answer and not leftovers of the first.
const std::string kSecond =
    "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 6\r\n\r\nsecond";

// Copied out of the HttpConnection before it is destroyed at the end of fetch(), so tests can look
// at the pool after the connection has been given back or closed.
struct Fetched {
    int result = 0;
    std::string body;
    int length = 0;
    std::string readError;
    std::string error;
    bool retryable = false;
};

// Every call builds a new HttpConnection; the pool is the only thing two calls share, so a second
// request on the same connection must have got it from there.
Fetched fetch(ConnectionPool& pool, const std::string& url, bool keepAlive = true) {
    HttpConnection connection{URL(url)};
    RetrievalLimits limits;
    limits.pool = &pool;
    limits.documentTimeout = 10;
    connection.setLimits(limits);
    if (keepAlive) connection.setVersion("1.1");
    Fetched f;
    f.result = connection.retrieve("", "");
    f.length = connection.getContentLength();
    // The body has to be read before the read error is asked for: broken chunks or trailers come
    // to light only while reading, after retrieve() has already returned 1.
    if (f.result == 1) f.body = connection.readAll();
    f.readError = connection.getReadError();
    f.error = connection.getError();
    f.retryable = connection.isRetryable();
    return f;
}

// Each case sends one answer and then asks for a second page. In the chunked case "5;name=value"
// frames "hello" and "7" frames ", world", twelve bytes in all, although the size line, the data
// and the CRLFs are torn across pieces. Where the connection's end is the frame, nothing can
// follow on it, so the second page needs a new one.
TEST(KeepAlive, FramingDecidesWhetherTheConnectionServesAgain) {
    const struct {
        const char* name;
        Answer first;
        std::string body;
        // What getContentLength() is to report: -1 when chunks or the connection's end frame the
        // body, even if the head also carried a Content-Length, as in the case that sends 3 beside
        // chunks.
        int length;
        bool reused;
    } cases[] = {
        {"content length",
         {{"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 5\r\n\r\nhel", "lo"}},
         "hello",
         5,
         true},
        {"chunks with extensions and a trailer, split across reads",
         {{"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nTransfer-Encoding: chunked\r\n\r\n5;n",
           "ame=value\r\nhel", "lo\r\n7\r", "\n, world\r\n0\r\nX-Trailer: a\r\n", "\r\n"}},
         "hello, world",
         -1,
         true},
        {"neither: the end of the connection ends the body",
         {{"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\nuntil ", "the end"}, true},
         "until the end",
         -1,
         false},
        {"Connection: close",
         {{"HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nok"}, true},
         "ok",
         2,
         false},
        {"an HTTP/1.0 answer",
         {{"HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok"}, true},
         "ok",
         2,
         false},
        {"100 Continue, then the answer",
         {{"HTTP/1.1 100 Continue\r\n\r\n",
           "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 5\r\n\r\nhello"}},
         "hello",
         5,
         true},
        {"103 Early Hints with a length of its own, then the answer",
         {{"HTTP/1.1 103 Early Hints\r\nLink: </a.css>; rel=preload\r\nContent-Length: 9\r\n\r\n"
           "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 5\r\n\r\nhello"}},
         "hello",
         5,
         true},
        {"a 304 whose length is the page's",
         {{"HTTP/1.1 304 Not Modified\r\nContent-Length: 4\r\n\r\n"}},
         "",
         4,
         true},
        {"chunks and a length: the chunks frame the body, the connection serves no more",
         {{"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 3\r\n"
           "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n7\r\n, world\r\n0\r\n\r\n"}},
         "hello, world",
         -1,
         false},
        {"a coding after chunked: the end of the connection ends the body",
         {{"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nTransfer-Encoding: chunked, x\r\n"
           "\r\nraw ",
           "bytes"},
          true},
         "raw bytes",
         -1,
         false},
        {"trailers of many lines, each as long as a header may be",
         {{"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nTransfer-Encoding: chunked\r\n\r\n"
           "2\r\nok\r\n0\r\n" +
           [] {
               std::string trailers;
               // One line short of the limit; the X-Long line added below makes exactly
               // maxHeaderLines trailers.
               for (int i = 0; i < HttpConnection::maxHeaderLines - 1; ++i)
                   trailers += "X-T: t\r\n";
               // "X-Long: " is 8 characters, so with maxHeaderLine - 8 letters the line is exactly
               // maxHeaderLine long without its CRLF: the longest still accepted.
               return trailers + "X-Long: " + std::string(HttpConnection::maxHeaderLine - 8, 'a') +
                      "\r\n\r\n";
           }()}},
         "ok",
         -1,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AnsweringServer server({c.first, Answer{{kSecond}}});
        ConnectionPool pool(true, 4);
        Fetched first = fetch(pool, server.url("/a.html"));
        // Only the 304 has an empty body here. It yields 0, and its Content-Length of 4 must not
        // make the client wait for four bytes that never come.
        EXPECT_EQ(first.result, c.body.empty() ? 0 : 1);
        EXPECT_EQ(first.body, c.body);
        EXPECT_EQ(first.length, c.length);
        EXPECT_EQ(first.readError, "");
        // Checked before the second fetch, which would itself take the idle connection or add
        // another.
        EXPECT_EQ(pool.idleCount(), c.reused ? 1u : 0u);
        Fetched second = fetch(pool, server.url("/b.html"));
        EXPECT_EQ(second.result, 1);
        EXPECT_EQ(second.body, "second");
        EXPECT_EQ(server.connectionsOfRequests(), (std::vector<int>{0, c.reused ? 0 : 1}));
    }
}

// The server offers to keep both connections open, so a second connection can only come from the
// client's side: the pool is made with false and HTTP/1.1 is not asked for.
TEST(KeepAlive, WithoutKeepAliveEveryDocumentHasItsOwnConnection) {
    const std::string page = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    AnsweringServer server({Answer{{page}}, Answer{{page}}});
    ConnectionPool pool(false, 4);
    EXPECT_EQ(fetch(pool, server.url("/a"), false).body, "ok");
    EXPECT_EQ(fetch(pool, server.url("/b"), false).body, "ok");
    EXPECT_EQ(server.connectionsOfRequests(), (std::vector<int>{0, 1}));
}

TEST(KeepAlive, AConnectionTheServerDroppedIsReplacedOnce) {
    const std::string page = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    // Closed while idle after the first answer; and one that takes the next
    // request, then closes without an answer.
    for (bool answersFirst : {false, true}) {
        SCOPED_TRACE(answersFirst ? "closed after taking the request" : "closed while idle");
        Answer dropped;
        dropped.closeInsteadOfAnswering = true;
        // The scripts are {page and close, second} for the idle case and {page, drop, second} for
        // the other. Two fetches thus make two requests in the first and three in the second, the
        // dropped one included.
        std::vector<Answer> answers = {Answer{{page}, !answersFirst}};
        if (answersFirst) answers.push_back(dropped);
        answers.push_back(Answer{{kSecond}});
        AnsweringServer server(answers);
        ConnectionPool pool(true, 4);
        EXPECT_EQ(fetch(pool, server.url("/a")).body, "ok");
        // Gives the server's close time to arrive, so that the idle connection is already dead
        // when the second fetch picks it up.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        Fetched second = fetch(pool, server.url("/b"));
        EXPECT_EQ(second.result, 1);
        EXPECT_EQ(second.body, "second");
        // The dropped request came on the kept connection 0 and its repeat on a new connection 1.
        // The caller sees only the success.
        if (answersFirst)
            EXPECT_EQ(server.connectionsOfRequests(), (std::vector<int>{0, 0, 1}));
        else
            EXPECT_EQ(server.connectionsOfRequests(), (std::vector<int>{0, 1}));
    }
}

TEST(KeepAlive, MalformedChunkSizeIsAReadErrorNotAHang) {
    // Not hexadecimal, empty, nine hex digits (0x123456789 is 4886718345, more than 32 bits hold),
    // and a second number after a space. A parser that stopped at the space would take "5 5" for 5
    // and return "hello".
    for (const char* size : {"zz", "", "123456789", "5 5"}) {
        SCOPED_TRACE(size);
        AnsweringServer server({Answer{{std::string("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n"
                                                    "Transfer-Encoding: chunked\r\n\r\n") +
                                        size + "\r\nhello\r\n0\r\n\r\n"}}});
        ConnectionPool pool(true, 4);
        const auto start = std::chrono::steady_clock::now();
        Fetched f = fetch(pool, server.url("/a"));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        // The head was sound, so the retrieval succeeds; the error belongs to the body and appears
        // when that is read.
        EXPECT_EQ(f.result, 1);
        EXPECT_EQ(f.body, "");
        EXPECT_EQ(f.readError, "Malformed chunked body");
        // With the chunk size unknown, the start of a next answer cannot be found in the stream,
        // so the connection must not go back to the pool.
        EXPECT_EQ(pool.idleCount(), 0u);
    }
}

// A status that is not three digits frames nothing: the answer is malformed
// and its connection closed, so that whatever the server sends after it is
// never read as the answer to the next request.
TEST(KeepAlive, AMalformedStatusClosesTheConnection) {
    const std::string late =
        "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 4\r\n\r\nlate";
    // The first two are 2^32 + 204 and 2^32 + 200: cut to 32 bits they would pass for 204 and 200.
    // The others have too many digits or too few, a sign, or no digits at all.
    for (const char* code : {"4294967500", "4294967496", "2000", "20", "-1", "+20", "", "abc"}) {
        SCOPED_TRACE(code);
        // For the empty code this gives "HTTP/1.1  OK" with two spaces; the error message has to
        // quote the line just as it came.
        const std::string line = std::string("HTTP/1.1 ") + code + " OK";
        AnsweringServer server(
            {Answer{{line + "\r\nContent-Length: 0\r\n\r\n", late}}, Answer{{kSecond}}});
        ConnectionPool pool(true, 4);
        // The late answer follows the malformed head as a second piece. Were this connection kept,
        // the next fetch could read "late" as its own page.
        Fetched first = fetch(pool, server.url("/a.html"));
        EXPECT_EQ(first.result, 0);
        EXPECT_EQ(first.error, "Malformed status line: " + line);
        EXPECT_FALSE(first.retryable);
        EXPECT_EQ(pool.idleCount(), 0u);
        Fetched second = fetch(pool, server.url("/b.html"));
        EXPECT_EQ(second.result, 1);
        EXPECT_EQ(second.body, "second");
        EXPECT_EQ(server.connectionsOfRequests(), (std::vector<int>{0, 1}));
    }
}

// A chunked body ends with its last chunk and its trailers, which are bounded
// as the head's lines are; anything short of that is a body cut short.
TEST(KeepAlive, AChunkedBodyEndsWithItsLastChunk) {
    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nTransfer-Encoding: chunked\r\n\r\n";
    const struct {
        const char* name;
        std::string rest;
        const char* readError;
    } cases[] = {
        {"no last chunk", "5\r\nhello\r\n", "Chunked body ended before its last chunk"},
        {"cut in a chunk", "5\r\nhel", "Chunked body ended before its last chunk"},
        {"cut after a chunk's data", "5\r\nhello", "Chunked body ended before its last chunk"},
        {"cut in the trailers", "5\r\nhello\r\n0\r\nX-T: t\r\n",
         "Chunked body ended before its last chunk"},
        {"a trailer line too long",
         "5\r\nhello\r\n0\r\nX-Long: " + std::string(HttpConnection::maxHeaderLine, 'a') +
             "\r\n\r\n",
         "Response trailer line too long"},
        {"too many trailer lines",
         [] {
             std::string rest = "5\r\nhello\r\n0\r\n";
             // Runs one past the limit, so maxHeaderLines + 1 trailers are sent; the framing test
             // above shows that exactly maxHeaderLines are accepted.
             for (int i = 0; i <= HttpConnection::maxHeaderLines; ++i) rest += "X-T: t\r\n";
             return rest + "\r\n";
         }(),
         "Too many response trailers"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The server closes after the answer, so the cut bodies meet the end of the stream and not
        // a wait for more bytes.
        AnsweringServer server({Answer{{head + c.rest}, true}});
        ConnectionPool pool(true, 4);
        Fetched f = fetch(pool, server.url("/a"));
        // All six answers share a complete head, so each retrieval succeeds and the fault is told
        // only through the read error.
        EXPECT_EQ(f.result, 1);
        EXPECT_EQ(f.readError, c.readError);
        EXPECT_EQ(pool.idleCount(), 0u);
    }
}

// A head is bounded by its lines, not by a size of its own: one of 2.4 MB
// within those bounds is framed as any other, and its connection serves on.
TEST(KeepAlive, ALargeHeadWithinTheBoundsIsFramed) {
    std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 5\r\n";
    // Each line is 7 + 60000 + 2 bytes, so the forty add 2,400,360 bytes to the head while staying
    // few in number.
    for (int i = 0; i < 40; ++i) head += "X-Big: " + std::string(60000, 'a') + "\r\n";
    AnsweringServer server({Answer{{head + "\r\nhello"}}, Answer{{kSecond}}});
    ConnectionPool pool(true, 4);
    const Fetched first = fetch(pool, server.url("/a"));
    EXPECT_EQ(first.result, 1) << first.error;
    EXPECT_EQ(first.body, "hello");
    EXPECT_EQ(pool.idleCount(), 1u);
    EXPECT_EQ(fetch(pool, server.url("/b")).body, "second");
    EXPECT_EQ(server.connectionsOfRequests(), (std::vector<int>{0, 0}));
}

// The head work on an answer reads (the page read ahead) is the final one.
TEST(KeepAlive, TheAnswerHeadIsTheFinalOne) {
    const std::string page =
        "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 5\r\n\r\n";
    // Its type differs from the page's, so a parser that kept the first Content-Type it met would
    // report text/css.
    const std::string interim = "HTTP/1.1 103 Early Hints\r\nContent-Type: text/css\r\n\r\n";
    const std::string both =
        "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::string overflow = "HTTP/1.1 4294967500 OK\r\nContent-Length: 5\r\n\r\n";
    const struct {
        const char* name;
        std::string bytes;
        // Bytes up to where the body starts, with any interim heads before it counted in; 0 when
        // no final head was found.
        std::size_t size;
        int status;
        int length;
        const char* type;
    } cases[] = {
        {"a page", page + "hello", page.size(), 200, 5, "text/html"},
        {"interim answers first", interim + interim + page + "hello",
         2 * interim.size() + page.size(), 200, 5, "text/html"},
        {"a length beside chunks", both, both.size(), 200, -1, ""},
        // Nothing after such a status line is read: the answer has no frame.
        {"a status beyond three digits", overflow, 0, 0, -1, ""},
        {"only interim answers", interim, 0, 0, -1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const AnswerHead head = readAnswerHead(c.bytes);
        EXPECT_EQ(head.size, c.size);
        EXPECT_EQ(head.status, c.status);
        EXPECT_EQ(head.contentLength, c.length);
        EXPECT_EQ(head.contentType, c.type);
    }
}

// A connect that fails while other exchanges with the host run is this
// crawl's crowding of the host, not the document's failure.
TEST(KeepAlive, AConnectFailedBesideOthersIsCrowding) {
    for (int others : {0, 1}) {
        SCOPED_TRACE(others ? "beside another exchange" : "alone");
        {
            // Refused: nothing listens.
            int port = 0;
            {
                // Started only to be given a free port; it is destroyed at the end of this block,
                // so connecting to that port is then refused.
                ScriptedServer gone([](Peer&) {}, 1);
                port = gone.port();
            }
            HttpExchange x;
            x.address = InetAddress("127.0.0.1", port);
            x.request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
            x.load = std::make_shared<HostLoad>();
            // The counters are set by hand to stand for another exchange with the host. None
            // really runs, so the outcome does not hang on timing.
            x.load->running = others;
            x.load->connected = others;
            x.deadline = netwait::after(10);
            runExchange(x);
            EXPECT_EQ(x.connectError, ECONNREFUSED);
            EXPECT_EQ(x.crowded, others > 0);
            // Reports the connections the others had open and leaves out this exchange, whose
            // connect failed.
            EXPECT_EQ(x.openOthers, others);
            EXPECT_EQ(x.load->running, others);  // this one no longer counted
        }
        // With others at 0 and 1 this makes four combinations, and only the reset beside another
        // exchange counts as crowding.
        for (bool reset : {true, false}) {
            // Taken and reset unanswered: crowding; closed unanswered: the
            // server's answer to that request.
            SCOPED_TRACE(reset ? "reset" : "closed");
            ScriptedServer server([reset](Peer& peer) {
                if (!reset) return;
                // Lingering switched on with a time of zero makes the close send a reset; without
                // it the client would see an ordinary end of the connection.
                const linger abort{1, 0};
                ::setsockopt(peer.fd(), SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
            });
            HttpExchange x;
            const URL url(server.url("/"));
            x.address = InetAddress(url.getHost(), url.getPort());
            x.request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
            x.load = std::make_shared<HostLoad>();
            x.load->running = others;
            x.deadline = netwait::after(10);
            runExchange(x);
            // The connect itself succeeded; the reset or close came afterwards, so it is no
            // connect error.
            EXPECT_EQ(x.connectError, 0);
            EXPECT_EQ(x.bytes, "");
            EXPECT_EQ(x.crowded, reset && others > 0);
            // The exchange must take its own connection off the count again, even when it ended
            // without an answer.
            EXPECT_EQ(x.load->connected, 0);
        }
    }
}

TEST(KeepAlive, HttpsKeepsItsConnectionAndOneHandshake) {
    ASSERT_TRUE(tlstest::Certificates::get().ok());
    TlsPolicy policy;
    policy.trusted = tlstest::Certificates::get().ca();
    // The policy outlives this test's connections, so it is put back to the default at the end for
    // the tests that follow.
    setTlsPolicy(policy);
    std::atomic<int> requests{0};
    tlstest::TlsServer server("good", [&](tlstest::TlsPeer& peer) {
        // One call serves the whole connection: it answers the request at hand, reads the next,
        // and stops when that comes back empty, which happens once the client closes.
        while (!peer.request().empty()) {
            ++requests;
            peer.send(kSecond);
            peer.readNextRequest();
        }
    });
    ConnectionPool pool(true, 4);
    for (const char* path : {"/a", "/b", "/c"}) {
        Fetched f = fetch(pool, server.url(path));
        EXPECT_EQ(f.result, 1);
        EXPECT_EQ(f.body, "second");
    }
    EXPECT_EQ(server.requests().size(), 1u);  // connections, each with its handshake
    EXPECT_EQ(pool.idleCount(), 1u);
    // Until the idle connection is closed the server's loop would still be waiting for a fourth
    // request.
    pool = ConnectionPool(true, 4);  // closes it, so that the server's loop ends
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(requests, 3);
    setTlsPolicy(TlsPolicy{});
}

TEST(KeepAlive, AnUnwantedBodyIsReadOnlyToKeepTheConnection) {
    // An image of 200 KiB in a hundred pieces: its body is read only where the
    // connection may serve the next request.
    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: image/gif\r\nContent-Length: 204800\r\n\r\n";
    for (bool keepAlive : {false, true}) {
        SCOPED_TRACE(keepAlive ? "kept alive" : "one connection each");
        std::vector<std::string> pieces = {head};
        // 100 pieces of 2048 bytes make the 204800 the head announces, so the kept-alive exchange
        // finds the exact end of the body.
        for (int i = 0; i < 100; ++i) pieces.push_back(std::string(2048, 'x'));
        AnsweringServer server({Answer{pieces}});
        const URL url(server.url("/a.gif"));
        HttpExchange x;
        x.address = InetAddress(url.getHost(), url.getPort());
        x.request = "GET /a.gif HTTP/1.1\r\nHost: " + url.getHost() + "\r\n\r\n";
        x.keepAlive = keepAlive;
        // The answer's image/gif is not in this list, which is what makes its body unwanted.
        x.wantedTypes = {"text/html"};
        x.deadline = netwait::after(10);
        runExchange(x);
        EXPECT_EQ(x.connectError, 0);
        EXPECT_EQ(x.bytes, head);  // the body is never kept
        // Kept alive, the whole body was read past to serve again; else the
        // connection closed after the head and the server could not send the rest.
        EXPECT_EQ(x.reusable, keepAlive);
        if (!keepAlive) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            // Reading to the end would take about half a second, 101 pieces with 5 ms after each,
            // and leave the count far above 50. A low count shows that the exchange stopped at the
            // head.
            EXPECT_LT(server.piecesSent, 50);
        }
    }
}

}  // namespace

// The bytes an exchange received are served in place, in order, then the
// stream ends the way the exchange's did.
TEST(KeepAlive, ReceivedBytesAreServedOnceThenTheStreamEndsAsTheExchangeDid) {
    const std::string body(70000, 'b');  // more than one receive buffer
    ReplaySockbuf replay("HTTP/1.1 200 OK\r\nContent-Length: 70000\r\n\r\n" + body, 104, "reset",
                         false);
    // The stream and the direct calls below share the buffer's one read position, so getline(),
    // consume() and read() can follow one another without losing or repeating bytes.
    std::istream in(&replay);
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    // getline() removes only the newline, so the carriage return stays on the line.
    EXPECT_EQ(line, "HTTP/1.1 200 OK\r");
    // Looking at available() takes nothing; the position moves only with consume(), here by the 25
    // bytes of the header line and the blank line.
    EXPECT_EQ(replay.available().substr(0, 16), "Content-Length: ");
    replay.consume(std::string_view("Content-Length: 70000\r\n\r\n").size());
    // Ten bytes more than remain, so the read has to run into the end: gcount() gives 70000 and
    // eof is set.
    std::string rest(body.size() + 10, '\0');
    in.read(rest.data(), static_cast<std::streamsize>(rest.size()));
    EXPECT_EQ(in.gcount(), static_cast<std::streamsize>(body.size()));
    rest.resize(static_cast<std::size_t>(in.gcount()));
    EXPECT_EQ(rest, body);
    EXPECT_TRUE(in.eof());
    EXPECT_EQ(replay.sgetc(), std::char_traits<char>::eof());
    char byte = 0;
    // Past the last byte read() gives -1 and the error number handed to the constructor, so the
    // reader can tell this ending from a plain close.
    EXPECT_EQ(replay.read(&byte, 1), -1);
    EXPECT_EQ(replay.getErrorNumber(), 104);
}

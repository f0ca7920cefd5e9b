/*
 * Checks that a connected stream can be turned to TLS, which certificates it accepts and how a
 * handshake fails. A test starts a server, opens a plain connection with connectTo() and then
 * calls startTls(), whose result carries success, an error text and whether the failure is
 * permanent; after success the same stream reads and writes encrypted. The policy that decides
 * about certificates belongs to the process, so the fixture sets one that trusts the test's own
 * authority before each test and puts the default back afterwards. Servers that speak no TLS are
 * played by the plain scripted server.
 */
#include "net/tlssockbuf.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <string>

#include "net/inetaddr.h"
#include "net/inetsockstream.h"
#include "net/netwait.h"
#include "tests/common/testserver.h"
#include "tests/common/tlstestserver.h"

namespace {

using testserver::Peer;
using testserver::ScriptedServer;
using tlstest::Certificates;
using tlstest::TlsPeer;
using tlstest::TlsServer;

class TlsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure here keeps the test's body from running, so no test goes on without
        // certificates. TearDown still runs.
        ASSERT_TRUE(Certificates::get().ok()) << "the openssl command made no certificates";
        setTlsPolicy(trustingTestCa());
    }
    void TearDown() override { setTlsPolicy(TlsPolicy{}); }

    static TlsPolicy trustingTestCa() {
        TlsPolicy policy;
        policy.trusted = Certificates::get().ca();
        return policy;
    }

    // A stream connected to port with a receive time-out of seconds.
    static std::unique_ptr<InetSockStream> connectTo(int port, int seconds = 5) {
        auto stream = std::make_unique<InetSockStream>(SOCK_STREAM, 0);
        // EXPECT and not ASSERT, because ASSERT can't be used in a function that returns a value.
        EXPECT_EQ(stream->connect(InetAddress("127.0.0.1", port)), 0);
        // This limit holds for the handshake as well as for later reads, as the server that says
        // nothing shows below.
        stream->rdbuf()->setReceiveTimeout(seconds);
        return stream;
    }
};

TEST_F(TlsTest, LinesGoOutAndComeBackThroughTls) {
    TlsServer server("good", [](TlsPeer& peer) { peer.send("pong one\npong two\n"); });
    for (const char* host : {"localhost", "127.0.0.1"}) {
        auto stream = connectTo(server.port());
        TlsHandshakeResult result = stream->startTls(host);
        ASSERT_TRUE(result.ok) << host << ": " << result.error;
        EXPECT_EQ(result.error, "");
        *stream << "ping\r\n\r\n" << std::flush;
        std::string line;
        ASSERT_TRUE(std::getline(*stream, line)) << host;
        EXPECT_EQ(line, "pong one");
        ASSERT_TRUE(std::getline(*stream, line));
        EXPECT_EQ(line, "pong two");
        // The server hangs up: end of stream without an error text.
        EXPECT_FALSE(std::getline(*stream, line));
        EXPECT_TRUE(stream->eof());
        EXPECT_EQ(stream->rdbuf()->getErrorText(), "");
    }
    // One request for each of the two connections, with the lines arriving exactly as they were
    // written.
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(server.requests()[0], "ping\r\n\r\n");
}

TEST_F(TlsTest, OutputLeftInTheBufferGoesOutEncryptedAtTheEnd) {
    // The text is never flushed: destroying the stream has to send it, and while the TLS session
    // still stands, or the server would get it in the clear or not at all.
    TlsServer server("good", [](TlsPeer&) {});
    {
        auto stream = connectTo(server.port());
        ASSERT_TRUE(stream->startTls("localhost").ok);
        *stream << "head\r\n\r\n";
    }
    // The server notes the request on its own side, possibly after the stream is gone, so the test
    // looks every 20 ms for at most 10 s.
    for (int i = 0; i < 500 && server.requests().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0], "head\r\n\r\n");
}

TEST_F(TlsTest, CertificateChecks) {
    const std::string missing = Certificates::get().path("no-such-file.pem");
    // Each row sets one certificate against a host, a verify switch and the trust anchors. A trust
    // anchor may be a file or a folder. With verify off, even an expired certificate for another
    // name passes.
    struct Case {
        const char* certificate;
        const char* host;
        bool verify;
        std::string trusted;
        std::string error;  // empty: the handshake succeeds
    } cases[] = {
        {"good", "localhost", true, Certificates::get().ca(), ""},
        {"good", "127.0.0.1", true, Certificates::get().folder(), ""},
        {"good", "localhost", true, "",
         "Certificate verify failed for localhost: unable to get local issuer certificate"},
        {"expired", "localhost", true, Certificates::get().ca(),
         "Certificate verify failed for localhost: certificate has expired"},
        {"wrongname", "localhost", true, Certificates::get().ca(),
         "Certificate verify failed for localhost: hostname mismatch"},
        {"good", "127.0.0.2", true, Certificates::get().ca(),
         "Certificate verify failed for 127.0.0.2: IP address mismatch"},
        {"unknownca", "localhost", true, Certificates::get().ca(),
         "Certificate verify failed for localhost: unable to get local issuer certificate"},
        {"unknownca", "localhost", false, "", ""},
        {"expired", "other.example", false, "", ""},
        {"good", "localhost", true, missing,
         "Trusted certificates " + missing + " could not be read: No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.certificate) + " as " + c.host + " trusting '" + c.trusted +
                     "'");
        TlsPolicy policy;
        policy.verify = c.verify;
        policy.trusted = c.trusted;
        // Has to come before startTls, which is called without a policy of its own and so uses the
        // process's.
        setTlsPolicy(policy);
        TlsServer server(c.certificate, tlstest::respond(""));
        auto stream = connectTo(server.port());
        TlsHandshakeResult result = stream->startTls(c.host);
        // An empty expected error stands for success, so one field settles both checks.
        EXPECT_EQ(result.ok, c.error.empty());
        EXPECT_EQ(result.error, c.error);
        if (!result.ok) {
            // The failures in this table come from the certificate or the local trust settings, so
            // trying again would end the same way.
            EXPECT_TRUE(result.permanent);
        }
    }
}

// A crawl's own policy decides its handshakes, whatever the process's is, so
// that two crawls with different checks can run at once; without one the
// process's applies.
TEST_F(TlsTest, AGivenPolicyStandsForTheProcesssOne) {
    TlsServer server("good", [](TlsPeer&) {});
    const TlsPolicy trusting = trustingTestCa();
    const TlsPolicy system;  // the system's roots only: the test CA is not among them
    const std::string refused =
        "Certificate verify failed for localhost: unable to get local issuer certificate";
    struct Case {
        // A reference to one of the two locals above, which outlive the loop.
        const TlsPolicy& process;
        // Null means that the crawl brings no policy. The first two rows set it against the
        // process's policy, and the outcome must follow it; in the last two the process's decides.
        const TlsPolicy* given;
        bool ok;
    } cases[] = {
        {system, &trusting, true},
        {trusting, &system, false},
        {trusting, nullptr, true},
        {system, nullptr, false},
    };
    for (const Case& c : cases) {
        setTlsPolicy(c.process);
        auto stream = connectTo(server.port());
        const TlsHandshakeResult result = stream->startTls("localhost", c.given);
        EXPECT_EQ(result.ok, c.ok) << result.error;
        if (!c.ok) {
            EXPECT_NE(result.error.find(refused), std::string::npos) << result.error;
        }
    }
}

// An insecure crawl's policy takes any certificate, even with trust anchors
// named, while the process's (and any other crawl's) still checks.
TEST_F(TlsTest, APolicyThatDoesNotVerifyTakesAnyCertificate) {
    TlsServer server("expired", tlstest::respond(""));
    // It still names the test authority, which shows that verify alone turns the check off.
    TlsPolicy insecure = trustingTestCa();
    insecure.verify = false;
    // The temporary stream lives to the end of the full expression, so the handshake is over
    // before it closes.
    EXPECT_TRUE(connectTo(server.port())->startTls("localhost", &insecure).ok);
    // The same server and certificate without a given policy: the one from SetUp applies, and the
    // expired certificate is refused although its authority is trusted.
    const TlsHandshakeResult checked = connectTo(server.port())->startTls("localhost");
    EXPECT_FALSE(checked.ok);
    EXPECT_NE(checked.error.find("Certificate verify failed"), std::string::npos) << checked.error;
}

TEST_F(TlsTest, ServersThatSpeakNoTls) {
    struct Case {
        const char* name;
        ScriptedServer::Handler handler;
        // Just the start is compared, since the rest of the text for a plain-text answer comes
        // from the TLS library.
        std::string errorStart;
        // A hang-up or a time-out may be gone at the next try; a server that answers in plain text
        // will do so again.
        bool permanent;
    } cases[] = {
        {"closes after the hello",
         [](Peer& peer) {
             // The hello is read before the handler returns, because closing a socket with unread
             // data sends a reset, and the client would see an error instead of a closed
             // connection.
             char hello[4096];
             ::recv(peer.fd(), hello, sizeof(hello), 0);
         },
         "TLS handshake with 127.0.0.1 failed: connection closed", false},
        {"answers in plain text",
         [](Peer& peer) { peer.send("HTTP/1.0 200 OK\r\n\r\nnot TLS\r\n"); },
         "TLS handshake with 127.0.0.1 failed: ", true},
        {"says nothing", [](Peer& peer) { peer.holdUntilClosed(5000); },
         "TLS handshake with 127.0.0.1 failed: timed out", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server(c.handler, 30, false);
        auto stream = connectTo(server.port(), 1);
        const auto start = std::chrono::steady_clock::now();
        TlsHandshakeResult result = stream->startTls("127.0.0.1");
        // The receive time-out is 1 s and the silent server holds on for 5 s, so ending within 4 s
        // shows that the client's own limit did it.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.error.substr(0, c.errorStart.size()), c.errorStart) << result.error;
        // After the common prefix there must be a reason, also where the table expects none in
        // particular.
        EXPECT_GT(result.error.size(), std::string("TLS handshake with 127.0.0.1 failed: ").size());
        EXPECT_EQ(result.permanent, c.permanent);
        EXPECT_NE(stream->rdbuf()->getErrorText(), "");
        // Nothing more comes from a stream whose handshake failed.
        std::string line;
        EXPECT_FALSE(std::getline(*stream, line));
    }
}

// Empty but needed: a caught signal interrupts a blocking call, while an ignored one wouldn't and
// the default action would end the program.
void onAlarm(int) {}

TEST_F(TlsTest, StopEndsAWaitingHandshake) {
    ScriptedServer server([](Peer& peer) { peer.holdUntilClosed(5000); }, 30, false);
    // A receive time-out of 20 s, far above the 5 s allowed below, so it can't be what ends the
    // handshake.
    auto stream = connectTo(server.port(), 20);
    struct sigaction action {};
    action.sa_handler = onAlarm;  // no SA_RESTART: the wait sees EINTR
    sigemptyset(&action.sa_mask);
    struct sigaction previous {};
    sigaction(SIGALRM, &action, &previous);
    // Put in after connectTo(), since a stop ends a connect as well.
    netwait::StopCheck previousCheck = netwait::setStopCheck([] { return true; });
    itimerval timer{};
    // Fires once after 300 ms; the interval stays zero, so the alarm isn't repeated.
    timer.it_value.tv_usec = 300 * 1000;
    setitimer(ITIMER_REAL, &timer, nullptr);

    const auto start = std::chrono::steady_clock::now();
    TlsHandshakeResult result = stream->startTls("127.0.0.1");
    const auto took = std::chrono::steady_clock::now() - start;

    // Disarmed before the old handler is back: a handshake that ended early
    // must fail the test, not let the alarm end the program.
    itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    netwait::setStopCheck(previousCheck);
    sigaction(SIGALRM, &previous, nullptr);
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_FALSE(result.ok);
    // The reason given by the waiting socket layer is put behind the handshake's prefix, and the
    // error number stays readable on the buffer.
    EXPECT_EQ(result.error,
              "TLS handshake with 127.0.0.1 failed: sockbuf::readready: could not "
              "select (" +
                  std::to_string(EINTR) + ")");
    EXPECT_EQ(stream->rdbuf()->getErrorNumber(), EINTR);
}

}  // namespace

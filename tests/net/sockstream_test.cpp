/*
 * Exercises the socket stream buffer, the stream on top of it and the address class against
 * scripted servers on 127.0.0.1. A test that connects starts its own server, connects to the port
 * that server reports and compares the bytes that pass and the error text left in the buffer.
 * Tests that read from a server set a receive time-out after connecting, so a silent server ends
 * the stream instead of hanging the run. Since a time-out, a hang-up and a failure all look like
 * the end of the stream, the error text is what separates them.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cerrno>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "net/inetaddr.h"
#include "net/inetsockstream.h"
#include "net/sockbuf.h"
#include "tests/common/testserver.h"

namespace {

using testserver::Peer;
using testserver::ScriptedServer;

// Records every write the stream buffer makes, then sends as usual.
class RecordingSockbuf : public InetSockbuf {
  public:
    RecordingSockbuf() : InetSockbuf(SOCK_STREAM, 0) {}
    // Overrides the virtual write that the stream buffer calls when its area is sent, so each
    // entry is one send attempt. It records before sending, so a failed send would be listed too.
    int write(const char* data, int length) override {
        writes.emplace_back(data, static_cast<size_t>(length));
        return InetSockbuf::write(data, length);
    }
    std::vector<std::string> writes;
};

std::string readAll(std::streambuf& buf) {
    std::string text;
    // The int is compared with eof before it is narrowed to char; otherwise a byte of 0xff could
    // pass for the end.
    for (int c = buf.sbumpc(); c != std::char_traits<char>::eof(); c = buf.sbumpc())
        text += static_cast<char>(c);
    return text;
}

// The prefix brings the opening parenthesis and this adds the closing one: "could not accept ("
// with 9 becomes "could not accept (9)".
std::string withNumber(const char* prefix, int number) {
    return std::string(prefix) + std::to_string(number) + ")";
}

TEST(InetAddress, DottedAddressNeedsNoLookup) {
    InetAddress address("127.0.0.1", 8080);
    EXPECT_FALSE(address.wasLookedUp());
    EXPECT_FALSE(address.isUnresolved());
    EXPECT_EQ(address.getDotted(), "127.0.0.1");
    EXPECT_EQ(address.getPort(), 8080);
    EXPECT_EQ(address.family(), AF_INET);
    // The size of a sockaddr_in, the form connect needs for an IPv4 address.
    EXPECT_EQ(address.size(), 16);
}

TEST(InetAddress, UnresolvableHostIsAllOnes) {
    // The two dots enclose an empty label, which no valid host name has, and the "invalid" domain
    // is reserved, so no name server can make this resolve.
    InetAddress address("nonexistent..invalid", 80);
    EXPECT_TRUE(address.isUnresolved());
    EXPECT_EQ(address.getDotted(), "255.255.255.255");
    EXPECT_TRUE(InetAddress("", 80).isUnresolved());
}

TEST(InetAddress, NameIsResolved) {
    InetAddress address("localhost", 80);
    EXPECT_TRUE(address.wasLookedUp());
    EXPECT_FALSE(address.isUnresolved());
}

TEST(Sockbuf, EachTextLineLeavesInItsOwnSend) {
    // The server keeps the connection open and sends nothing, so the sends below don't run into a
    // closed peer.
    ScriptedServer server([](Peer& peer) { peer.holdUntilClosed(2000); }, 30, false);
    RecordingSockbuf buf;
    ASSERT_EQ(buf.connect(InetAddress("127.0.0.1", server.port())), 0);
    std::ostream out(&buf);
    out << "GET / HTTP/1.0\r\n"
        << "Host: a\r\n";
    out.put('\r').put('\n');
    // The last line came as two separate put calls and still left in one write: the newline
    // triggers the send, not the end of an insertion.
    EXPECT_EQ(buf.writes, (std::vector<std::string>{"GET / HTTP/1.0\r\n", "Host: a\r\n", "\r\n"}));

    // Text without a newline waits for the area to fill or a flush.
    out << std::string(700, 'x');
    // The 700 characters fill the area of 512 once, which sends it; the other 188 stay until the
    // flush. Index 3 follows the three lines above.
    ASSERT_EQ(buf.writes.size(), 4u);
    EXPECT_EQ(buf.writes[3], std::string(512, 'x'));
    out.flush();
    ASSERT_EQ(buf.writes.size(), 5u);
    EXPECT_EQ(buf.writes[4], std::string(188, 'x'));
    EXPECT_TRUE(out.good());
    EXPECT_EQ(buf.getErrorText(), "");
}

TEST(Sockbuf, CopyKeepsSocketOpen) {
    ScriptedServer server([](Peer& peer) { peer.send("hello\n"); }, 30, false);
    InetSockbuf first(SOCK_STREAM, 0);
    ASSERT_EQ(first.connect(InetAddress("127.0.0.1", server.port())), 0);
    {
        InetSockbuf copy(first);
        EXPECT_EQ(copy.getHandle(), first.getHandle());
        // A copy shares the descriptor and a count of its users. When the copy goes, the count
        // falls back to 1 and the socket must stay open, which the read below proves.
        EXPECT_EQ(first.shareCount(), 2);
    }
    EXPECT_EQ(first.shareCount(), 1);
    first.setReceiveTimeout(5);
    EXPECT_EQ(readAll(first), "hello\n");
    EXPECT_EQ(first.getErrorText(), "");
}

TEST(Sockbuf, LastSharerClosesSocket) {
    int handle;
    {
        InetSockbuf buf(SOCK_STREAM, 0);
        handle = buf.getHandle();
        ASSERT_GE(handle, 0);
    }
    errno = 0;
    // Asking for the flags of a closed descriptor fails with EBADF. It has to be asked right away,
    // before another open can be given the same number.
    EXPECT_EQ(::fcntl(handle, F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST(Sockbuf, SilentServerEndsStreamAfterTimeOut) {
    ScriptedServer server([](Peer& peer) { peer.holdUntilClosed(5000); }, 30, false);
    InetSockStream stream(SOCK_STREAM, 0);
    ASSERT_EQ(stream.connect(InetAddress("127.0.0.1", server.port())), 0);
    // The setter returns the value it replaces; -1 stands for no time-out set.
    EXPECT_EQ(stream.rdbuf()->setReceiveTimeout(1), -1);
    std::string line;
    EXPECT_FALSE(std::getline(stream, line));
    EXPECT_TRUE(stream.eof());
    EXPECT_EQ(stream.rdbuf()->getErrorText(), "");
}

TEST(Sockbuf, CloseMidLineDeliversBytesThenEnd) {
    ScriptedServer server([](Peer& peer) { peer.send("HTTP/1.0 20"); }, 30, false);
    InetSockStream stream(SOCK_STREAM, 0);
    ASSERT_EQ(stream.connect(InetAddress("127.0.0.1", server.port())), 0);
    stream.rdbuf()->setReceiveTimeout(5);
    std::string line;
    // Without a newline getline still delivers what came and sets eof, so the bytes of a
    // broken-off line aren't lost.
    std::getline(stream, line);
    EXPECT_EQ(line, "HTTP/1.0 20");
    EXPECT_TRUE(stream.eof());
    EXPECT_EQ(stream.rdbuf()->getErrorText(), "");
}

TEST(Sockbuf, ReadsMoreThanOneArea) {
    std::string body(2000, 'b');
    ScriptedServer server([body](Peer& peer) { peer.send(body); }, 30, false);
    InetSockbuf buf(SOCK_STREAM, 0);
    ASSERT_EQ(buf.connect(InetAddress("127.0.0.1", server.port())), 0);
    buf.setReceiveTimeout(5);
    EXPECT_EQ(readAll(buf), body);
}

TEST(Sockbuf, ErrorsCarryTheSocketErrorNumber) {
    // Neither connected nor listening: every operation fails in the socket layer.
    InetSockbuf unconnected(SOCK_STREAM, 0);
    EXPECT_EQ(unconnected.sgetc(), std::char_traits<char>::eof());
    EXPECT_EQ(unconnected.getErrorText(), withNumber("sockbuf::recv: could not read (", ENOTCONN));
    EXPECT_EQ(unconnected.getErrorNumber(), ENOTCONN);

    // A closed peer gives an error, not a signal.
    EXPECT_EQ(unconnected.sputn("x\n", 2), 1);
    EXPECT_EQ(unconnected.getErrorText(), withNumber("sockbuf::send: could not send (", EPIPE));

    // No socket type has this number, so the constructor fails and leaves the handle at -1. Each
    // later call then fails with EBADF and replaces the text with its own.
    sockbuf bad(AF_INET, 4711, 0);
    EXPECT_EQ(bad.getHandle(), -1);
    EXPECT_EQ(bad.getErrorText(),
              withNumber("sockbuf::sockbuf: could not create socket (", bad.getErrorNumber()));
    EXPECT_NE(bad.getErrorNumber(), 0);

    EXPECT_EQ(bad.readready(0, 0), 0);
    EXPECT_EQ(bad.getErrorText(), withNumber("sockbuf::readready: could not select (", EBADF));
    EXPECT_EQ(bad.is_writeready(0, 0), 0);
    EXPECT_EQ(bad.getErrorText(), withNumber("sockbuf::is_writeready: could not select (", EBADF));
    EXPECT_EQ(bad.accept(), -1);
    EXPECT_EQ(bad.getErrorText(), withNumber("sockbuf::accept: could not accept (", EBADF));
}

TEST(Sockbuf, ConnectReturnsErrorNumberWithoutText) {
    int port;
    {
        // The server is started and ended just to get a port that was free a moment ago and has no
        // listener now.
        ScriptedServer server([](Peer&) {}, 1);
        port = server.port();
    }
    InetSockbuf buf(SOCK_STREAM, 0);
    EXPECT_EQ(buf.connect(InetAddress("127.0.0.1", port)), ECONNREFUSED);
    EXPECT_EQ(buf.getErrorText(), "");
}

TEST(Sockbuf, TimeOutsNormaliseNegativeValues) {
    InetSockbuf buf(SOCK_STREAM, 0);
    EXPECT_EQ(buf.getSendTimeout(), -1);
    // The old value is returned, and -7 is stored as -1, as the next call shows.
    EXPECT_EQ(buf.setReceiveTimeout(-7), -1);
    EXPECT_EQ(buf.setReceiveTimeout(60), -1);
    EXPECT_EQ(buf.getReceiveTimeout(), 60);
}

}  // namespace

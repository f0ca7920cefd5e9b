// Every wait of the network layer: connect, read and look-up each end at
// their time-out, at the deadline, or at once when a stop is asked for, and
// serve the companion (the page) while they wait.
#include "net/netwait.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <thread>

#include "net/inetaddr.h"
#include "net/inetsockstream.h"
#include "net/lookup.h"
#include "tests/common/testserver.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A descriptor of 127.0.0.1 that nothing ever answers: a UDP socket for the
// look-ups, or a listener whose backlog is full so that further SYNs are
// dropped and a connect waits.
struct Silent {
    int fd = -1;
    // Kept open for as long as the listener, since closing them could free the place in the queue
    // that makes later connects wait.
    std::vector<int> fillers;
    int port = 0;
    ~Silent() {
        for (int f : fillers) ::close(f);
        if (fd >= 0) ::close(fd);
    }
    // Returns void because the ASSERT macros need that. The port is chosen by the kernel and read
    // back into port.
    void bindLoopback(int type) {
        fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
        socklen_t size = sizeof(a);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
        port = ntohs(a.sin_port);
    }
    void fullListener() {
        bindLoopback(SOCK_STREAM);
        ASSERT_EQ(::listen(fd, 0), 0);
        // A backlog of 0 holds one connection; the next ones wait in SYN-SENT.
        for (int k = 0; k < 3; ++k) {
            // Non-blocking, so connect returns at once even for the sockets that will hang in
            // SYN-SENT. Its result is ignored for the same reason: it is normally EINPROGRESS.
            int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(static_cast<uint16_t>(port));
            ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof(a));
            fillers.push_back(c);
        }
        // Gives the kernel time to finish the handshake that fills the queue, so the connect under
        // test finds it full already.
        std::this_thread::sleep_for(100ms);
    }
};

// A companion fed through a pipe: every byte written is one page request,
// and a 's' is the Stop button.
class PipeCompanion : public netwait::Companion {
  public:
    // Puts itself in as the process's companion along with a stop check that reads stopFlag, and
    // keeps the earlier pair for the destructor. Companions must therefore be taken down in the
    // reverse order of their making.
    PipeCompanion() {
        int fds[2];
        if (::pipe(fds) == 0) {
            readEnd = fds[0];
            writeEnd = fds[1];
        }
        previousCompanion = netwait::setCompanion(this);
        previousCheck = netwait::setStopCheck([] { return stopFlag.load(); });
        stopFlag = false;
    }
    ~PipeCompanion() override {
        // The earlier companion and check go back before the pipe is closed, so a wait begun later
        // doesn't poll closed descriptors.
        netwait::setCompanion(previousCompanion);
        netwait::setStopCheck(previousCheck);
        stopFlag = false;
        ::close(readEnd);
        ::close(writeEnd);
    }
    // Adds the pipe to the descriptors the network wait polls, so a byte wakes it. The int passed
    // by reference is left as it came.
    void addDescriptors(std::vector<pollfd>& fds, int&) override {
        fds.push_back(pollfd{readEnd, POLLIN, 0});
    }
    void serve() override {
        pollfd p{readEnd, POLLIN, 0};
        char c;
        // Polling with a time-out of 0 before each read takes every byte already there and returns
        // when the pipe is empty; a bare read would block the wait that called it.
        while (::poll(&p, 1, 0) > 0 && ::read(readEnd, &c, 1) == 1) {
            // The stop byte counts as a request too, so "xs" gives 2.
            ++served;
            if (c == 's') stopFlag = true;
        }
    }
    // Writes the bytes from another thread, the first after a pause.
    std::thread feed(std::string bytes, std::chrono::milliseconds pause) {
        // The bytes are captured by value because the thread outlives this call. It also uses this
        // object, so the caller has to join it before the companion is destroyed.
        return std::thread([this, bytes, pause] {
            for (char c : bytes) {
                // The pause comes before each byte, not just the first: "abc" with 100 ms arrives
                // at about 100, 200 and 300 ms.
                std::this_thread::sleep_for(pause);
                if (::write(writeEnd, &c, 1) != 1) return;
            }
        });
    }

    int readEnd = -1, writeEnd = -1;
    std::atomic<int> served{0};
    // Static, so that the check, a lambda without captures, can read it. It is one flag for the
    // whole process, hence the reset in both constructor and destructor.
    static inline std::atomic<bool> stopFlag{false};

  private:
    netwait::Companion* previousCompanion;
    netwait::StopCheck previousCheck;
};

TEST(NetWait, ConnectToAnAddressThatNeverAnswersEndsAtTheConnectTimeout) {
    Silent silent;
    silent.fullListener();
    InetSockbuf buf(SOCK_STREAM, 0);
    buf.setConnectTimeout(1);
    auto start = Clock::now();
    EXPECT_EQ(buf.connect(InetAddress("127.0.0.1", silent.port)), ETIMEDOUT);
    // The lower bound shows that the connect really waited and wasn't refused; the upper one
    // leaves room for a slow machine.
    EXPECT_GE(secondsSince(start), 0.9);
    EXPECT_LT(secondsSince(start), 3.0);
    // No deadline was set, so the time-out of one second must not be reported as one.
    EXPECT_FALSE(buf.deadlinePassed());
}

TEST(NetWait, TheDeadlineEndsAConnectBeforeItsTimeout) {
    Silent silent;
    silent.fullListener();
    InetSockbuf buf(SOCK_STREAM, 0);
    buf.setConnectTimeout(30);
    buf.setDeadline(netwait::Clock::now() + 300ms);
    auto start = Clock::now();
    EXPECT_EQ(buf.connect(InetAddress("127.0.0.1", silent.port)), ETIMEDOUT);
    EXPECT_LT(secondsSince(start), 2.0);
    // Both limits give ETIMEDOUT, so this flag is what tells the deadline from the connect
    // time-out.
    EXPECT_TRUE(buf.deadlinePassed());
}

TEST(NetWait, ConnectStillSucceedsAndTheSocketWorks) {
    testserver::ScriptedServer server([](testserver::Peer&) {}, 5, false);
    InetSockbuf buf(SOCK_STREAM, 0);
    buf.setConnectTimeout(2);
    EXPECT_EQ(buf.connect(InetAddress("127.0.0.1", server.port())), 0);
    EXPECT_GT(buf.send("x\n", 2), 0) << "the socket is usable after the wait";
}

TEST(NetWait, ReadsOfASilentServerEndAtTheDeadlineAndServeTheCompanion) {
    testserver::ScriptedServer server([](testserver::Peer& p) { p.holdUntilClosed(5000); }, 10,
                                      false);
    PipeCompanion page;
    InetSockbuf buf(SOCK_STREAM, 0);
    ASSERT_EQ(buf.connect(InetAddress("127.0.0.1", server.port())), 0);
    // The server holds the connection for 5 s and the receive time-out is 60 s, so of the three
    // limits the deadline at 800 ms comes first.
    buf.setReceiveTimeout(60);
    buf.setDeadline(netwait::Clock::now() + 800ms);
    std::thread feeder = page.feed("abc", 100ms);
    char data[16];
    auto start = Clock::now();
    // A read ended by the deadline returns 0, just as at the end of a stream; deadlinePassed()
    // below tells the two apart.
    EXPECT_EQ(buf.read(data, sizeof data), 0);
    feeder.join();
    EXPECT_GE(secondsSince(start), 0.7);
    EXPECT_LT(secondsSince(start), 2.0);
    EXPECT_TRUE(buf.deadlinePassed());
    EXPECT_EQ(buf.getErrorText(), "") << "a time-out is no socket error";
    EXPECT_EQ(page.served.load(), 3) << "each page request was served during the wait";
}

// Crawls on several threads wait at once; the page's server is one, so it is
// served by one of them at a time, and each request once.
TEST(NetWait, CrawlThreadsWaitingAtOnceServeTheCompanionOneAtATime) {
    struct OneAtATime : PipeCompanion {
        // Two servers at once must fail the test, not block on the pipe.
        OneAtATime() { ::fcntl(readEnd, F_SETFL, ::fcntl(readEnd, F_GETFL) | O_NONBLOCK); }
        // The count goes up before the pause and down after the pipe is drained, so a second
        // thread that comes in meanwhile sees 2 and sets overlapped.
        void serve() override {
            if (++inside > 1) overlapped = true;
            std::this_thread::sleep_for(2ms);  // long enough for another thread to come in
            PipeCompanion::serve();
            --inside;
        }
        std::atomic<int> inside{0};
        std::atomic<bool> overlapped{false};
    } page;
    int quiet[2];
    ASSERT_EQ(::pipe(quiet), 0);  // nobody writes: every wait runs to its deadline
    // Twenty bytes at 10 ms each take about 200 ms, well inside the 600 ms that the four threads
    // wait, so there is a waiting thread for each of them.
    std::thread feeder = page.feed(std::string(20, 'r'), 10ms);
    std::vector<std::thread> crawls;
    for (int k = 0; k < 4; ++k)
        crawls.emplace_back([&] {
            EXPECT_EQ(netwait::waitFor(quiet[0], POLLIN, netwait::Clock::now() + 600ms),
                      netwait::Result::TimedOut);
        });
    for (std::thread& crawl : crawls) crawl.join();
    feeder.join();
    ::close(quiet[0]);
    ::close(quiet[1]);
    EXPECT_FALSE(page.overlapped.load());
    EXPECT_EQ(page.served.load(), 20);
}

TEST(NetWait, StopFromThePageEndsEveryWaitAtOnce) {
    Silent silent;
    silent.fullListener();
    testserver::ScriptedServer server([](testserver::Peer& p) { p.holdUntilClosed(5000); }, 10,
                                      false);
    Silent dns;
    dns.bindLoopback(SOCK_DGRAM);
    // The look-ups go to a bound UDP socket that nobody reads, so queries are accepted by the
    // kernel and simply stay unanswered.
    setLookupServers("127.0.0.1:" + std::to_string(dns.port));
    struct Case {
        const char* what;
        std::function<void()> wait;
    };
    // The cases write their results here and they are checked after the loop. The connect and
    // look-up results start with values of success, so a case that set nothing would fail the
    // test.
    int connectResult = 0, readResult = 0;
    LookupStatus lookupResult = LookupStatus::Found;
    // Connected before a companion is in place, so that the stop can hit just the read and not the
    // connect.
    InetSockbuf reader(SOCK_STREAM, 0);
    ASSERT_EQ(reader.connect(InetAddress("127.0.0.1", server.port())), 0);
    Case cases[] = {
        {"connect",
         [&] {
             InetSockbuf buf(SOCK_STREAM, 0);
             buf.setConnectTimeout(30);
             connectResult = buf.connect(InetAddress("127.0.0.1", silent.port));
         }},
        {"read",
         [&] {
             char data[8];
             readResult = reader.read(data, sizeof data);
         }},
        {"look-up",
         [&] {
             in_addr address{};
             lookupResult = lookupIPv4("never-answered.test", netwait::after(30), address);
         }},
    };
    for (Case& c : cases) {
        // A new companion for each case clears the stop flag; otherwise the stop of one case would
        // end the next before it had waited.
        PipeCompanion page;
        // The 'x' comes at about 150 ms and the 's' at 300 ms: the wait has to serve the first, go
        // on, and end at the second, long before the 30 s that connect and look-up allow.
        std::thread feeder = page.feed("xs", 150ms);
        auto start = Clock::now();
        c.wait();
        feeder.join();
        EXPECT_LT(secondsSince(start), 1.5) << c.what;
        EXPECT_EQ(page.served.load(), 2) << c.what;
    }
    setLookupServers("");
    EXPECT_EQ(connectResult, EINTR);
    EXPECT_EQ(readResult, 0);
    // The read returns 0 for a stop as well, so the error text with EINTR is what shows why it
    // ended.
    EXPECT_EQ(reader.getErrorText(),
              "sockbuf::readready: could not select (" + std::to_string(EINTR) + ")");
    EXPECT_EQ(lookupResult, LookupStatus::Stopped);
}

TEST(Lookup, ASilentNameServerEndsAtTheDeadline) {
    Silent dns;
    dns.bindLoopback(SOCK_DGRAM);
    setLookupServers("127.0.0.1:" + std::to_string(dns.port));
    auto start = Clock::now();
    // The constructor does the look-up itself and blocks until it is answered or the deadline
    // passes.
    InetAddress address("never-answered.test", 80, netwait::Clock::now() + 700ms);
    setLookupServers("");
    EXPECT_EQ(address.lookupStatus(), LookupStatus::TimedOut);
    EXPECT_TRUE(address.isUnresolved());
    EXPECT_GE(secondsSince(start), 0.6);
    EXPECT_LT(secondsSince(start), 2.0);
}

TEST(Lookup, HostsFileNamesAndDottedAddresses) {
    in_addr address{};
    EXPECT_EQ(lookupIPv4("localhost", netwait::after(5), address), LookupStatus::Found);
    EXPECT_EQ(address.s_addr, htonl(INADDR_LOOPBACK));
    EXPECT_EQ(lookupIPv4("10.1.2.3", netwait::Clock::now(), address), LookupStatus::Found)
        << "a dotted address needs no time at all";
    EXPECT_EQ(lookupIPv4("", netwait::after(5), address), LookupStatus::NotFound);
    // The explicit length keeps the zero byte in the name. Passed on as a C string it would end
    // there and ask for "a" instead.
    EXPECT_EQ(lookupIPv4(std::string_view("a\0b", 3), netwait::after(5), address),
              LookupStatus::NotFound);
    // What the host-name cache asks: the official name, and the name of an address.
    std::string name;
    EXPECT_EQ(lookupOfficialName("localhost", netwait::after(5), name), LookupStatus::Found);
    EXPECT_EQ(name, "localhost");
    name.clear();
    EXPECT_EQ(lookupAddressName(htonl(INADDR_LOOPBACK), netwait::after(5), name),
              LookupStatus::Found);
    // What the loopback address is called depends on the machine's settings, so the test asks just
    // for some name.
    EXPECT_FALSE(name.empty());
}

}  // namespace

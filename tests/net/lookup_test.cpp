// Look-ups for both address families and connections that try a host's
// addresses in order, against a name server of the test's own on 127.0.0.1.
#include "net/lookup.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "net/inetaddr.h"
#include "net/inetsockstream.h"
#include "tests/common/testserver.h"

namespace {

// Answers every A query with 127.0.0.1 and every AAAA query with ::1, for any
// name; records the names and types asked. Ends when destroyed or after ten
// seconds.
class FakeNameServer {
  public:
    FakeNameServer() {
        // Port 0 in the zeroed address lets the kernel pick a free port, so tests running side by
        // side don't collide; getsockname then reads back which one it was.
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0) {
            socklen_t size = sizeof(a);
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
            port = ntohs(a.sin_port);
        }
        // The thread starts in the constructor's body, when lock and types, declared after it,
        // already exist. The socket is bound by then, so a query sent before the first poll waits
        // in its buffer.
        thread = std::thread([this] { run(); });
        setLookupServers("127.0.0.1:" + std::to_string(port));
    }
    ~FakeNameServer() {
        // The order matters: look-ups are pointed away first, then the thread is joined, and the
        // descriptor is closed last, so run() can't poll a number that has been closed or given to
        // another socket.
        setLookupServers("");
        stop = true;
        thread.join();
        ::close(fd);
    }
    std::set<int> typesAsked() {
        std::lock_guard<std::mutex> hold(lock);
        return types;
    }

  private:
    void run() {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!stop && std::chrono::steady_clock::now() < end) {
            pollfd p{fd, POLLIN, 0};
            // Waiting 50 ms at a time bounds how long a set stop flag goes unnoticed, and so how
            // long the destructor blocks. Time-outs and poll errors both just go round again.
            if (::poll(&p, 1, 50) <= 0) continue;
            unsigned char q[512];
            sockaddr_in from{};
            socklen_t size = sizeof(from);
            const ssize_t n =
                ::recvfrom(fd, q, sizeof q, 0, reinterpret_cast<sockaddr*>(&from), &size);
            // The shortest possible query: 12 bytes of header, a zero label, two bytes of type and
            // two of class.
            if (n < 17) continue;
            // The question: labels up to the zero one, then type and class.
            size_t at = 12;
            while (at < static_cast<size_t>(n) && q[at] != 0) at += q[at] + 1;
            // For "both.test" the walk goes from 12 over "4both" to 17 and over "4test" to 22,
            // where the zero label stands; type is at 23 and 24, and the question ends before 27.
            // A question cut short by the end of the packet is dropped.
            if (at + 5 > static_cast<size_t>(n)) continue;
            const int type = (q[at + 1] << 8) | q[at + 2];
            const size_t questionEnd = at + 5;
            {
                // The test's thread reads the same set through typesAsked().
                std::lock_guard<std::mutex> hold(lock);
                types.insert(type);
            }
            // Copying the header and question keeps the query's id, by which the resolver matches
            // the reply. Whatever followed the question is left out, which is why the counts in
            // bytes 8 to 11 are cleared below.
            std::vector<unsigned char> answer(q, q + questionEnd);
            answer[2] = 0x81;  // a response, recursion desired
            answer[3] = 0x80;  // recursion available, no error
            answer[4] = 0, answer[5] = 1;
            const bool known = type == 1 || type == 28;
            // Other types get a reply with no error and no records, so the resolver needn't wait
            // for its time-out.
            answer[6] = 0, answer[7] = known ? 1 : 0;
            for (int k = 8; k < 12; ++k) answer[k] = 0;
            if (known) {
                // The record starts with a pointer to offset 12, the name in the question, then
                // type, class 1, a life of 60 seconds and the data length: 4 bytes for A, 16 for
                // AAAA.
                const unsigned char head[] = {
                    0xc0, 0x0c, 0, static_cast<unsigned char>(type),
                    0,    1,    0, 0,
                    0,    60,   0, static_cast<unsigned char>(type == 1 ? 4 : 16)};
                answer.insert(answer.end(), head, head + sizeof head);
                if (type == 1) {
                    const unsigned char four[] = {127, 0, 0, 1};
                    answer.insert(answer.end(), four, four + 4);
                } else {
                    unsigned char six[16] = {};
                    six[15] = 1;
                    answer.insert(answer.end(), six, six + 16);
                }
            }
            ::sendto(fd, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), size);
        }
    }

    int fd = -1;
    int port = 0;
    std::atomic<bool> stop{false};
    std::thread thread;
    std::mutex lock;
    std::set<int> types;
};

int familyOf(const sockaddr_storage& address) {
    return address.ss_family;
}

TEST(LookupAddresses, AsksForBothFamilies) {
    FakeNameServer dns;
    std::vector<sockaddr_storage> addresses;
    ASSERT_EQ(lookupAddresses("both.test", netwait::after(5), addresses), LookupStatus::Found);
    ASSERT_EQ(addresses.size(), 2u);
    // Which family comes first is left to the resolver, so the test asks just that the two differ.
    // Types 1 and 28 are A and AAAA.
    EXPECT_NE(familyOf(addresses[0]), familyOf(addresses[1]));
    EXPECT_EQ(dns.typesAsked(), (std::set<int>{1, 28}));
}

TEST(LookupAddresses, NumericAddressesAreNotLookedUp) {
    struct {
        const char* host;
        int family;
        const char* numeric;
    } cases[] = {
        {"127.0.0.1", AF_INET, "127.0.0.1"},
        {"::1", AF_INET6, "::1"},
        {"[::1]", AF_INET6, "::1"},
        {"[2001:DB8::1]", AF_INET6, "2001:db8::1"},
    };
    for (const auto& c : cases) {
        // The deadline has passed as soon as it is made, so a host that needed a query would have
        // no time for one. Brackets are dropped and hex digits come back in lower case.
        InetAddress address(c.host, 8080, netwait::Clock::now());
        EXPECT_FALSE(address.wasLookedUp()) << c.host;
        ASSERT_EQ(address.count(), 1u) << c.host;
        EXPECT_EQ(address.family(), c.family) << c.host;
        EXPECT_EQ(address.getDotted(), c.numeric) << c.host;
        EXPECT_EQ(address.getPort(), 8080) << c.host;
    }
}

// The name has an address of each family; only the second one in the
// resolver's order has a server: the first is refused, the second connects.
TEST(InetSockbufConnect, TriesTheAddressesInOrder) {
    FakeNameServer dns;
    // This first look-up just finds out the order of the families, because the server must be
    // opened on the second one before its port is known.
    const InetAddress probe("both.test", 0, netwait::after(5));
    ASSERT_EQ(probe.count(), 2u);
    const int second = probe.at(1)->sa_family;
    testserver::ScriptedServer server(testserver::respond("hi"), 10, false, second);
    if (server.port() == 0) GTEST_SKIP() << "no loopback address of both families";

    const InetAddress address("both.test", server.port(), netwait::after(5));
    ASSERT_EQ(address.count(), 2u);
    // If the order had changed since the probe, the first attempt would connect and the fallback
    // would go untested.
    ASSERT_EQ(address.at(1)->sa_family, second);
    InetSockStream stream(SOCK_STREAM, 0);
    stream.rdbuf()->setConnectTimeout(5);
    ASSERT_EQ(stream.connect(address), 0);
    EXPECT_EQ(stream.rdbuf()->getFamily(), second);
    std::string reply;
    std::getline(stream, reply);
    EXPECT_EQ(reply, "hi");

    // Nothing listens on either: the error of the last attempt.
    const InetAddress closed("both.test", server.port() == 1 ? 2 : 1, netwait::after(5));
    InetSockbuf refused(SOCK_STREAM, 0);
    EXPECT_EQ(refused.connect(closed), ECONNREFUSED);
}

}  // namespace

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "http/httpconn.h"
#include "http/httpexchange.h"
#include "net/tlssockbuf.h"
#include "tests/common/testserver.h"
#include "tests/common/tlstestserver.h"

namespace {

struct GateCase {
    const char* name;
    int total, perKey;
    std::vector<std::string> keys;  // one thread per key, each entering many times
};

// Many threads at once: never more inside than the gate allows, in all nor
// to one key, and every entry is let in in the end.
TEST(RequestGate, NeverLetsInMoreThanItsLimits) {
    const GateCase cases[] = {
        {"one at a time", 1, 1, {"a", "b", "c", "d"}},
        {"two in all", 2, 8, {"a", "b", "c", "d", "e", "f"}},
        {"one per key", 8, 1, {"a", "a", "a", "b", "b", "b"}},
        {"both", 3, 2, {"a", "a", "a", "a", "b", "b", "c", "c"}},
    };
    for (const GateCase& c : cases) {
        SCOPED_TRACE(c.name);
        RequestGate gate(c.total, c.perKey);
        std::atomic<int> inside{0}, most{0}, entered{0};
        std::map<std::string, std::atomic<int>> insideOf;  // made before the threads
        for (const std::string& key : c.keys) insideOf[key];
        std::atomic<int> mostOfAKey{0};
        auto raise = [](std::atomic<int>& highest, int value) {
            int seen = highest.load();
            while (value > seen && !highest.compare_exchange_weak(seen, value)) {
            }
        };
        std::vector<std::thread> threads;
        for (const std::string& key : c.keys)
            threads.emplace_back([&, key] {
                std::atomic<int>& ofKey = insideOf.at(key);
                for (int i = 0; i < 200; ++i) {
                    if (!gate.enter(key, netwait::never)) break;
                    raise(most, ++inside);
                    raise(mostOfAKey, ++ofKey);
                    std::this_thread::yield();
                    --ofKey;
                    --inside;
                    ++entered;
                    gate.leave(key);
                }
            });
        for (std::thread& t : threads) t.join();
        EXPECT_EQ(entered.load(), 200 * static_cast<int>(c.keys.size()));
        EXPECT_LE(most.load(), c.total);
        EXPECT_LE(mostOfAKey.load(), c.perKey);
        EXPECT_LE(gate.peak(), c.total);
        EXPECT_GE(gate.peak(), 1);
    }
}

// Without waiting: a key's pace (the gate's interval, its rate, the key's
// own interval) says when it may start next, the places say nothing of
// when; other keys go on.
TEST(RequestGate, TryEnterSaysWhenAKeyMayStart) {
    using Clock = RequestGate::Clock;
    struct PaceCase {
        const char* name;
        double interval, rate, ownInterval;
    } cases[] = {{"interval", 60, 0, 0}, {"rate", 0, 1.0 / 60, 0}, {"its own interval", 0, 0, 60}};
    for (const PaceCase& c : cases) {
        SCOPED_TRACE(c.name);
        RequestGate gate(8, 8, c.interval, c.rate);
        if (c.ownInterval > 0) gate.setInterval("a", c.ownInterval);
        Clock::time_point due;
        ASSERT_TRUE(gate.tryEnter("a", due));
        gate.leave("a");
        const auto asked = Clock::now();
        EXPECT_FALSE(gate.tryEnter("a", due));
        EXPECT_GT(due, asked + std::chrono::seconds(50));
        EXPECT_LE(due, asked + std::chrono::seconds(61));
        EXPECT_TRUE(gate.tryEnter("b", due));
    }
    RequestGate gate(2, 1);
    Clock::time_point due;
    ASSERT_TRUE(gate.tryEnter("a", due));
    EXPECT_FALSE(gate.tryEnter("a", due));  // the key's one place taken
    EXPECT_LE(due, Clock::now());
    ASSERT_TRUE(gate.tryEnter("b", due));
    EXPECT_FALSE(gate.tryEnter("c", due));  // both places in all
    gate.leave("a");
    EXPECT_TRUE(gate.tryEnter("c", due));
    EXPECT_EQ(gate.peak(), 2);
}

// An https request through a proxy holds a place like any other request of
// the crawl: while the gate is full, its CONNECT does not go out.
TEST(RequestGate, ATunnelWaitsForItsPlace) {
    ASSERT_TRUE(tlstest::Certificates::get().ok());
    TlsPolicy policy;
    policy.trusted = tlstest::Certificates::get().ca();
    setTlsPolicy(policy);
    testserver::ScriptedServer proxy([](testserver::Peer& peer) {
        peer.send("HTTP/1.0 200 Connection established\r\n\r\n");
        tlstest::serveTls(peer, "good", [](tlstest::TlsPeer& tls) {
            tls.send("HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello");
        });
    });
    ConnectionPool pool(false, 1);
    pool.gate = std::make_shared<RequestGate>(1, 1);
    const std::string origin = "https://127.0.0.1:443";
    ASSERT_TRUE(pool.gate->enter(origin, netwait::never));  // another request of the crawl
    HttpConnection connection{URL("https://127.0.0.1/page")};
    RetrievalLimits limits;
    limits.documentTimeout = 10;
    limits.pool = &pool;
    connection.setLimits(limits);
    connection.setReceiveTimeout(5);
    int result = -1;
    std::thread request([&] { result = connection.retrieve(proxy.url("/"), ""); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(proxy.requests().empty()) << "the tunnel went past the gate";
    pool.gate->leave(origin);
    request.join();
    EXPECT_EQ(result, 1) << connection.getError();
    EXPECT_EQ(proxy.requestLines(), (std::vector<std::string>{"CONNECT 127.0.0.1:443 HTTP/1.0"}));
    EXPECT_EQ(connection.readAll(), "hello");
    setTlsPolicy(TlsPolicy{});
}

}  // namespace

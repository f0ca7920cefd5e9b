#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "http/httpexchange.h"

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

}  // namespace

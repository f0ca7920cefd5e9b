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

}  // namespace

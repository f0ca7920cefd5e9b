#include "store/keyindex.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>

namespace {

using Map = std::map<std::string, int>;

// After every step the index must find exactly the map's keys: a removal
// that left a hole in a run of probes would lose the keys after it.
void expectSame(const KeyIndex<Map::value_type>& index, Map& map, int keySpace) {
    for (int k = 0; k < keySpace; ++k) {
        const std::string key = "http://www.example.org/section/page" + std::to_string(k);
        auto it = map.find(key);
        auto* found = index.find(key);
        if (it == map.end())
            ASSERT_EQ(found, nullptr) << key;
        else
            ASSERT_EQ(found, &*it) << key;
    }
}

TEST(KeyIndex, FollowsInsertsAndRemovalsOfItsMap) {
    Map map;
    KeyIndex<Map::value_type> index;
    EXPECT_EQ(index.find("absent"), nullptr);
    index.erase("absent");

    // Few keys and many steps: the table grows, fills its runs and empties
    // them again in every order.
    constexpr int keySpace = 300;
    std::uint32_t state = 12345;
    for (int step = 0; step < 6000; ++step) {
        state = state * 1103515245u + 12345u;
        const int k = static_cast<int>((state >> 8) % keySpace);
        const std::string key = "http://www.example.org/section/page" + std::to_string(k);
        if ((state >> 20) % 3 != 0) {
            auto [it, inserted] = map.try_emplace(key, k);
            if (inserted) index.insert(&*it);
        } else {
            index.erase(key);
            map.erase(key);
        }
        if (step % 97 == 0) expectSame(index, map, keySpace);
    }
    expectSame(index, map, keySpace);

    index.clear();
    EXPECT_EQ(index.find(map.begin()->first), nullptr);
}

}  // namespace

// The text hash behind the crawl's look-up tables: tables take its low bits
// for a slot and its top byte as the slot's tag, so both must vary.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "support/text.h"

namespace {

TEST(TextHash, TextsOfOneShapeSpreadOverSlotsAndTags) {
    // Links that differ in a few bytes anywhere: the front, the middle, the
    // last byte, and lengths around the eight-byte steps.
    std::vector<std::string> texts;
    for (int i = 0; i < 100000; ++i) {
        const std::string n = std::to_string(i);
        texts.push_back("http://site.example/docs/p" + n + ".html");
        texts.push_back(n + "://site.example/docs/page.html");
        texts.push_back("http://site.example/docs/page.html#" + n);
    }
    for (std::size_t length = 0; length <= 40; ++length)
        for (char c = 'a'; c <= 'z'; ++c) texts.push_back(std::string(length, 'x') + c);

    std::unordered_set<std::uint64_t> seen;
    std::array<int, 1024> slots{};
    std::array<int, 256> tags{};
    for (const std::string& text : texts) {
        const std::uint64_t hash = hashText(text);
        seen.insert(hash);
        ++slots[hash & 1023];
        ++tags[hash >> 56];
    }
    EXPECT_EQ(seen.size(), texts.size());
    const double perSlot = static_cast<double>(texts.size()) / slots.size();
    const double perTag = static_cast<double>(texts.size()) / tags.size();
    for (int count : slots) {
        EXPECT_GT(count, perSlot * 0.7);
        EXPECT_LT(count, perSlot * 1.3);
    }
    for (int count : tags) {
        EXPECT_GT(count, perTag * 0.85);
        EXPECT_LT(count, perTag * 1.15);
    }
}

TEST(TextHash, EveryByteCounts) {
    // Texts of every length up to three steps, each byte changed in turn.
    for (std::size_t length = 1; length <= 24; ++length) {
        const std::string text(length, 'q');
        std::unordered_set<std::uint64_t> seen{hashText(text)};
        for (std::size_t at = 0; at < length; ++at) {
            std::string changed = text;
            changed[at] = 'r';
            EXPECT_TRUE(seen.insert(hashText(changed)).second) << length << " " << at;
        }
    }
    EXPECT_NE(hashText(""), hashText(std::string(1, '\0')));
    EXPECT_EQ(TextViewHash{}(std::string("same")), TextViewHash{}(std::string_view("same")));
}

}  // namespace

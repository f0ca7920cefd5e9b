// Hash tables of pointers to items that live elsewhere and never move: open
// addressing with linear probing, at most half full. HashSlots is the table;
// KeyIndex indexes the entries of a std::map keyed by text. The map keeps its
// order (the order every record is written in); the index finds a key in
// about one probe where the tree compares it with a dozen or more keys that
// share long prefixes. Map nodes never move, so the index points into them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "support/text.h"

// The slots hold the pointers and, beside them, one byte of each item's hash
// (a set high bit marks a used slot): a probe compares an item only when its
// byte matches, and the hash is worked out again from the item when the table
// grows or an erase shifts it. HashOf gives an item's hash.
template <typename T, typename HashOf>
class HashSlots {
  public:
    // firstSize: the slots made on the first insert, a power of two.
    explicit HashSlots(std::size_t firstSize = 64) : firstSize_(firstSize) {}
    HashSlots(const HashSlots&) = delete;
    HashSlots& operator=(const HashSlots&) = delete;

    // The item stored with hash for which same(item) holds, or null.
    template <typename Same>
    T* find(std::size_t hash, Same same) const {
        if (slots_.empty()) return nullptr;
        const std::size_t mask = slots_.size() - 1;
        const std::uint8_t tag = tagOf(hash);
        for (std::size_t i = hash & mask; tags_[i]; i = (i + 1) & mask)
            if (tags_[i] == tag && same(*slots_[i])) return slots_[i];
        return nullptr;
    }

    // hash must be HashOf of item.
    void insert(std::size_t hash, T* item) {
        if ((used_ + 1) * 2 > slots_.size()) grow();
        place(hash, item);
        ++used_;
    }

    template <typename Same>
    void erase(std::size_t hash, Same same) {
        if (slots_.empty()) return;
        const std::size_t mask = slots_.size() - 1;
        const std::uint8_t tag = tagOf(hash);
        std::size_t i = hash & mask;
        while (tags_[i] && !(tags_[i] == tag && same(*slots_[i]))) i = (i + 1) & mask;
        if (!tags_[i]) return;
        // Backward shift: the items after the gap that probed past it move
        // into it, so no search stops early at a hole.
        for (std::size_t j = (i + 1) & mask; tags_[j]; j = (j + 1) & mask) {
            const std::size_t home = HashOf{}(*slots_[j]) & mask;
            if (((j - home) & mask) >= ((j - i) & mask)) {
                slots_[i] = slots_[j];
                tags_[i] = tags_[j];
                i = j;
            }
        }
        slots_[i] = nullptr;
        tags_[i] = 0;
        --used_;
    }

    void clear() {
        slots_.clear();
        tags_.clear();
        used_ = 0;
    }

  private:
    static std::uint8_t tagOf(std::size_t hash) {
        return static_cast<std::uint8_t>(0x80 | (hash >> (8 * sizeof(std::size_t) - 7)));
    }

    void grow() {
        std::vector<T*> old(std::max(firstSize_, slots_.size() * 2));
        old.swap(slots_);
        tags_.assign(slots_.size(), 0);
        for (T* item : old)
            if (item) place(HashOf{}(*item), item);
    }

    void place(std::size_t hash, T* item) {
        const std::size_t mask = slots_.size() - 1;
        std::size_t i = hash & mask;
        while (tags_[i]) i = (i + 1) & mask;
        slots_[i] = item;
        tags_[i] = tagOf(hash);
    }

    std::size_t firstSize_;
    std::vector<T*> slots_;           // a power of two in size, at most half used
    std::vector<std::uint8_t> tags_;  // beside slots_; 0: free
    std::size_t used_ = 0;
};

template <typename Entry>  // the map's value_type: first is the key text
class KeyIndex {
  public:
    // The entry whose key is key, or null.
    Entry* find(std::string_view key) const {
        return slots_.find(hashOf(key), [&](const Entry& entry) { return textOf(entry) == key; });
    }

    // entry's key must not be held yet.
    void insert(Entry* entry) { slots_.insert(hashOf(textOf(*entry)), entry); }

    void erase(std::string_view key) {
        slots_.erase(hashOf(key), [&](const Entry& entry) { return textOf(entry) == key; });
    }

    void clear() { slots_.clear(); }

  private:
    static std::size_t hashOf(std::string_view key) { return TextViewHash{}(key); }
    // The key's text, for keys that read as a string_view.
    static std::string_view textOf(const Entry& entry) { return std::string_view(entry.first); }
    struct HashOfEntry {
        std::size_t operator()(const Entry& entry) const { return hashOf(textOf(entry)); }
    };

    HashSlots<Entry, HashOfEntry> slots_;  // pointers into one map: never shared with a copy of it
};

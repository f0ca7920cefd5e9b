// A hash index over the entries of a std::map keyed by text. The map keeps
// its order (the order every record is written in); the index finds a key in
// about one probe where the tree compares it with a dozen or more keys that
// share long prefixes. Map nodes never move, so the index points into them.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

template <typename Entry>  // the map's value_type: first is the key text
class KeyIndex {
  public:
    KeyIndex() = default;
    // Pointers into one map must not be shared with a copy of it.
    KeyIndex(const KeyIndex&) = delete;
    KeyIndex& operator=(const KeyIndex&) = delete;

    // The entry whose key is key, or null.
    Entry* find(std::string_view key) const {
        if (slots_.empty()) return nullptr;
        const std::size_t hash = hashOf(key);
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = hash & mask; slots_[i].entry; i = (i + 1) & mask)
            if (slots_[i].hash == hash && slots_[i].entry->first == key) return slots_[i].entry;
        return nullptr;
    }

    // entry's key must not be held yet.
    void insert(Entry* entry) {
        if ((used_ + 1) * 2 > slots_.size()) grow();
        place({hashOf(entry->first), entry});
        ++used_;
    }

    void erase(std::string_view key) {
        if (slots_.empty()) return;
        const std::size_t hash = hashOf(key);
        const std::size_t mask = slots_.size() - 1;
        std::size_t i = hash & mask;
        while (slots_[i].entry && !(slots_[i].hash == hash && slots_[i].entry->first == key))
            i = (i + 1) & mask;
        if (!slots_[i].entry) return;
        // Backward shift: the entries after the gap that probed past it move
        // into it, so no search stops early at a hole.
        for (std::size_t j = (i + 1) & mask; slots_[j].entry; j = (j + 1) & mask) {
            const std::size_t home = slots_[j].hash & mask;
            if (((j - home) & mask) >= ((j - i) & mask)) {
                slots_[i] = slots_[j];
                i = j;
            }
        }
        slots_[i] = Slot{};
        --used_;
    }

    void clear() {
        slots_.clear();
        used_ = 0;
    }

  private:
    struct Slot {
        std::size_t hash = 0;
        Entry* entry = nullptr;  // null: free
    };

    static std::size_t hashOf(std::string_view key) { return std::hash<std::string_view>{}(key); }

    void grow() {
        std::vector<Slot> old(slots_.empty() ? 64 : slots_.size() * 2);
        old.swap(slots_);
        for (const Slot& slot : old)
            if (slot.entry) place(slot);
    }

    void place(const Slot& slot) {
        const std::size_t mask = slots_.size() - 1;
        std::size_t i = slot.hash & mask;
        while (slots_[i].entry) i = (i + 1) & mask;
        slots_[i] = slot;
    }

    std::vector<Slot> slots_;  // a power of two in size, at most half used
    std::size_t used_ = 0;
};

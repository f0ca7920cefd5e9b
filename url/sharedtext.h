// An immutable text that copies share, in one allocation with its count: for
// texts many records repeat (the referring page's path of every link target
// of one page) or that most records lack (a title).
#pragma once

#include <atomic>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

class SharedText {
  public:
    SharedText() = default;
    SharedText(std::string_view text) : block_(make(text)) {}
    SharedText(const std::string& text) : block_(make(text)) {}
    SharedText(const char* text) : block_(make(text)) {}
    SharedText(const SharedText& other) noexcept : block_(other.block_) { retain(); }
    SharedText(SharedText&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
    SharedText& operator=(const SharedText& other) noexcept {
        SharedText copy(other);
        std::swap(block_, copy.block_);
        return *this;
    }
    SharedText& operator=(SharedText&& other) noexcept {
        std::swap(block_, other.block_);
        return *this;
    }
    // The same text again keeps the block it has, so a record filled anew for
    // every link of one page holds that page's path once.
    SharedText& operator=(std::string_view text) {
        if (view() != text) *this = SharedText(text);
        return *this;
    }
    SharedText& operator=(const std::string& text) { return *this = std::string_view(text); }
    SharedText& operator=(const char* text) { return *this = std::string_view(text); }
    ~SharedText() { release(); }

    std::string_view view() const {
        return block_ ? std::string_view(block_->text, block_->size) : std::string_view();
    }
    operator std::string_view() const { return view(); }
    std::string str() const { return std::string(view()); }
    const char* c_str() const { return block_ ? block_->text : ""; }
    bool empty() const { return !block_; }
    std::size_t size() const { return block_ ? block_->size : 0; }

    friend bool operator==(const SharedText& a, const SharedText& b) {
        return a.block_ == b.block_ || a.view() == b.view();
    }
    friend bool operator==(const SharedText& a, std::string_view b) { return a.view() == b; }
    friend bool operator==(const SharedText& a, const std::string& b) { return a.view() == b; }
    friend bool operator==(const SharedText& a, const char* b) { return a.view() == b; }
    friend std::ostream& operator<<(std::ostream& out, const SharedText& text) {
        return out << text.view();
    }

  private:
    struct Block {
        std::atomic<int32_t> holders;
        uint32_t size;
        char text[1];  // size bytes and a zero byte
    };
    static Block* make(std::string_view text);
    void retain() noexcept {
        if (block_) block_->holders.fetch_add(1, std::memory_order_relaxed);
    }
    void release() noexcept;

    Block* block_ = nullptr;  // null for the empty text
};

// The one copy of text kept for the whole process, for the few texts that
// many objects name (content types, protocols, hosts): they hold a pointer
// to it. Never freed, as anything copied anywhere may point at it.
const std::string* internText(std::string_view text);

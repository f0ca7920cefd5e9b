// A URL held by a handle that copies share: a page's link and the record made
// for its target, or the records of a crawl and their copies, keep one URL
// between them instead of a whole URL each.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "url/url.h"

class PStreamWriter;

// Reads like a const URL; a change (setRef, setMarked, assignment) gives this
// handle a URL of its own first, so no other holder sees it. The empty handle
// reads as the invalid default URL. The count is atomic so that copies made on
// different threads stay sound, though the crawl keeps its records on one.
class SharedURL {
  public:
    SharedURL() = default;
    SharedURL(const URL& url) : block_(new Block{url}) {}
    SharedURL(URL&& url) : block_(new Block{std::move(url)}) {}
    SharedURL(const SharedURL& other) noexcept : block_(other.block_) { retain(); }
    SharedURL(SharedURL&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
    SharedURL& operator=(const SharedURL& other) noexcept {
        SharedURL copy(other);
        std::swap(block_, copy.block_);
        return *this;
    }
    SharedURL& operator=(SharedURL&& other) noexcept {
        std::swap(block_, other.block_);
        return *this;
    }
    // A URL held by this handle alone is overwritten in place.
    SharedURL& operator=(const URL& url) {
        if (!isOwnOnly()) return *this = SharedURL(url);
        block_->url = url;
        return *this;
    }
    SharedURL& operator=(URL&& url) {
        if (!isOwnOnly()) return *this = SharedURL(std::move(url));
        block_->url = std::move(url);
        return *this;
    }
    ~SharedURL() { release(); }

    const URL& get() const { return block_ ? block_->url : none(); }
    operator const URL&() const { return get(); }
    const URL* operator->() const { return &get(); }
    // The URL itself, this handle's alone from now on.
    URL& edit();
    // Parses into this handle's URL: in place when no other handle holds it
    // (its texts keep their storage), else into a new one.
    void parseurl(const URL& context, std::string_view text) {
        if (!isOwnOnly()) *this = SharedURL(URL());
        block_->url.parseurl(context, text);
    }
    // Both hold the same URL object, not merely equal ones.
    bool sharesWith(const SharedURL& other) const { return block_ == other.block_; }
    // The empty handle: no URL of its own, reads as the invalid default.
    bool isEmpty() const { return block_ == nullptr; }
    // Another handle holds this URL too.
    bool isShared() const { return block_ && block_->holders.load(std::memory_order_relaxed) > 1; }

    const std::string& getProtocol() const { return get().getProtocol(); }
    const std::string& getUser() const { return get().getUser(); }
    const std::string& getPassword() const { return get().getPassword(); }
    const std::string& getHost() const { return get().getHost(); }
    int getPort() const { return get().getPort(); }
    const std::string& getPath() const { return get().getPath(); }
    const std::string& getRef() const { return get().getRef(); }
    const std::string& getQuery() const { return get().getQuery(); }
    const std::string& getText() const { return get().getText(); }
    const std::string& getError() const { return get().getError(); }
    bool isValid() const { return get().isValid(); }
    bool isUnsupported() const { return get().isUnsupported(); }
    bool isMarked() const { return get().isMarked(); }
    std::string getString() const { return get().getString(); }
    std::string getStringNoRef() const { return get().getStringNoRef(); }
    void write(PStreamWriter& out) const { get().write(out); }
    void appendString(std::string& out, bool withRef = true) const {
        get().appendString(out, withRef);
    }

    // No copy when the value is already the one asked for.
    void setRef(std::string_view ref) {
        if (get().getRef() != ref) edit().setRef(ref);
    }
    void setMarked(bool value) {
        if (get().isMarked() != value) edit().setMarked(value);
    }

    bool operator==(const SharedURL& other) const { return get() == other.get(); }
    bool operator==(const URL& other) const { return get() == other; }
    bool operator<(const SharedURL& other) const { return get() < other.get(); }

  private:
    struct Block {
        URL url;
        std::atomic<int32_t> holders{1};
    };
    static const URL& none();
    bool isOwnOnly() const {
        return block_ && block_->holders.load(std::memory_order_acquire) == 1;
    }
    void retain() noexcept {
        if (block_) block_->holders.fetch_add(1, std::memory_order_relaxed);
    }
    void release() noexcept {
        if (block_ && block_->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) delete block_;
        block_ = nullptr;
    }

    Block* block_ = nullptr;
};

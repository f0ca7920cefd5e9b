/*
 * Builds and frees the counted blocks behind SharedText, and keeps a mutex-guarded, process-wide
 * set of interned texts.
 */
#include "url/sharedtext.h"

#include <cstddef>
#include <cstring>
#include <mutex>
#include <new>

#include "support/text.h"

SharedText::Block* SharedText::make(std::string_view text) {
    if (text.empty()) return nullptr;
    // One allocation holds header and bytes: "abc" takes the offset of text plus 4, the last for
    // the terminating zero.
    void* memory = ::operator new(offsetof(Block, text) + text.size() + 1);
    Block* block = new (memory) Block;
    block->holders.store(1, std::memory_order_relaxed);
    block->size = static_cast<uint32_t>(text.size());
    std::memcpy(block->text, text.data(), text.size());
    block->text[text.size()] = 0;
    return block;
}

void SharedText::release() noexcept {
    // The last holder must see the others' use of the block finished before freeing it, hence
    // acq_rel.
    if (block_ && block_->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        block_->~Block();
        ::operator delete(block_);
    }
    block_ = nullptr;
}

const std::string* internText(std::string_view text) {
    static std::mutex lock;
    static auto* texts = new TextSet();
    std::lock_guard<std::mutex> hold(lock);
    auto found = texts->find(text);
    if (found == texts->end()) found = texts->emplace(text).first;
    return &*found;
}

/*
 * Gives SharedURL its empty value and its copy-on-write step.
 */
#include "url/sharedurl.h"

const URL& SharedURL::none() {
    static const URL empty;
    return empty;
}

URL& SharedURL::edit() {
    if (!block_) {
        block_ = new Block{};
    } else if (block_->holders.load(std::memory_order_acquire) != 1) {
        // Copied before release(), which may delete the old block.
        Block* own = new Block{block_->url};
        release();
        block_ = own;
    }
    return block_->url;
}

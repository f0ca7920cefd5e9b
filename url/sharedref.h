// A reference-counted handle for objects shared between owners (connections,
// parsers, visitors): a count that starts at 1, an owns flag and the object.
// Releasing the last reference destroys the object when the flag is set, so a
// handle may also share an object that lives elsewhere (owns = false).
#pragma once

#include <concepts>
#include <utility>

namespace sharedref_detail {
struct Block {
    int count = 1;
    bool owns = true;
    void* object = nullptr;
    void (*destroy)(void*) = nullptr;
};
}  // namespace sharedref_detail

template <typename T>
class SharedRef {
  public:
    // The empty handle: no object, count 0.
    SharedRef() = default;

    // Takes the object; with owns it is deleted with the last reference.
    explicit SharedRef(T* object, bool owns = true) {
        if (!object) return;
        block_ = new sharedref_detail::Block;
        block_->owns = owns;
        block_->object = object;
        block_->destroy = [](void* p) { delete static_cast<T*>(p); };
        object_ = object;
    }

    SharedRef(const SharedRef& other) : block_(other.block_), object_(other.object_) { acquire(); }
    SharedRef(SharedRef&& other) noexcept
        : block_(std::exchange(other.block_, nullptr)),
          object_(std::exchange(other.object_, nullptr)) {}

    // A handle of a derived type shares its count with this one.
    template <typename U>
    requires(std::convertible_to<U*, T*> && !std::same_as<U, T>)
        SharedRef(const SharedRef<U>& other)
        : block_(other.block_), object_(other.object_) {
        acquire();
    }

    SharedRef& operator=(const SharedRef& other) {
        if (this != &other) {
            SharedRef copy(other);
            swap(copy);
        }
        return *this;
    }
    SharedRef& operator=(SharedRef&& other) noexcept {
        if (this != &other) {
            release();
            block_ = std::exchange(other.block_, nullptr);
            object_ = std::exchange(other.object_, nullptr);
        }
        return *this;
    }

    ~SharedRef() { release(); }

    // Drops this reference; the handle is empty afterwards.
    void release() {
        if (block_ && --block_->count == 0) {
            if (block_->owns && block_->destroy) block_->destroy(block_->object);
            delete block_;
        }
        block_ = nullptr;
        object_ = nullptr;
    }

    void swap(SharedRef& other) noexcept {
        std::swap(block_, other.block_);
        std::swap(object_, other.object_);
    }

    T* get() const { return object_; }
    T* operator->() const { return object_; }
    T& operator*() const { return *object_; }
    explicit operator bool() const { return object_ != nullptr; }
    bool isEmpty() const { return object_ == nullptr; }

    // Number of handles sharing the object (0 for the empty handle).
    int count() const { return block_ ? block_->count : 0; }
    bool owns() const { return block_ && block_->owns; }

  private:
    template <typename U>
    friend class SharedRef;

    void acquire() {
        if (block_) ++block_->count;
    }

    sharedref_detail::Block* block_ = nullptr;
    T* object_ = nullptr;
};

// A new owning handle of a newly made object.
template <typename T, typename... Args>
SharedRef<T> makeSharedRef(Args&&... args) {
    return SharedRef<T>(new T(std::forward<Args>(args)...), true);
}

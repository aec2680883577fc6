// Blocks of objects that stay in place while more are made.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <vector>

namespace kelvara {

// Objects made one by one that stay in place: blocks of many at a time.
template <class T>
class Arena {
 public:
  T& Make() {
    if (used_ == kBlock) {
      blocks_.push_back(std::make_unique<T[]>(kBlock));
      used_ = 0;
    }
    return blocks_.back()[used_++];
  }

 private:
  static constexpr size_t kBlock = 1024;
  std::vector<std::unique_ptr<T[]>> blocks_;
  size_t used_ = kBlock;
};

// Room for objects that other threads make in place: handed out unmade, in
// blocks, so that the threads making them are the first to touch the memory.
// Every place handed out must hold a made object when the room goes.
template <class T>
class Room {
 public:
  Room() = default;
  Room(const Room&) = delete;
  Room& operator=(const Room&) = delete;
  ~Room() {
    for (size_t b = 0; b < blocks_.size(); ++b) {
      size_t n = b + 1 == blocks_.size() ? used_ : kBlock;
      for (size_t i = 0; i < n; ++i) At(b, i)->~T();
      ::operator delete(blocks_[b], std::align_val_t(alignof(T)));
    }
  }
  void* Take() {
    if (used_ == kBlock) {
      blocks_.push_back(::operator new(kBlock * sizeof(T), std::align_val_t(alignof(T))));
      used_ = 0;
    }
    return At(blocks_.size() - 1, used_++);
  }

 private:
  static constexpr size_t kBlock = 1024;
  T* At(size_t block, size_t i) const { return static_cast<T*>(blocks_[block]) + i; }
  std::vector<void*> blocks_;
  size_t used_ = kBlock;
};

}  // namespace kelvara

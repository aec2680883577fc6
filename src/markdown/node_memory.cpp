#include "markdown/node_memory.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/sanitizers.h"

namespace kelvara::render {
namespace {

thread_local NodeMemory* newest = nullptr;

// Under AddressSanitizer every block is one of the system's, freed when
// freed and moved when grown, so that a read past a block or from a freed
// one (by the parser as by us) is reported instead of landing in a chunk.
constexpr bool kBlocksFromSystem = kAddressSanitizer;

constexpr size_t kAlign = 16;
constexpr size_t kFirstChunk = 32 * 1024;
constexpr size_t kLargestChunk = 1024 * 1024;
// A block this large gets a chunk of its own: the current one goes on.
constexpr size_t kOwnChunk = 16 * 1024;

size_t Rounded(size_t size) { return (size + kAlign - 1) & ~(kAlign - 1); }

void* SystemAlloc(size_t size) {
  void* p = std::malloc(size);
  if (p == nullptr) std::abort();  // as cmark-gfm's own allocator does
  return p;
}

}  // namespace

// Before every block: who it came from (null for the system) and its size.
struct alignas(kAlign) NodeMemory::Header {
  NodeMemory* owner;
  size_t size;
};

NodeMemory::NodeMemory() : nextChunk_(kFirstChunk), older_(newest) {
  if (older_ != nullptr) older_->newer_ = this;
  newest = this;
}

NodeMemory::~NodeMemory() {
  if (newer_ != nullptr) {
    newer_->older_ = older_;
  } else {
    newest = older_;
  }
  if (older_ != nullptr) older_->newer_ = newer_;
  for (void* chunk : chunks_) std::free(chunk);
  for (void* block : blocks_) std::free(block);
}

cmark_mem* NodeMemory::Allocator() {
  static cmark_mem allocator = {Calloc, Realloc, Free};
  return &allocator;
}

void* NodeMemory::Take(size_t size) {
  if constexpr (kBlocksFromSystem) {
    auto* header = static_cast<Header*>(SystemAlloc(sizeof(Header) + size));
    *header = {this, size};
    blocks_.insert(header);
    return header + 1;
  }
  size = Rounded(size);
  size_t need = sizeof(Header) + size;
  char* at;
  if (static_cast<size_t>(end_ - top_) >= need) [[likely]] {
    at = top_;
    top_ += need;
  } else {
    at = TakeChunk(need);
  }
  auto* header = reinterpret_cast<Header*>(at);
  header->owner = this;
  header->size = size;
  return header + 1;
}

char* NodeMemory::TakeChunk(size_t need) {
  if (need > kOwnChunk) {
    char* at = static_cast<char*>(SystemAlloc(need));
    chunks_.push_back(at);
    return at;
  }
  start_ = top_ = static_cast<char*>(SystemAlloc(nextChunk_));
  end_ = top_ + nextChunk_;
  chunks_.push_back(start_);
  nextChunk_ = std::min(nextChunk_ * 2, kLargestChunk);
  char* at = top_;
  top_ += need;
  return at;
}

bool NodeMemory::IsTop(const Header* header) const {
  auto at = reinterpret_cast<uintptr_t>(header);
  auto top = reinterpret_cast<uintptr_t>(top_);
  return at >= reinterpret_cast<uintptr_t>(start_) && at < top &&
         at + sizeof(Header) + header->size == top;
}

void* NodeMemory::Calloc(size_t count, size_t size) {
  size_t bytes;
  if (__builtin_mul_overflow(count, size, &bytes) || bytes > SIZE_MAX / 2) std::abort();
  void* block;
  if (newest != nullptr) {
    block = newest->Take(bytes);
  } else {
    auto* header = static_cast<Header*>(SystemAlloc(sizeof(Header) + bytes));
    *header = {nullptr, bytes};
    block = header + 1;
  }
  std::memset(block, 0, bytes);
  return block;
}

void* NodeMemory::Realloc(void* block, size_t size) {
  if (block == nullptr) {
    if (newest != nullptr) return newest->Take(size);
    auto* header = static_cast<Header*>(SystemAlloc(sizeof(Header) + size));
    *header = {nullptr, size};
    return header + 1;
  }
  Header* header = static_cast<Header*>(block) - 1;
  NodeMemory* owner = header->owner;
  if (owner == nullptr) {
    header = static_cast<Header*>(std::realloc(header, sizeof(Header) + size));
    if (header == nullptr) std::abort();
    header->size = size;
    return header + 1;
  }
  if constexpr (kBlocksFromSystem) {
    void* moved = owner->Take(size);
    std::memcpy(moved, block, std::min(size, header->size));
    Free(block);
    return moved;
  }
  if (size <= header->size) return block;
  // The newest block of its chunk grows in place while there is room.
  size_t grown = Rounded(size);
  if (owner->IsTop(header) &&
      static_cast<size_t>(owner->end_ - static_cast<char*>(block)) >= grown) {
    owner->top_ = static_cast<char*>(block) + grown;
    header->size = grown;
    return block;
  }
  void* moved = owner->Take(size);
  std::memcpy(moved, block, header->size);
  return moved;
}

void NodeMemory::Free(void* block) {
  if (block == nullptr) return;
  Header* header = static_cast<Header*>(block) - 1;
  if (header->owner == nullptr) {
    std::free(header);
    return;
  }
  if constexpr (kBlocksFromSystem) {
    header->owner->blocks_.erase(header);
    std::free(header);
    return;
  }
  // The rest goes with the memory; the newest block of a chunk is taken
  // back at once (a parser's scratch buffers are freed soon after made).
  if (header->owner->IsTop(header)) header->owner->top_ = reinterpret_cast<char*>(header);
}

}  // namespace kelvara::render

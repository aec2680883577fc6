// The memory a Markdown document is parsed into: taken from the system in
// large chunks and given back all at once when the document goes, instead of
// one allocator call for every node and text the parser makes (and another to
// free each of them again).
#pragma once

#include <cmark-gfm.h>

#include <cstddef>
#include <unordered_set>
#include <vector>

namespace kelvara::render {

class NodeMemory {
 public:
  // The newest memory of the calling thread until it goes: what the
  // allocator below is asked for on this thread meanwhile comes from it, so
  // a tree is made and edited while its document is the newest one alive on
  // its thread (the documents of a thread may go in any order).
  NodeMemory();
  ~NodeMemory();
  NodeMemory(const NodeMemory&) = delete;
  NodeMemory& operator=(const NodeMemory&) = delete;

  // The allocator to hand to cmark-gfm. Without a NodeMemory on the thread
  // it falls back to the system's, block by block.
  static cmark_mem* Allocator();

 private:
  struct Header;
  static void* Calloc(size_t count, size_t size);
  static void* Realloc(void* block, size_t size);
  static void Free(void* block);
  inline void* Take(size_t size);
  // A new chunk for a block of `need` bytes, its header included.
  [[gnu::noinline]] char* TakeChunk(size_t need);
  bool IsTop(const Header* header) const;

  std::vector<void*> chunks_;
  char* start_ = nullptr;  // the current chunk
  char* top_ = nullptr;    // its next free byte
  char* end_ = nullptr;
  size_t nextChunk_;
  NodeMemory* older_;  // the thread's memories, newest first
  NodeMemory* newer_ = nullptr;
  std::unordered_set<void*> blocks_;  // under AddressSanitizer: the blocks not freed
};

}  // namespace kelvara::render

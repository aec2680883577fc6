// The memory documents are parsed into: blocks handed out zeroed and kept
// whole as they grow, and each thread's newest memory found again whatever
// order documents go in.
#include "markdown/node_memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "markdown/document.h"
#include "markdown/markdown.h"

namespace kelvara::render {
namespace {

TEST(NodeMemoryTest, BlocksAreZeroedAndKeepTheirBytesAsTheyGrow) {
  NodeMemory memory;
  cmark_mem* mem = NodeMemory::Allocator();
  auto* a = static_cast<char*>(mem->calloc(3, 7));
  for (int i = 0; i < 21; ++i) ASSERT_EQ(a[i], 0) << i;
  std::memcpy(a, "twenty one bytes long", 21);
  // the newest block grows where it is, then past its chunk's end
  for (size_t size : {40, 200, 5000, 70000, 300000}) {
    a = static_cast<char*>(mem->realloc(a, size));
    ASSERT_EQ(std::string(a, 21), "twenty one bytes long") << size;
  }
  // an older block grows elsewhere, and the one after it stays as it was
  auto* b = static_cast<char*>(mem->calloc(1, 16));
  std::memcpy(b, "sixteen bytes ok", 16);
  auto* c = static_cast<char*>(mem->calloc(1, 8));
  std::memcpy(c, "8 bytes", 8);
  b = static_cast<char*>(mem->realloc(b, 4096));
  EXPECT_EQ(std::string(b, 16), "sixteen bytes ok");
  EXPECT_STREQ(c, "8 bytes");
  // a freed block that was the newest is handed out again, zeroed
  mem->free(c);
  auto* d = static_cast<char*>(mem->calloc(1, 8));
  EXPECT_EQ(std::string(d, 8), std::string(8, '\0'));
  mem->free(nullptr);
}

TEST(NodeMemoryTest, DocumentsMayGoInAnyOrder) {
  // A text whose rendering edits the tree (a character reference among
  // typographic characters) after the parse, while another document lives.
  const std::string text = "Say &quot;hi&quot; -- *now* & [go](/x)\n";
  const std::string want = Markdown(text, {});
  auto first = std::make_unique<Document>(ParseMarkdown("# First\n"));
  auto second = std::make_unique<Document>(ParseMarkdown("# Second\n"));
  first.reset();  // the older goes first: the newer stays the thread's
  EXPECT_EQ(Markdown(text, {}), want);
  second.reset();
  EXPECT_EQ(Markdown(text, {}), want);
  // with no document on the thread, blocks come from the system
  cmark_mem* mem = NodeMemory::Allocator();
  auto* loose = static_cast<char*>(mem->calloc(1, 32));
  loose = static_cast<char*>(mem->realloc(loose, 100000));
  EXPECT_EQ(loose[0], 0);
  mem->free(loose);
}

}  // namespace
}  // namespace kelvara::render

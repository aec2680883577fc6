// One RAII layer over cmark-gfm: parsing a document with the extensions our
// HTML writer knows, and owning the resulting tree.
#pragma once

#include <cmark-gfm.h>
// The node layout, for reading texts and walking the tree without the
// library's copying getters and calls.
#include <cmark-gfm/node.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "markdown/node_memory.h"

namespace kelvara::render {

// A parsed tree and the memory it lives in, which goes with it at once. The
// tree is read and edited on the thread that parsed it (see NodeMemory).
class Document {
 public:
  Document() = default;
  Document(std::unique_ptr<NodeMemory> memory, cmark_node* root)
      : memory_(std::move(memory)), root_(root) {}
  cmark_node* get() const { return root_; }
  explicit operator bool() const { return root_ != nullptr; }

 private:
  std::unique_ptr<NodeMemory> memory_;
  cmark_node* root_ = nullptr;
};

// Node types that extensions add at run time.
struct ExtensionNodeTypes {
  cmark_node_type table;
  cmark_node_type tableRow;
  cmark_node_type tableCell;
  cmark_node_type strikethrough;
  cmark_node_type defList;
  cmark_node_type defTerm;
  cmark_node_type defDescription;
};
const ExtensionNodeTypes& NodeTypes();

// Node texts read in place (cmark-gfm's getters copy them to terminate
// them): the literal of text, code, raw HTML, footnote references and code
// blocks; a link's or image's destination and title; a code block's info.
std::string_view LiteralOf(cmark_node* node);
// The chunk LiteralOf reads, or null for a node that has no literal.
cmark_chunk* LiteralChunkOf(cmark_node* node);
std::string_view UrlOf(cmark_node* node);
std::string_view TitleOf(cmark_node* node);
std::string_view FenceInfoOf(cmark_node* node);

// Calls visit(node, entering) for every node under `root` in document order,
// as cmark-gfm's iterator does (leaves are only entered), without allocating.
template <class Visit>
void Walk(cmark_node* root, Visit&& visit);

// The raw Markdown a block was built from (a heading's text between its
// markers, lines joined by line feeds); kept by the parser after inline
// parsing.
std::string_view RawContent(cmark_node* node);

// `text` with every byte that starts no valid UTF-8 sequence replaced by
// U+FFFD; std::nullopt when it is valid already.
std::optional<std::string> RepairUtf8(std::string_view text);

// Parses UTF-8 Markdown (invalid sequences replaced) with tables,
// strikethrough, extended autolinks, definition lists and footnotes, raw HTML
// kept, with source positions. Null only when the parser fails.
Document ParseMarkdown(std::string_view text);
// As ParseMarkdown, with every pass of the parser and its extensions over
// the finished tree run, also where the text shows that they can change
// nothing (ParseMarkdown leaves them out there).
Document ParseMarkdownFully(std::string_view text);
// As ParseMarkdownFully, with the stand-ins that keep cmark-gfm from reading
// a bracket before an escaped or referenced caret as a footnote reference
// always used where they can be (ParseMarkdown uses them where such a
// bracket is).
Document ParseMarkdownGuarded(std::string_view text);

// The library's extension of that name ("table", "strikethrough",
// "autolink") as parses here attach it, for code that drives the library's
// own parser beside ours (on the same thread: strikethrough's inline
// characters are switched on and off by each parse). The library's own
// autolink extension would switch its characters off, for every parser in
// the process, at the end of each parse. Null if the library has none.
cmark_syntax_extension* LibraryExtension(std::string_view name);

namespace detail {
inline bool IsLeaf(const cmark_node* node) {
  switch (node->type) {
    case CMARK_NODE_HTML_BLOCK:
    case CMARK_NODE_THEMATIC_BREAK:
    case CMARK_NODE_CODE_BLOCK:
    case CMARK_NODE_TEXT:
    case CMARK_NODE_SOFTBREAK:
    case CMARK_NODE_LINEBREAK:
    case CMARK_NODE_CODE:
    case CMARK_NODE_HTML_INLINE:
      return true;
    default:
      return false;
  }
}
}  // namespace detail

template <class Visit>
void Walk(cmark_node* root, Visit&& visit) {
  cmark_node* node = root;
  bool entering = true;
  for (;;) {
    visit(node, entering);
    if (entering && !detail::IsLeaf(node)) {
      if (cmark_node* child = node->first_child) {
        node = child;
      } else {
        entering = false;
      }
      continue;
    }
    if (node == root) return;
    if (cmark_node* next = node->next) {
      node = next;
      entering = true;
    } else {
      node = node->parent;
      entering = false;
    }
  }
}

}  // namespace kelvara::render

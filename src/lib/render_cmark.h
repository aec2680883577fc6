// One RAII layer over cmark-gfm: parsing a document with the extensions our
// HTML writer knows, and owning the resulting tree.
#pragma once

#include <cmark-gfm.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kelvara::render {

struct NodeFree {
  void operator()(cmark_node* node) const { cmark_node_free(node); }
};
using Document = std::unique_ptr<cmark_node, NodeFree>;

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

// The raw Markdown a block was built from (a heading's text between its
// markers, lines joined by line feeds); kept by the parser after inline
// parsing.
std::string_view RawContent(cmark_node* node);

// `text` with every byte that starts no valid UTF-8 sequence replaced by
// U+FFFD; std::nullopt when it is valid already.
std::optional<std::string> RepairUtf8(std::string_view text);

// Parses UTF-8 Markdown (invalid sequences replaced) with tables,
// strikethrough, extended autolinks, definition lists and footnotes, raw HTML
// kept. Null only when the parser fails.
Document ParseMarkdown(std::string_view text);

}  // namespace kelvara::render

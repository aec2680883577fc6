#include "lib/render_cmark.h"

#include <cmark-gfm-core-extensions.h>
// The raw content buffer's length is only reachable through the internal
// node layout; its text is not always terminated.
#include <cmark-gfm/node.h>

#include <mutex>

#include "lib/render_deflist.h"

// Node types that the core extensions library exports once its extensions
// are made.
extern "C" {
extern cmark_node_type CMARK_NODE_TABLE;
extern cmark_node_type CMARK_NODE_TABLE_ROW;
extern cmark_node_type CMARK_NODE_TABLE_CELL;
extern cmark_node_type CMARK_NODE_STRIKETHROUGH;
}

namespace kelvara::render {
namespace {

constexpr int kParseOptions = CMARK_OPT_UNSAFE | CMARK_OPT_FOOTNOTES | CMARK_OPT_VALIDATE_UTF8 |
                              CMARK_OPT_STRIKETHROUGH_DOUBLE_TILDE;

struct ParserFree {
  void operator()(cmark_parser* parser) const { cmark_parser_free(parser); }
};
using Parser = std::unique_ptr<cmark_parser, ParserFree>;

// The extensions, looked up once per process, in the order they are tried.
// Definition lists come before tables: the table extension claims every
// paragraph continuation line it is offered.
struct Extensions {
  cmark_syntax_extension* list[4];
  ExtensionNodeTypes types;
};

const Extensions& LoadExtensions() {
  static const Extensions extensions = [] {
    cmark_gfm_core_extensions_ensure_registered();
    Extensions e{};
    e.list[0] = DefinitionListExtension();
    e.list[1] = cmark_find_syntax_extension("table");
    e.list[2] = cmark_find_syntax_extension("strikethrough");
    e.list[3] = cmark_find_syntax_extension("autolink");
    const DefinitionListTypes& dl = DefinitionListNodeTypes();
    e.types = {CMARK_NODE_TABLE, CMARK_NODE_TABLE_ROW, CMARK_NODE_TABLE_CELL,
               CMARK_NODE_STRIKETHROUGH, dl.list, dl.term, dl.description};
    return e;
  }();
  return extensions;
}

// cmark-gfm switches process-wide character tables on and off around every
// inline pass, and the table extension uses a process-wide arena, so two
// parses must never overlap.
std::mutex parseMutex;

}  // namespace

const ExtensionNodeTypes& NodeTypes() { return LoadExtensions().types; }

std::string_view RawContent(cmark_node* node) {
  if (node->content.size <= 0) return {};
  return {reinterpret_cast<const char*>(node->content.ptr),
          static_cast<size_t>(node->content.size)};
}

Document ParseMarkdown(std::string_view text) {
  const Extensions& extensions = LoadExtensions();
  std::lock_guard<std::mutex> lock(parseMutex);
  Parser parser(cmark_parser_new(kParseOptions));
  if (!parser) return nullptr;
  for (cmark_syntax_extension* ext : extensions.list) {
    if (ext != nullptr) cmark_parser_attach_syntax_extension(parser.get(), ext);
  }
  cmark_parser_feed(parser.get(), text.data(), text.size());
  return Document(cmark_parser_finish(parser.get()));
}

}  // namespace kelvara::render

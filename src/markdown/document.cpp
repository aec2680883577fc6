#include "markdown/document.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
// The extension layout, to copy one without its pass over the tree.
#include <cmark-gfm/syntax_extension.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>

#include "markdown/bracket_carets.h"
#include "markdown/deflist.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Input is made valid UTF-8 before parsing (RepairUtf8): one pass over the
// whole text that copies only when a byte must be replaced, instead of
// cmark-gfm copying every line. Source positions place every text node in
// its block's source, where escapes and character references are found again.
constexpr int kParseOptions = CMARK_OPT_UNSAFE | CMARK_OPT_FOOTNOTES |
                              CMARK_OPT_STRIKETHROUGH_DOUBLE_TILDE | CMARK_OPT_SOURCEPOS;

struct ParserFree {
  void operator()(cmark_parser* parser) const { cmark_parser_free(parser); }
};
using Parser = std::unique_ptr<cmark_parser, ParserFree>;

// The extensions, looked up once per process, in the order they are tried.
// Definition lists come before tables: the table extension claims every
// paragraph continuation line it is offered.
//
// cmark-gfm keeps the characters that start an extension's inlines in
// process-wide tables, which each parse switches on before its inline pass
// and off after it, for each extension it has that names some: two parses
// side by side would switch them off under each other. Autolinks' are
// switched on once, for good, and parsers get a copy of the extension that
// names none of its own (it is never asked for them after). Strikethrough
// needs its list in the inline pass, to match its delimiters: it is attached
// only to texts with a tilde, which it alone reads, and those parses take
// turns. (The table extension names no characters; its process-wide arena
// is used only by the arena allocator, which nothing here uses.)
struct Extensions {
  cmark_syntax_extension* list[4];
  // The autolink extension without its list of characters, and without its
  // pass over the finished tree, which links e-mail addresses in text only.
  cmark_syntax_extension autolinks;
  cmark_syntax_extension inlineAutolinks;
  ExtensionNodeTypes types;
};
constexpr size_t kStrikethrough = 2;
constexpr size_t kAutolinks = 3;

const Extensions& LoadExtensions() {
  static const Extensions extensions = [] {
    cmark_gfm_core_extensions_ensure_registered();
    Extensions e{};
    e.list[0] = DefinitionListExtension();
    e.list[1] = cmark_find_syntax_extension("table");
    e.list[kStrikethrough] = cmark_find_syntax_extension("strikethrough");
    if (cmark_syntax_extension* library = cmark_find_syntax_extension("autolink")) {
      Parser primer(cmark_parser_new(CMARK_OPT_DEFAULT));
      if (primer) {
        cmark_parser_attach_syntax_extension(primer.get(), library);
        cmark_manage_extensions_special_characters(primer.get(), 1);
      }
      e.autolinks = *library;
      e.autolinks.special_inline_chars = nullptr;
      e.inlineAutolinks = e.autolinks;
      e.inlineAutolinks.postprocess_func = nullptr;
      e.list[kAutolinks] = library;  // attached as one of the copies
    }
    const DefinitionListTypes& dl = DefinitionListNodeTypes();
    e.types = {CMARK_NODE_TABLE,
               CMARK_NODE_TABLE_ROW,
               CMARK_NODE_TABLE_CELL,
               CMARK_NODE_STRIKETHROUGH,
               dl.list,
               dl.term,
               dl.description};
    return e;
  }();
  return extensions;
}

// Taken by the parses whose inline pass switches strikethrough's characters.
std::mutex tildeMutex;

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The length of the valid UTF-8 sequence at s[i], or 0.
size_t SequenceLength(std::string_view s, size_t i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  if (c < 0x80) return 1;
  size_t len = c >= 0xC2 && c <= 0xDF   ? 2
               : c >= 0xE0 && c <= 0xEF ? 3
               : c >= 0xF0 && c <= 0xF4 ? 4
                                        : 0;
  if (len == 0 || i + len > s.size()) return 0;
  // The second byte's range excludes overlong forms, surrogates and code
  // points past U+10FFFF.
  unsigned char lo = c == 0xE0 ? 0xA0 : c == 0xF0 ? 0x90 : 0x80;
  unsigned char hi = c == 0xED ? 0x9F : c == 0xF4 ? 0x8F : 0xBF;
  if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
  for (size_t k = 2; k < len; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
  }
  return len;
}

}  // namespace

std::optional<std::string> RepairUtf8(std::string_view text) {
  size_t i = 0;
#if defined(__SSE2__)
  // Runs of ASCII, sixteen bytes at a time.
  while (i + 16 <= text.size() && _mm_movemask_epi8(_mm_loadu_si128(
                                      reinterpret_cast<const __m128i*>(text.data() + i))) == 0) {
    i += 16;
  }
#endif
  while (i < text.size()) {
    // Runs of ASCII, eight bytes at a time.
    uint64_t word;
    if (i + 8 <= text.size() &&
        (std::memcpy(&word, text.data() + i, 8), word & 0x8080808080808080u) == 0) {
      i += 8;
      continue;
    }
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    size_t len = SequenceLength(text, i);
    if (len == 0) break;
    i += len;
  }
  if (i == text.size()) return std::nullopt;
  std::string fixed(text.substr(0, i));
  fixed.reserve(text.size() + 16);
  while (i < text.size()) {
    size_t len = SequenceLength(text, i);
    if (len == 0) {
      fixed.append(kReplacement);
      ++i;
    } else {
      fixed.append(text.substr(i, len));
      i += len;
    }
  }
  return fixed;
}

const ExtensionNodeTypes& NodeTypes() { return LoadExtensions().types; }

namespace {
std::string_view View(const cmark_chunk& chunk) {
  if (chunk.len <= 0) return {};
  return {reinterpret_cast<const char*>(chunk.data), static_cast<size_t>(chunk.len)};
}
}  // namespace

cmark_chunk* LiteralChunkOf(cmark_node* node) {
  switch (node->type) {
    case CMARK_NODE_TEXT:
    case CMARK_NODE_CODE:
    case CMARK_NODE_HTML_INLINE:
    case CMARK_NODE_HTML_BLOCK:
    case CMARK_NODE_FOOTNOTE_REFERENCE:
      return &node->as.literal;
    case CMARK_NODE_CODE_BLOCK:
      return &node->as.code.literal;
    default:
      return nullptr;
  }
}

std::string_view LiteralOf(cmark_node* node) {
  const cmark_chunk* chunk = LiteralChunkOf(node);
  return chunk ? View(*chunk) : std::string_view();
}

std::string_view UrlOf(cmark_node* node) {
  bool link = node->type == CMARK_NODE_LINK || node->type == CMARK_NODE_IMAGE;
  return link ? View(node->as.link.url) : std::string_view();
}

std::string_view TitleOf(cmark_node* node) {
  bool link = node->type == CMARK_NODE_LINK || node->type == CMARK_NODE_IMAGE;
  return link ? View(node->as.link.title) : std::string_view();
}

std::string_view FenceInfoOf(cmark_node* node) {
  return node->type == CMARK_NODE_CODE_BLOCK ? View(node->as.code.info) : std::string_view();
}

std::string_view RawContent(cmark_node* node) {
  if (node->content.size <= 0) return {};
  return {reinterpret_cast<const char*>(node->content.ptr),
          static_cast<size_t>(node->content.size)};
}

namespace {

// Whether a text node can hold an "@", which the autolink extension's pass
// over the finished tree looks for to link e-mail addresses: written as it
// is or as a character reference.
bool MayHoldAddresses(std::string_view text) {
  return text.find('@') != std::string_view::npos || text.find("&#") != std::string_view::npos ||
         text.find("&commat;") != std::string_view::npos;
}

// How a parse treats carets written escaped or as character references
// after a bracket: stand-ins as the text shows they are needed, or always
// (then without what a text that leaves no stand-in free falls back to,
// which changes the HTML).
enum class Carets { kAsNeeded, kAlways };

Document Parse(std::string_view text, bool fully, Carets carets = Carets::kAsNeeded) {
  std::optional<std::string> repaired = RepairUtf8(text);
  if (repaired) text = *repaired;
  const Extensions& extensions = LoadExtensions();
  int options = kParseOptions;
  BracketScan brackets = ScanBrackets(text);
  if (carets == Carets::kAlways) brackets.caret = true;
  if (!fully && !brackets.footnotes) options &= ~CMARK_OPT_FOOTNOTES;
  bool footnotes = (options & CMARK_OPT_FOOTNOTES) != 0;
  // A bracket before a caret written escaped or as a character reference
  // starts no footnote reference, which cmark-gfm cannot be left to see
  // (bracket_carets.h).
  std::optional<CaretStandIns> standIns;
  if (footnotes && brackets.caret) {
    standIns = CaretStandIns::Replace(text);
    if (standIns) {
      text = standIns->text();
    } else if (carets == Carets::kAsNeeded) {
      options &= ~CMARK_OPT_FOOTNOTES;  // a text that holds every stand-in
    }
  }
  bool addresses = fully || MayHoldAddresses(text);
  auto memory = std::make_unique<NodeMemory>();
  const bool tildes = text.find('~') != std::string_view::npos;
  std::unique_lock<std::mutex> turn(tildeMutex, std::defer_lock);
  if (tildes) turn.lock();
  Parser parser(cmark_parser_new_with_mem(options, NodeMemory::Allocator()));
  if (!parser) return Document();
  if (standIns && standIns->escapesLeft() && carets == Carets::kAsNeeded) {
    cmark_parser_set_backslash_ispunct_func(parser.get(), EscapableExceptCaret);
  }
  for (size_t i = 0; i < std::size(extensions.list); ++i) {
    const cmark_syntax_extension* ext = extensions.list[i];
    if (ext == nullptr || (i == kStrikethrough && !tildes)) continue;
    if (i == kAutolinks) ext = addresses ? &extensions.autolinks : &extensions.inlineAutolinks;
    // Never changed by the parser, which takes them as not const.
    cmark_parser_attach_syntax_extension(parser.get(), const_cast<cmark_syntax_extension*>(ext));
  }
  cmark_parser_feed(parser.get(), text.data(), text.size());
  cmark_node* root = cmark_parser_finish(parser.get());
  if (root != nullptr && standIns) standIns->Restore(root);
  return Document(std::move(memory), root);
}

}  // namespace

Document ParseMarkdown(std::string_view text) { return Parse(text, false); }

Document ParseMarkdownFully(std::string_view text) { return Parse(text, true); }

Document ParseMarkdownGuarded(std::string_view text) { return Parse(text, true, Carets::kAlways); }

cmark_syntax_extension* LibraryExtension(std::string_view name) {
  // Copies are never changed through the pointer (see the parse).
  if (name == "autolink" && LoadExtensions().list[kAutolinks] != nullptr) {
    return const_cast<cmark_syntax_extension*>(&LoadExtensions().autolinks);
  }
  return cmark_find_syntax_extension(std::string(name).c_str());
}

}  // namespace kelvara::render

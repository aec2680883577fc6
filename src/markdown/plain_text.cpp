#include "markdown/plain_text.h"

#include <cmark-gfm/buffer.h>
#include <cmark-gfm/houdini.h>
#include <cmark-gfm/node.h>

#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "markdown/document.h"
#include "markdown/typography.h"

namespace kelvara::render {
namespace {

// The user data of a plain text node.
char plainTag;

bool IsAsciiPunct(unsigned char c) {
  return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') ||
         (c >= '{' && c <= '~');
}
// The characters typography would change.
bool IsTypographic(unsigned char c) {
  return c == '\'' || c == '"' || c == '-' || c == '.' || c == '<' || c == '>';
}
// Emphasis and code markers: a text node made of unused ones may stand a few
// characters off its recorded position.
bool IsMarker(unsigned char c) { return c == '*' || c == '_' || c == '~' || c == '`'; }

std::string_view ContentOf(const cmark_node* block) {
  if (block->content.size <= 0) return {};
  return {reinterpret_cast<const char*>(block->content.ptr),
          static_cast<size_t>(block->content.size)};
}

// Where a text node's source starts in its block's content, from the line and
// column the inline parser recorded: lines counted from the block's first,
// columns from the block's own start.
std::optional<size_t> SourceStart(const cmark_node* text, const cmark_node* block,
                                  std::string_view content) {
  if (text->start_line <= 0) return std::nullopt;  // made after parsing (bare URLs)
  int lines = text->start_line - block->start_line;
  long column =
      static_cast<long>(text->start_column) - block->start_column - block->internal_offset;
  if (lines < 0 || column < 0) return std::nullopt;
  size_t at = 0;
  for (; lines > 0; --lines) {
    size_t end = content.find_first_of("\r\n", at);
    if (end == std::string_view::npos) return std::nullopt;
    at = end + (content.compare(end, 2, "\r\n") == 0 ? 2 : 1);
  }
  if (at + column > content.size()) return std::nullopt;
  return at + column;
}

// Walks a text node's literal along its source from `from`, noting in
// `plain` the typographic characters that were written escaped or as
// references. The end of the node's source, or std::nullopt when the two
// disagree.
std::optional<size_t> Align(std::string_view literal, std::string_view source, size_t from,
                            std::vector<size_t>& plain, cmark_strbuf& decoded) {
  plain.clear();
  size_t i = 0;
  size_t c = from;
  while (i < literal.size()) {
    unsigned char want = literal[i];
    if (c < source.size()) {
      unsigned char s = source[c];
      if (s == '\\' && c + 1 < source.size() && IsAsciiPunct(source[c + 1]) &&
          want == static_cast<unsigned char>(source[c + 1])) {
        if (IsTypographic(want)) plain.push_back(i);
        ++i;
        c += 2;
        continue;
      }
      if (s == '&') {
        cmark_strbuf_clear(&decoded);
        auto rest = reinterpret_cast<const uint8_t*>(source.data() + c + 1);
        bufsize_t used =
            houdini_unescape_ent(&decoded, rest, static_cast<bufsize_t>(source.size() - c - 1));
        std::string_view value(reinterpret_cast<const char*>(decoded.ptr),
                               static_cast<size_t>(decoded.size));
        if (used > 0 && literal.substr(i, value.size()) == value) {
          for (size_t k = 0; k < value.size(); ++k) {
            if (IsTypographic(value[k])) plain.push_back(i + k);
          }
          i += value.size();
          c += 1 + used;
          continue;
        }
      }
      if (s == want) {
        ++i;
        ++c;
        continue;
      }
      if (IsMarker(s)) {
        ++c;
        continue;
      }
    }
    if (!IsMarker(want)) return std::nullopt;
    ++i;
  }
  return c;
}

cmark_node* NewText(cmark_node* like, std::string_view text, bool plain) {
  cmark_node* node = cmark_node_new_with_mem(CMARK_NODE_TEXT, cmark_node_mem(like));
  std::string copy(text);
  cmark_node_set_literal(node, copy.c_str());
  if (plain) cmark_node_set_user_data(node, &plainTag);
  return node;
}

// Replaces `text` by runs of ordinary and plain characters.
void Split(cmark_node* text, const std::vector<size_t>& plain) {
  std::string literal(LiteralOf(text));
  std::vector<std::pair<std::string_view, bool>> runs;
  size_t start = 0;
  for (size_t k = 0; k < plain.size();) {
    size_t first = plain[k];
    size_t last = first;
    while (k + 1 < plain.size() && plain[k + 1] == last + 1) last = plain[++k];
    ++k;
    if (first > start)
      runs.emplace_back(std::string_view(literal).substr(start, first - start), false);
    runs.emplace_back(std::string_view(literal).substr(first, last + 1 - first), true);
    start = last + 1;
  }
  if (start < literal.size()) runs.emplace_back(std::string_view(literal).substr(start), false);
  cmark_node* at = text;
  for (auto [run, isPlain] : runs) {
    cmark_node* node = NewText(text, run, isPlain);
    cmark_node_insert_after(at, node);
    at = node;
  }
  cmark_node_free(text);
}

bool InAutolink(cmark_node* text) {
  cmark_node* parent = text->parent;
  return parent != nullptr && parent->type == CMARK_NODE_LINK && IsAutolink(parent);
}

}  // namespace

void MarkPlainCharacters(cmark_node* block) {
  std::string_view content = ContentOf(block);
  if (content.empty() || (std::memchr(content.data(), '\\', content.size()) == nullptr &&
                          std::memchr(content.data(), '&', content.size()) == nullptr)) {
    return;
  }
  std::vector<cmark_node*> texts;
  Walk(block, [&](cmark_node* node, bool entering) {
    if (entering && node->type == CMARK_NODE_TEXT && !InAutolink(node)) texts.push_back(node);
  });
  cmark_strbuf decoded;
  cmark_strbuf_init(cmark_node_mem(block), &decoded, 16);
  std::vector<size_t> plain;
  std::optional<size_t> cursor = 0;  // where the previous text node's source ended
  for (cmark_node* text : texts) {
    std::string_view literal = LiteralOf(text);
    std::optional<size_t> end;
    if (std::optional<size_t> start = SourceStart(text, block, content)) {
      end = Align(literal, content, *start, plain, decoded);
    }
    if (!end && cursor) end = Align(literal, content, *cursor, plain, decoded);
    if (!end) continue;
    cursor = end;
    if (!plain.empty()) Split(text, plain);
  }
  cmark_strbuf_free(&decoded);
}

bool IsPlainText(const cmark_node* text) { return text->user_data == &plainTag; }

}  // namespace kelvara::render

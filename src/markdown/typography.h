// Typographic substitutions in text: curly quotes, dashes, ellipses and
// guillemets, written as named entities. Code and raw HTML never get them.
#pragma once

#include <cmark-gfm.h>

#include <string>
#include <string_view>
#include <vector>

namespace kelvara::render {

// The plain text of one scope (a block, or one link's text) with stand-ins
// for everything that is not text, where its quotes stand and where emphasis
// begins and ends.
struct QuoteScope {
  std::string flat;
  // (offset in flat, index in marks); the index is kEmphasisStart or
  // kEmphasisEnd at the bounds of emphasis.
  std::vector<std::pair<size_t, size_t>> events;
  static constexpr size_t kEmphasisStart = static_cast<size_t>(-1);
  static constexpr size_t kEmphasisEnd = static_cast<size_t>(-2);
};

// The entity each straight quote of a block's text becomes, in the order the
// quotes appear in its text nodes.
class QuoteMarks {
 public:
  // Starts the text of `block` (a paragraph, heading, table cell or term).
  void Begin(cmark_node* block);
  // The entity for the block's next quote; "&rsquo;" once they run out. The
  // block's quotes are decided on the first call: pairs are matched within
  // link texts and outside them separately, and a quote left open inside
  // emphasis closes nothing after it.
  const char* Next();

 private:
  void Resolve(cmark_node* block);

  cmark_node* block_ = nullptr;
  bool resolved_ = false;
  std::vector<const char*> marks_;
  size_t next_ = 0;
  std::vector<QuoteScope> scopes_;  // kept between blocks to reuse their storage
};

// A link whose text is its own destination (a bare or angle-bracket URL or
// e-mail address): its text is shown as written, without substitutions.
bool IsAutolink(cmark_node* link);

// Appends a text node's literal HTML-escaped, with runs of hyphens, "...",
// "<<" and ">>" turned into entities and every quote taken from `quotes`.
void AppendTypographic(std::string& out, std::string_view text, QuoteMarks& quotes);

}  // namespace kelvara::render

// Syntax highlighting of fenced code blocks into HTML with inline styles.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvara::highlight {

enum class LineNumbers { kOff, kOn, kTable, kInline };

// Attributes of a fenced block's info string: {linenos=table,hl_lines=[2,"4-6"]}.
struct BlockAttrs {
  std::vector<std::pair<int, int>> hlLines;  // inclusive line ranges, from 1
  LineNumbers lineNumbers = LineNumbers::kOff;
  int lineNoStart = 1;
  std::optional<std::string> hlStyle;  // style for this block only
  bool nohl = false;
};

// The highlighted block: Start(true, styleAttr), the tokens, End(true), no
// trailing line feed. `lang` may be empty (the language is then guessed).
// std::nullopt when the block must fall back to the plain form.
std::optional<std::string> HighlightBlock(std::string_view code, std::string_view lang,
                                          std::string_view style, const BlockAttrs& attrs);

}  // namespace kelvara::highlight

// Styled lines -> HTML with inline styles: the last stage.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "highlight/highlight.h"
#include "highlight/theme.h"
#include "highlight/tokenizer.h"

namespace kelvara::highlight {

// The wrapper around highlighted code (and around a line-number column).
struct PreWrap {
  static std::string Start(bool code, std::string_view styleAttr);
  static std::string End(bool code);
};

// Appends `text` HTML-escaped.
void AppendEscaped(std::string& out, std::string_view text);

// The style attribute of the theme's background entry (with a leading
// space), or empty when the theme has none.
std::string BackgroundStyleAttr(const Theme& theme);

// Writes the whole block: wrapper, line numbers, marked lines, tokens.
std::string RenderBlock(const Theme& theme, const std::vector<StyledLine>& lines,
                        const BlockAttrs& attrs);

}  // namespace kelvara::highlight

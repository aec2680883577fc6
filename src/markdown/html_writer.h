// The HTML writer: walks a parsed cmark-gfm tree and writes our markup.
#pragma once

#include <cmark-gfm.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "highlight/highlight.h"

namespace kelvara::render {

// Highlights one fenced block: (code, language, style, attributes) to the
// block's markup, or std::nullopt for the plain form.
using Highlighter = std::function<std::optional<std::string>(
    std::string_view, std::string_view, std::string_view, const highlight::BlockAttrs&)>;

struct HtmlOptions {
  // The colour style for fenced code; no highlighting when unset.
  std::optional<std::string_view> highlightStyle;
  Highlighter highlighter = highlight::HighlightBlock;
  // Repair text nodes' UTF-8: needed when the source holds "[^", from which
  // cmark-gfm may rebuild text with a character cut in two.
  bool repairText = true;
};

// Appends the HTML fragment for the document `root` to `out`.
void WriteHtml(cmark_node* root, const HtmlOptions& options, std::string& out);

}  // namespace kelvara::render

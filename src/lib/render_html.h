// The HTML writer: walks a parsed cmark-gfm tree and writes our markup.
#pragma once

#include <cmark-gfm.h>

#include <optional>
#include <string>
#include <string_view>

namespace kelvara::render {

struct HtmlOptions {
  // The colour style for fenced code; no highlighting when unset.
  std::optional<std::string_view> highlightStyle;
};

// Appends the HTML fragment for the document `root` to `out`.
void WriteHtml(cmark_node* root, const HtmlOptions& options, std::string& out);

}  // namespace kelvara::render

/*
 * Runs the conversion from text to HTML: parse, pick the highlight style from the options, then
 * write into one string.
 */
#include "markdown/markdown.h"

#include "base/error.h"
#include "base/utils.h"
#include "markdown/document.h"
#include "markdown/html_writer.h"

namespace kelvara {

std::optional<std::string_view> render::HighlightStyle(const std::vector<std::string>& options) {
  constexpr std::string_view kHighlightOption = "highlight=";
  for (const std::string& option : options) {
    std::string_view o = option;
    if (o.substr(0, kHighlightOption.size()) == kHighlightOption) {
      // The view points into the caller's options, which have to outlive it. A bare prefix still
      // counts as a style, an empty one.
      return o.substr(kHighlightOption.size());
    }
  }
  return std::nullopt;
}

std::string Markdown(std::string_view text, const std::vector<std::string>& options) {
  render::Document doc = render::ParseMarkdown(text);
  if (!doc) {
    errhandle(Error("markdown: the parser could not convert the text"));
    return "";
  }
  std::string html;
  // Guesses a quarter more than the source plus 64 bytes, to spare regrowth.
  html.reserve(text.size() + text.size() / 4 + 64);
  render::HtmlOptions htmlOptions;
  htmlOptions.highlightStyle = render::HighlightStyle(options);
  htmlOptions.repairText = text.find("[^") != std::string_view::npos;
  render::WriteHtml(doc.get(), htmlOptions, html);
  return html;
}

}  // namespace kelvara

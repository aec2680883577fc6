/*
 * Turns Markdown text into an HTML fragment by parsing it to a tree and walking that with the
 * caller's options.
 */
#include "lib/render.h"

#include "lib/error.h"
#include "lib/render_cmark.h"
#include "lib/render_html.h"
#include "lib/utils.h"

namespace kelvara {
namespace {

constexpr std::string_view kHighlightOption = "highlight=";

render::HtmlOptions OptionsFrom(const std::vector<std::string>& options) {
  render::HtmlOptions html;
  for (const std::string& option : options) {
    std::string_view o = option;
    if (o.substr(0, kHighlightOption.size()) == kHighlightOption) {
      // The first such option wins. The style is a view into the caller's string, which must
      // outlive the HTML writing.
      html.highlightStyle = o.substr(kHighlightOption.size());
      break;
    }
  }
  return html;
}

}  // namespace

std::string Markdown(std::string_view text, const std::vector<std::string>& options) {
  render::Document doc = render::ParseMarkdown(text);
  if (!doc) {
    errhandle(Error("markdown: the parser could not convert the text"));
    return "";
  }
  std::string html;
  // A guess that saves regrowing: 400 bytes of text reserve 564.
  html.reserve(text.size() + text.size() / 4 + 64);
  render::WriteHtml(doc.get(), OptionsFrom(options), html);
  return html;
}

}  // namespace kelvara

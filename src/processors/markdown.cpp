#include "processors/markdown.h"

#include "markdown/markdown.h"
#include "site/page.h"

namespace kelvara {

Error ProcessMarkdown(Page& page, const std::vector<std::string>& args) {
  const std::string& text = page.Content();  // reads the source now if no one has
  // The raw text may have been converted already, on another core.
  if (auto html = page.TakeRawMarkdown(args)) {
    page.SetContent(std::move(*html));
  } else {
    page.SetContent(Markdown(text, args));
  }
  return Error();
}

}  // namespace kelvara

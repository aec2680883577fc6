#include "processors/markdown.h"

#include "markdown/job.h"
#include "markdown/markdown.h"
#include "site/page.h"
#include "site/site.h"

namespace kelvara {

Error ProcessMarkdown(Page& page, const std::vector<std::string>& args) {
  const std::string& text = page.Content();  // reads the source now if no one has
  // The raw text may have been converted already, on another core.
  if (auto html = page.site->TakeConverted(page, args)) {
    page.SetContent(std::move(*html));
  } else {
    page.SetContent(Markdown(text, args));
  }
  return Error();
}

const char* MarkdownProcessor::AheadJob() const { return kMarkdownJob; }

std::string MarkdownProcessor::AheadOptions(const std::vector<std::string>& args) const {
  return MarkdownJobOptions(args);
}

std::string MarkdownProcessor::Convert(std::string_view text,
                                       const std::vector<std::string>& args) const {
  return Markdown(text, args);
}

}  // namespace kelvara

// The markdown processor: converts a page's content from Markdown to HTML.
#pragma once

#include <string>
#include <vector>

#include "site/processor.h"

namespace kelvara {

// Converts the page's content (its raw text while the content is unset);
// the arguments are the conversion options. Never fails.
Error ProcessMarkdown(Page& page, const std::vector<std::string>& args);

class MarkdownProcessor : public Processor {
 public:
  std::string Description() const override { return "process content as a markdown"; }
  int Mode() const override { return 0; }
  Error Process(Page& page, const std::vector<std::string>& args) const override {
    return ProcessMarkdown(page, args);
  }
  bool ConvertsAhead() const override { return true; }
  const char* AheadJob() const override;
  std::string AheadOptions(const std::vector<std::string>& args) const override;
  std::string Convert(std::string_view text, const std::vector<std::string>& args) const override;
  // A pure function of the page's text.
  OrderNeed Order(Page&, const std::vector<std::string>&, const std::string*) const override {
    return OrderNeed::kNone;
  }
};

}  // namespace kelvara

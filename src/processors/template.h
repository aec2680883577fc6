// The template processors: a page put through a named site template, or its
// own text run as a template.
#pragma once

#include <string>
#include <vector>

#include "site/processor.h"

namespace kelvara {

// Runs the site template named by args[0] with the page; its output becomes
// the content.
Error ProcessTemplate(Page& page, const std::vector<std::string>& args);
// Runs the page's own text as a template in a copy of the site's set.
Error ProcessInnerTemplate(Page& page, const std::vector<std::string>& args);

class TemplateProcessor : public Processor {
 public:
  explicit TemplateProcessor(bool inner) : inner_(inner) {}
  std::string Description() const override {
    return "put content in a template (argument - template name)";
  }
  int Mode() const override { return 0; }
  Error Process(Page& page, const std::vector<std::string>& args) const override {
    return inner_ ? ProcessInnerTemplate(page, args) : ProcessTemplate(page, args);
  }
  // From what the template can reach; a page's own text is read for it when
  // it is known now.
  OrderNeed Order(Page& page, const std::vector<std::string>& args,
                  const std::string* text) const override;
  bool OrderReadsText() const override { return inner_; }

 private:
  bool inner_;
};

}  // namespace kelvara

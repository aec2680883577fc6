// A site in memory for processor tests: rules added by hand, pages made
// without files.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/utils.h"
#include "functions/template_funcs.h"
#include "processors/pagination.h"
#include "processors/registry.h"
#include "site/page.h"
#include "site/site.h"
#include "support/printed.h"

namespace kelvara::testing_site {

class TestSite {
 public:
  TestSite()
      : processors_(NewBuiltinProcessors()),
        site_("site/config", &processors_, TemplateFunctions()) {
    site_.Base = "site/";
    site_.Source = "site/src";
    site_.Output = "site/out";
  }

  Site& site() { return site_; }

  // A rule "pattern: deps" with the given commands.
  Rule& AddRule(const std::string& head, const std::vector<std::string>& commands) {
    Rule& rule = **site_.ParseRule(head);
    for (const auto& c : commands) site_.ParseCommand(rule, c);
    return rule;
  }

  // A page that is not in the site, with `content` as its text.
  std::unique_ptr<Page> NewPage(const std::string& source, const std::string& content = "",
                                const std::string& pattern = "", const Rule* rule = nullptr) {
    auto page = std::make_unique<Page>(&site_, rule, pattern, source, Time());
    page->SetWasRead(true);
    page->SetContent(content);
    return page;
  }

  // A page made the way collection makes it (its rule found by its source,
  // its pre-processors run) and added to the site unless ignored.
  Page* Collect(const std::string& source, const std::string& content) {
    auto [pattern, rules] = site_.Rules.MatchedRules(source);
    const Rule* rule = rules && !rules->empty() ? rules->front().get() : nullptr;
    auto page = NewPage(source, content, pattern, rule);
    // As collection does it: the processors that touch only the page first
    // (as if on another thread), then the rest in order.
    size_t next = 0;
    Error err = page->PeekFrom(0, true, next);
    if (!err) err = page->PeekFrom(next, false, next);
    if (!err) page->FinishPeek();
    errhandle(err);
    if (page->State() == kIgnored) return nullptr;
    return site_.AppendPage(std::move(page));
  }

  std::vector<std::string> Sources() const {
    std::vector<std::string> out;
    for (const Page* p : *site_.Pages) out.push_back(p->Source);
    return out;
  }

 private:
  ProcessorMap processors_;
  Site site_;
};

using kelvara::testing::Printed;

}  // namespace kelvara::testing_site

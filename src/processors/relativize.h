// Rewrites root-bound links into links relative to the page.
#pragma once

#include <string>
#include <vector>

#include "site/processor.h"

namespace kelvara {

class RelativizeProcessor : public Processor {
 public:
  std::string Description() const override;
  int Mode() const override { return 0; }
  Error Process(Page& page, const std::vector<std::string>& args) const override;
  // Rewrites the page's own text by its own path.
  OrderNeed Order(Page&, const std::vector<std::string>&, const std::string*) const override {
    return OrderNeed::kNone;
  }
};

Error ProcessRelativize(Page& page, const std::vector<std::string>& args);

}  // namespace kelvara

// Filters the content through an outside program.
#pragma once

#include <string>
#include <vector>

#include "site/processor.h"

namespace kelvara {

class ExternalProcessor : public Processor {
 public:
  std::string Description() const override;
  int Mode() const override { return 0; }
  Error Process(Page& page, const std::vector<std::string>& args) const override;
};

Error ProcessExternal(Page& page, const std::vector<std::string>& args);

}  // namespace kelvara

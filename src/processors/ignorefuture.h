// Drops a page dated in the future.
#pragma once

#include <string>
#include <vector>

#include "site/processor.h"

namespace kelvara {

class IgnoreFutureProcessor : public Processor {
 public:
  std::string Description() const override;
  int Mode() const override { return kModePre; }
  bool OnlyItsPage() const override { return true; }
  bool ReadsClock() const override { return true; }
  Error Process(Page& page, const std::vector<std::string>& args) const override;
};

}  // namespace kelvara

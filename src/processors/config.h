// Reads the line-form header at the top of the content.
#pragma once

#include <string>
#include <vector>

#include "site/processor.h"

namespace kelvara {

class ConfigProcessor : public Processor {
 public:
  std::string Description() const override;
  int Mode() const override { return kModePre; }
  bool OnlyItsPage() const override { return true; }
  bool ReadsContent() const override { return true; }
  Error Process(Page& page, const std::vector<std::string>& args) const override;
};

Error ProcessConfig(Page& page, const std::vector<std::string>& args);

}  // namespace kelvara

// Turns a dated file name into year/month/day directories.
#pragma once

#include <string>
#include <vector>

#include "site/processor.h"

namespace kelvara {

class JekyllifyProcessor : public Processor {
 public:
  std::string Description() const override;
  int Mode() const override { return kModePre; }
  bool OnlyItsPage() const override { return true; }
  Error Process(Page& page, const std::vector<std::string>& args) const override;
};

Error ProcessJekyllify(Page& page, const std::vector<std::string>& args);

}  // namespace kelvara

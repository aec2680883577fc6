// Moves a leading date of the file name into the page date.
#pragma once

#include <string>
#include <vector>

#include "site/processor.h"

namespace kelvara {

class DatefilenameProcessor : public Processor {
 public:
  std::string Description() const override;
  int Mode() const override { return kModePre; }
  bool OnlyItsPage() const override { return true; }
  Error Process(Page& page, const std::vector<std::string>& args) const override;
};

Error ProcessDatefilename(Page& page, const std::vector<std::string>& args);

}  // namespace kelvara

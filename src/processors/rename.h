// Renames the output file within its directory.
#pragma once

#include <string>
#include <vector>

#include "site/processor.h"

namespace kelvara {

class RenameProcessor : public Processor {
 public:
  std::string Description() const override;
  int Mode() const override { return kModePre; }
  // Holds as long as ProcessRename reads and changes nothing beyond the page it is given.
  bool OnlyItsPage() const override { return true; }
  Error Process(Page& page, const std::vector<std::string>& args) const override;
};

// Needs the target as args[0]; on an error page.Path keeps its value.
Error ProcessRename(Page& page, const std::vector<std::string>& args);

}  // namespace kelvara

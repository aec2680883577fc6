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

// The program a command names, with the site's Base (the configuration's
// directory, possibly empty): a name without "/" beside the configuration,
// else on the search path; a name with "/" as written, else under Base.
Result<std::string> FindProgramFor(const std::string& name, const std::string& base);

}  // namespace kelvara

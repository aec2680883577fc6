// Turns name.html into name/index.html.
#pragma once

#include <string>
#include <vector>

#include "site/processor.h"

namespace kelvara {

// Holds no state: Process passes its page on to the free function below, which can also be called
// without a processor object.
class DirectorifyProcessor : public Processor {
 public:
  std::string Description() const override;
  int Mode() const override { return kModePre; }
  bool OnlyItsPage() const override { return true; }
  Error Process(Page& page, const std::vector<std::string>& args) const override;
};

// Ignores args and returns no error; a path without ".html" stays unchanged.
Error ProcessDirectorify(Page& page, const std::vector<std::string>& args);

}  // namespace kelvara

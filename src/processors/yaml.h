// Reads the YAML-form header between two "---" lines.
#pragma once

#include <string>
#include <vector>

#include "site/processor.h"

namespace kelvara {

class YamlProcessor : public Processor {
 public:
  std::string Description() const override;
  int Mode() const override { return kModePre; }
  bool OnlyItsPage() const override { return true; }
  bool ReadsContent() const override { return true; }
  Error Process(Page& page, const std::vector<std::string>& args) const override;
};

// When the whole page holds no pair of separator lines, the header is reset to a new one, the
// content stays uncut and the result is still success.
Error ProcessYaml(Page& page, const std::vector<std::string>& args);

}  // namespace kelvara

// Makes one page per tag of the page's header.
#pragma once

#include <string>
#include <vector>

#include "site/processor.h"

namespace kelvara {

class TagsProcessor : public Processor {
 public:
  std::string Description() const override;
  int Mode() const override { return kModePre; }
  Error Process(Page& page, const std::vector<std::string>& args) const override;
  void Prepare(Page& page, const std::vector<std::string>& args) const override;
};

Error ProcessTags(Page& page, const std::vector<std::string>& args);

}  // namespace kelvara

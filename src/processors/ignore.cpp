/*
 * Marks the page it is given as ignored, whatever the arguments, and reports success; the method
 * forwards to the free function.
 */
#include "processors/ignore.h"

#include "site/page.h"

namespace kelvara {

std::string IgnoreProcessor::Description() const { return "ignore file"; }

Error IgnoreProcessor::Process(Page& page, const std::vector<std::string>& args) const {
  return ProcessIgnore(page, args);
}

Error ProcessIgnore(Page& page, const std::vector<std::string>& args) {
  page.SetState(kIgnored);
  return Error();
}

}  // namespace kelvara

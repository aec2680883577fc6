/*
 * Marks a page ignored when its date lies after the current moment; a page without a date passes.
 */
#include "processors/ignorefuture.h"

#include "site/page.h"

namespace kelvara {

std::string IgnoreFutureProcessor::Description() const { return "ignore file dated in future"; }

Error IgnoreFutureProcessor::Process(Page& page, const std::vector<std::string>& args) const {
  if (Time::Now().Before(page.Date)) page.SetState(kIgnored);
  return Error();
}

}  // namespace kelvara

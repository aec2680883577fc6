/*
 * Rewrites the output path of a page whose name contains a date, and leaves other pages unchanged
 * without an error.
 */
#include "processors/jekyllify.h"

#include <re2/re2.h>

#include "site/page.h"
#include "site/queries.h"

namespace kelvara {

namespace {
// Compiled when first used, not at start-up.
const RE2& DatedName() {
  static const RE2 re("(?P<Year>\\d{4})-(?P<Month>\\d{2})-(?P<Day>\\d{2})-(.*)");
  return re;
}
}  // namespace

std::string JekyllifyProcessor::Description() const {
  return "process filename 2014-05-06-name.md to path /2014/05/06/name.html as pretty permalink "
         "on Jekyll";
}

Error JekyllifyProcessor::Process(Page& page, const std::vector<std::string>& args) const {
  return ProcessJekyllify(page, args);
}

Error ProcessJekyllify(Page& page, const std::vector<std::string>& args) {
  std::string year, month, day, rest;
  // The match is not anchored: "x-2014-05-06-a.md" gives "2014/05/06/a.md", losing the "x-" but
  // keeping the extension. Only digits are checked, not calendar ranges.
  if (!RE2::PartialMatch(Name(&page), DatedName(), &year, &month, &day, &rest)) {
    return Error();
  }
  page.Path = year + "/" + month + "/" + day + "/" + rest;
  return Error();
}

}  // namespace kelvara

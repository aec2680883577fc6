/*
 * Makes a Page in memory, with a fresh header and marked as already read.
 */
#include "processors/generated.h"

#include "site/header_parse.h"
#include "site/site.h"

namespace kelvara {

std::unique_ptr<Page> NewGeneratedPage(Site* site, const Rule* rule, const std::string& pattern,
                                       const std::string& source, int64_t unixSeconds) {
  auto page = std::make_unique<Page>(site, rule, pattern, source, Time::UnixLocal(unixSeconds));
  // The cast assigns only the header part; what the constructor set outside it stays.
  static_cast<PageHeader&>(*page) = NewPageHeader();
  page->SetWasRead(true);
  return page;
}

}  // namespace kelvara

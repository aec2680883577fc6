#include "processors/generated.h"

#include "lib/header_parse.h"

namespace kelvara {

std::unique_ptr<Page> NewGeneratedPage(Site* site, const Rule* rule, const std::string& pattern,
                                       const std::string& source, int64_t unixSeconds) {
  auto page = std::make_unique<Page>(site, rule, pattern, source, Time::UnixLocal(unixSeconds));
  static_cast<PageHeader&>(*page) = NewPageHeader();
  page->SetWasRead(true);
  return page;
}

std::string ReplaceFirstStar(std::string_view pattern, std::string_view text) {
  std::string out(pattern);
  if (size_t star = out.find('*'); star != std::string::npos) out.replace(star, 1, text);
  return out;
}

}  // namespace kelvara

// Pages with no file behind them: tag pages and listing pages.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "site/page.h"

namespace kelvara {

// A page at `source` under `rule`, already read (empty raw text), with an
// empty header and the modification time `unixSeconds` in the local zone.
std::unique_ptr<Page> NewGeneratedPage(Site* site, const Rule* rule, const std::string& pattern,
                                       const std::string& source, int64_t unixSeconds);

}  // namespace kelvara

// The JSON dumps of the command line: the parsed configuration (--show-config)
// and one page's metadata (--dump).
#pragma once

#include "base/json.h"
#include "site/config.h"
#include "site/page.h"

namespace kelvara {

Json ConfigJson(const SiteConfig& config);
Json RuleJson(const Rule& rule);
Result<Json> PageJson(const Page& page);

}  // namespace kelvara

// Keeping generated output under the output directory.
#pragma once

#include <string_view>

#include "base/utils.h"

namespace kelvara {

// Whether an output path, once cleaned, climbs out of the output directory.
inline bool LeavesRoot(std::string_view path) {
  std::string clean = CleanPath(path);
  return clean == ".." || HasPrefix(clean, "../");
}

}  // namespace kelvara

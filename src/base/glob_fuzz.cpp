// libFuzzer target: pattern and path split at the first NUL; matching ends.
#include <string_view>

#include "base/glob.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  size_t nul = in.find('\0');
  std::string_view pattern = in.substr(0, nul);
  std::string_view path = nul == std::string_view::npos ? "" : in.substr(nul + 1);
  (void)kelvara::GlobMatch(pattern, path);
  return 0;
}

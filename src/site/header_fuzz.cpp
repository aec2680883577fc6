// libFuzzer target: the input as a header in both forms, and as a date.
#include <cstdio>
#include <string_view>

#include "site/header_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = std::freopen("/dev/null", "w", stdout) != nullptr;
  (void)quiet;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  (void)kelvara::ParseHeader(in);
  (void)kelvara::ParseYamlHeader(in);
  (void)kelvara::ParseHeaderDate(in);
  return 0;
}

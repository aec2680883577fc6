// libFuzzer target: any configuration text parses or fails cleanly.
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "base/utils.h"
#include "site/config.h"

// Each input goes through a temporary file because NewSiteConfig takes a path; the process id in
// its name keeps parallel fuzzers apart. Each parsed pattern is then looked up as a path.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = [] {
    std::freopen("/dev/null", "w", stdout);
    return "/tmp/kelvara-config-fuzz-" + std::to_string(getpid());
  }();
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  auto cfg = kelvara::NewSiteConfig(path);
  if (cfg) {
    for (const auto& e : (*cfg)->Rules.entries()) (void)(*cfg)->Rules.MatchedRules(e.first);
  }
  return 0;
}

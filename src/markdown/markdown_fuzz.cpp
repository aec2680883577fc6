// libFuzzer target: any bytes convert without a crash and give valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "markdown/markdown.h"
#include "support/utf8_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // The first byte switches highlighting on, so both fenced-code paths run.
  std::vector<std::string> options;
  if (size > 0 && (data[0] & 1) != 0) options.push_back("highlight=monokai");
  std::string html = kelvara::Markdown(text, options);
  if (!kelvara::testing::IsValidUtf8(html)) __builtin_trap();
  return 0;
}

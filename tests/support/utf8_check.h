// A check of well-formed UTF-8 for tests and fuzzers of text output, kept
// apart from the code it checks.
#pragma once

#include <cstddef>
#include <string_view>

namespace kelvara::testing {

// Every byte sequence in `s` is a complete UTF-8 sequence of 1 to 4 bytes.
inline bool IsValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    unsigned char c = s[i];
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    for (size_t k = 1; k < len; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += len;
  }
  return true;
}

}  // namespace kelvara::testing

// libFuzzer target for the template text operations: pattern, replacement
// and value split at NUL bytes. Checks what must hold for any input.
#include <cstdlib>
#include <string>
#include <string_view>

#include "functions/text_funcs.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

std::string_view Next(std::string_view& in) {
  size_t nul = in.find('\0');
  std::string_view part = in.substr(0, nul);
  in = nul == std::string_view::npos ? std::string_view() : in.substr(nul + 1);
  return part;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kelvara;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string_view pattern = Next(in);
  std::string_view replacement = Next(in);
  std::string_view value = in;
  if (pattern.size() > 128) return 0;  // compile time grows with the pattern

  (void)ReplaceRe(pattern, replacement, value);
  (void)Cut(pattern, replacement, value);
  (void)ReFind(pattern, value);
  (void)Matches(pattern, value);

  Check(StripHTML(value).size() <= value.size());
  Check(StripNewlines(value).find_first_of("\r\n") == std::string::npos);
  std::string_view trimmed = TrimUnicodeSpace(value);
  Check(trimmed.empty() || (trimmed.data() >= value.data() &&
                            trimmed.data() + trimmed.size() <= value.data() + value.size()));

  // Cutting after every character and joining the pieces gives the text back.
  std::string joined;
  for (const auto& piece : SplitAll("", value)) {
    Check(!piece.empty() && piece.size() <= 4);
    joined += piece;
  }
  Check(joined == value);
  Check(ReplaceN(pattern, replacement, 0, value) == value);
  Check(Excerpt(value, 1).size() <= value.size() + 6);
  Check(Hash(value).size() == 8);
  return 0;
}

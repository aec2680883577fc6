/*
 * Recognises lines made up of dashes alone: SeparatorEnd tests one position, and FindSeparator
 * applies it to the start of each line in turn.
 */
#include "processors/separator_line.h"

namespace kelvara {

size_t SeparatorEnd(std::string_view text, size_t at, Dashes dashes) {
  size_t n = 0;
  while (n < dashes.most && at + n < text.size() && text[at + n] == '-') ++n;
  // Counting stops at `most`, so a longer run leaves a dash where the line end must be. With 3 and
  // 3, "----" is no separator.
  if (n < dashes.least) return std::string_view::npos;
  size_t i = at + n;
  if (i < text.size() && text[i] == '\r') ++i;
  // A last line without a line feed does not count.
  return i < text.size() && text[i] == '\n' ? i + 1 : std::string_view::npos;
}

bool FindSeparator(std::string_view text, size_t from, Dashes dashes, size_t& start, size_t& end) {
  size_t at = from;
  // A `from` inside a line moves on to the next line's start.
  if (at > 0 && text[at - 1] != '\n') {
    at = text.find('\n', at);
    if (at == std::string_view::npos) return false;
    ++at;
  }
  while (at < text.size()) {
    size_t e = SeparatorEnd(text, at, dashes);
    if (e != std::string_view::npos) {
      start = at;
      end = e;
      return true;
    }
    at = text.find('\n', at);
    if (at == std::string_view::npos) return false;
    ++at;
  }
  return false;
}

}  // namespace kelvara

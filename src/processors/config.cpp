#include "processors/config.h"

#include "site/header_parse.h"
#include "site/page.h"

namespace kelvara {

namespace {

// The end of a separator line starting at `at` (after its line feed): four
// dashes, or three where `three` allows it, then an optional carriage return
// and a line feed; npos when there is none.
size_t SeparatorEnd(std::string_view text, size_t at, bool three) {
  size_t dashes = 0;
  while (dashes < 4 && at + dashes < text.size() && text[at + dashes] == '-') ++dashes;
  if (dashes < 3 || (dashes == 3 && !three)) return std::string_view::npos;
  size_t i = at + dashes;
  if (i < text.size() && text[i] == '\r') ++i;
  return i < text.size() && text[i] == '\n' ? i + 1 : std::string_view::npos;
}

// The first separator line at or after `from`, a line's start: (start, end
// after its line feed). Lines end at line feeds only.
bool FindSeparator(std::string_view text, size_t from, bool three, size_t& start, size_t& end) {
  size_t at = from;
  if (at > 0 && text[at - 1] != '\n') {
    at = text.find('\n', at);
    if (at == std::string_view::npos) return false;
    ++at;
  }
  while (at < text.size()) {
    size_t e = SeparatorEnd(text, at, three);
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

}  // namespace

std::string ConfigProcessor::Description() const {
  return "read config from content (separated by '----\\n')";
}

Error ConfigProcessor::Process(Page& page, const std::vector<std::string>& args) const {
  return ProcessConfig(page, args);
}

Error ProcessConfig(Page& page, const std::vector<std::string>& args) {
  // Look at the start of the page first, and at more of it only when the
  // header does not end there: the body of an unchanged page stays unread.
  for (size_t want = 4096;; want *= 4) {
    bool whole = false;
    std::string_view text = page.ContentHead(want, whole);
    size_t e1 = 0, s2 = 0, e2 = 0;
    std::string_view header;
    bool found = false;
    e1 = SeparatorEnd(text, 0, true);
    if (e1 != std::string_view::npos) {
      // Leading form: a separator line, the header, another separator line.
      found = FindSeparator(text, e1, true, s2, e2);
      if (found) header = text.substr(e1, s2 - e1);
    } else {
      // Header-first form: the header, then a line of four dashes.
      found = FindSeparator(text, 0, false, s2, e2);
      if (found) header = text.substr(0, s2);
    }
    if (!found) {
      if (!whole) continue;
      static_cast<PageHeader&>(page) = NewPageHeader();
      return Error();
    }
    PageHeader parsed = ParseHeader(header);
    static_cast<PageHeader&>(page) = std::move(parsed);
    page.CutHead(e2);
    return Error();
  }
}

}  // namespace kelvara

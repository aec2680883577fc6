#include "processors/config.h"

#include <re2/re2.h>

#include "site/header_parse.h"
#include "site/page.h"

namespace kelvara {

namespace {

// A line of three or four dashes, and a line of exactly four.
const RE2 kShortOrLongSeparator("(?m:^----?\r?\n)");
const RE2 kLongSeparator("(?m:^----\r?\n)");

// The first separator at or after `from`: (start, end after its line feed).
bool FindSeparator(const RE2& re, std::string_view text, size_t from, size_t& start, size_t& end,
                   RE2::Anchor anchor = RE2::UNANCHORED) {
  re2::StringPiece match;
  if (!re.Match(text, from, text.size(), anchor, &match, 1)) return false;
  start = static_cast<size_t>(match.data() - text.data());
  end = start + match.size();
  return true;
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
    size_t s1 = 0, e1 = 0, s2 = 0, e2 = 0;
    std::string_view header;
    bool found = false;
    if (FindSeparator(kShortOrLongSeparator, text, 0, s1, e1, RE2::ANCHOR_START)) {
      // Leading form: a separator line, the header, another separator line.
      found = FindSeparator(kShortOrLongSeparator, text, e1, s2, e2);
      if (found) header = text.substr(e1, s2 - e1);
    } else {
      // Header-first form: the header, then a line of four dashes.
      found = FindSeparator(kLongSeparator, text, 0, s2, e2);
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

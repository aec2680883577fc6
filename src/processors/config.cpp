#include "processors/config.h"

#include <re2/re2.h>

#include "lib/header_parse.h"
#include "lib/page.h"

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
  const std::string& content = page.Content();
  std::string_view text = content;
  size_t s1 = 0, e1 = 0, s2 = 0, e2 = 0;
  std::string_view header;
  if (FindSeparator(kShortOrLongSeparator, text, 0, s1, e1, RE2::ANCHOR_START)) {
    // Leading form: a separator line, the header, another separator line.
    if (!FindSeparator(kShortOrLongSeparator, text, e1, s2, e2)) {
      static_cast<PageHeader&>(page) = NewPageHeader();
      return Error();
    }
    header = text.substr(e1, s2 - e1);
  } else if (FindSeparator(kLongSeparator, text, 0, s2, e2)) {
    // Header-first form: the header, then a line of four dashes.
    header = text.substr(0, s2);
  } else {
    static_cast<PageHeader&>(page) = NewPageHeader();
    return Error();
  }
  PageHeader parsed = ParseHeader(header);
  std::string rest(text.substr(e2));
  static_cast<PageHeader&>(page) = std::move(parsed);
  page.SetContent(std::move(rest));
  return Error();
}

}  // namespace kelvara

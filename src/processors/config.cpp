#include "processors/config.h"

#include "processors/separator_line.h"
#include "site/header_parse.h"
#include "site/page.h"

namespace kelvara {

namespace {

// A line of three or four dashes, and a line of exactly four.
constexpr Dashes kShortOrLong{3, 4};
constexpr Dashes kLong{4, 4};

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
    e1 = SeparatorEnd(text, 0, kShortOrLong);
    if (e1 != std::string_view::npos) {
      // Leading form: a separator line, the header, another separator line.
      found = FindSeparator(text, e1, kShortOrLong, s2, e2);
      if (found) header = text.substr(e1, s2 - e1);
    } else {
      // Header-first form: the header, then a line of four dashes.
      found = FindSeparator(text, 0, kLong, s2, e2);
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

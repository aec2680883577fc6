#include "processors/yaml.h"

#include <re2/re2.h>

#include "site/header_parse.h"
#include "site/page.h"

namespace kelvara {

namespace {
// Compiled when first used, not at start-up.
const RE2& YamlSeparator() {
  static const RE2 re("(?m:^---\r?\n)");
  return re;
}
}  // namespace

std::string YamlProcessor::Description() const {
  return "read config from content using yaml format";
}

Error YamlProcessor::Process(Page& page, const std::vector<std::string>& args) const {
  return ProcessYaml(page, args);
}

Error ProcessYaml(Page& page, const std::vector<std::string>& args) {
  // As for the line form: more of the page only when the header needs it.
  for (size_t want = 4096;; want *= 4) {
    bool whole = false;
    std::string_view text = page.ContentHead(want, whole);
    re2::StringPiece open, close;
    bool found = YamlSeparator().Match(text, 0, text.size(), RE2::UNANCHORED, &open, 1);
    size_t openStart = 0, openEnd = 0;
    if (found) {
      openStart = static_cast<size_t>(open.data() - text.data());
      openEnd = openStart + open.size();
      found = YamlSeparator().Match(text, openEnd, text.size(), RE2::UNANCHORED, &close, 1);
    }
    if (!found) {
      if (!whole) continue;
      static_cast<PageHeader&>(page) = NewPageHeader();
      return Error();
    }
    const size_t closeStart = static_cast<size_t>(close.data() - text.data());
    // The opening line stays in: the reader takes it as the document marker.
    PageHeader parsed = ParseYamlHeader(text.substr(openStart, closeStart - openStart));
    static_cast<PageHeader&>(page) = std::move(parsed);
    page.CutHead(closeStart + close.size());
    return Error();
  }
}

}  // namespace kelvara

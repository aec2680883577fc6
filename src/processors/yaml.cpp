#include "processors/yaml.h"

#include "processors/separator_line.h"
#include "site/header_parse.h"
#include "site/page.h"

namespace kelvara {

namespace {
// A line of exactly three dashes.
constexpr Dashes kYamlSeparator{3, 3};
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
    size_t openStart = 0, openEnd = 0, closeStart = 0, closeEnd = 0;
    bool found = FindSeparator(text, 0, kYamlSeparator, openStart, openEnd) &&
                 FindSeparator(text, openEnd, kYamlSeparator, closeStart, closeEnd);
    if (!found) {
      if (!whole) continue;
      static_cast<PageHeader&>(page) = NewPageHeader();
      return Error();
    }
    // The opening line stays in: the reader takes it as the document marker.
    PageHeader parsed = ParseYamlHeader(text.substr(openStart, closeStart - openStart));
    static_cast<PageHeader&>(page) = std::move(parsed);
    page.CutHead(closeEnd);
    return Error();
  }
}

}  // namespace kelvara

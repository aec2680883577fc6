#include "processors/yaml.h"

#include <re2/re2.h>

#include "lib/header_parse.h"
#include "lib/page.h"

namespace kelvara {

namespace {
const RE2 kYamlSeparator("(?m:^---\r?\n)");
}  // namespace

std::string YamlProcessor::Description() const {
  return "read config from content using yaml format";
}

Error YamlProcessor::Process(Page& page, const std::vector<std::string>& args) const {
  return ProcessYaml(page, args);
}

Error ProcessYaml(Page& page, const std::vector<std::string>& args) {
  const std::string& content = page.Content();
  std::string_view text = content;
  re2::StringPiece open, close;
  if (!kYamlSeparator.Match(text, 0, text.size(), RE2::UNANCHORED, &open, 1)) {
    static_cast<PageHeader&>(page) = NewPageHeader();
    return Error();
  }
  const size_t openStart = static_cast<size_t>(open.data() - text.data());
  const size_t openEnd = openStart + open.size();
  if (!kYamlSeparator.Match(text, openEnd, text.size(), RE2::UNANCHORED, &close, 1)) {
    static_cast<PageHeader&>(page) = NewPageHeader();
    return Error();
  }
  const size_t closeStart = static_cast<size_t>(close.data() - text.data());
  // The opening line stays in: the reader takes it as the document marker.
  PageHeader parsed = ParseYamlHeader(text.substr(openStart, closeStart - openStart));
  std::string rest(text.substr(closeStart + close.size()));
  static_cast<PageHeader&>(page) = std::move(parsed);
  page.SetContent(std::move(rest));
  return Error();
}

}  // namespace kelvara

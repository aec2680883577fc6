#include "processors/relativize.h"

#include <re2/re2.h>

#include "lib/page.h"
#include "lib/queries.h"

namespace kelvara {

namespace {
// A link bound at the site root, and one that names another host.
const RE2 kRootBoundLink("(href|src)=[\"']/([^\"']*)[\"']");
const RE2 kProtocolRelativeLink("(href|src)=[\"']//");
}  // namespace

std::string RelativizeProcessor::Description() const {
  return "make all urls bound at root relative (allows deploying resulting site in a "
         "subdirectory)";
}

Error RelativizeProcessor::Process(Page& page, const std::vector<std::string>& args) const {
  return ProcessRelativize(page, args);
}

Error ProcessRelativize(Page& page, const std::vector<std::string>& args) {
  const std::string prefix = Rel(&page, "/");

  const std::string& content = page.Content();
  std::string_view text = content;
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  re2::StringPiece m[3];
  size_t pos = 0;
  while (pos < text.size() &&
         kRootBoundLink.Match(text, pos, text.size(), RE2::UNANCHORED, m, 3)) {
    const size_t start = static_cast<size_t>(m[0].data() - text.data());
    out.append(text.substr(pos, start - pos));
    if (RE2::PartialMatch(m[0], kProtocolRelativeLink)) {
      out.append(m[0].data(), m[0].size());
    } else {
      out.append(m[1].data(), m[1].size()).append("=\"").append(prefix);
      out.append(m[2].data(), m[2].size()).push_back('"');
    }
    pos = start + m[0].size();
  }
  out.append(text.substr(pos));
  page.SetContent(std::move(out));
  return Error();
}

}  // namespace kelvara

#include "processors/relativize.h"

#include <re2/re2.h>

#include "site/page.h"
#include "site/queries.h"

namespace kelvara {

namespace {
// A link bound at the site root, and one that names another host.
// Compiled when first used, not at start-up.
const RE2& RootBoundLink() {
  static const RE2 re("(href|src)=[\"']/([^\"']*)[\"']");
  return re;
}
const RE2& ProtocolRelativeLink() {
  static const RE2 re("(href|src)=[\"']//");
  return re;
}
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
  // Every link holds '=', a quote and '/': only there can a match begin
  // (four or three bytes before, at "href" or "src"), so the expression is
  // tried anchored at those places instead of searched for.
  size_t pos = 0;
  for (size_t eq = text.find('='); eq != std::string_view::npos; eq = text.find('=', eq + 1)) {
    if (eq + 2 >= text.size() || (text[eq + 1] != '"' && text[eq + 1] != '\'') ||
        text[eq + 2] != '/') {
      continue;
    }
    re2::StringPiece match;
    size_t start = std::string_view::npos;
    for (size_t back : {size_t{4}, size_t{3}}) {
      if (eq < back || eq - back < pos) continue;
      if (RootBoundLink().Match(text, eq - back, text.size(), RE2::ANCHOR_START, &match, 1)) {
        start = eq - back;
        break;
      }
    }
    if (start == std::string_view::npos) continue;
    out.append(text.substr(pos, start - pos));
    std::string_view m(match.data(), match.size());
    // Only a value with a second slash can name another host.
    if (m.size() > eq - start + 3 && m[eq - start + 3] == '/' &&
        RE2::PartialMatch(match, ProtocolRelativeLink())) {
      out.append(m);
    } else {
      // name, '=', quote, '/', value, quote
      out.append(m.substr(0, eq - start)).append("=\"").append(prefix);
      out.append(m.substr(eq - start + 3, m.size() - (eq - start) - 4)).push_back('"');
    }
    pos = start + m.size();
    eq = pos - 1;
  }
  out.append(text.substr(pos));
  page.SetContent(std::move(out));
  return Error();
}

}  // namespace kelvara

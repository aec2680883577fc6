/*
 * Turns a heading's raw text into an identifier distinct from those the same HeadingIds object
 * gave before. Next slugs the last line and, when that slug is taken, tries numbered suffixes
 * until one is free.
 */
#include "markdown/heading_ids.h"

#include <fmt/format.h>

namespace kelvara::render {
namespace {

bool IsIdSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsIdSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsIdSpace(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view LastLine(std::string_view content) {
  // Trimmed first, since a trailing line feed would otherwise leave an empty last line.
  content = Trim(content);
  size_t nl = content.rfind('\n');
  return nl == std::string_view::npos ? content : content.substr(nl + 1);
}

}  // namespace

// "C++ & Go" gives "c--go": the & is dropped, but the spaces around it each become a dash.
std::string HeadingSlug(std::string_view line) {
  std::string slug;
  slug.reserve(line.size());
  // Bytes of multi-byte characters are all >= 0x80 and all dropped, so a
  // byte walk equals a walk by characters here.
  for (char c : Trim(line)) {
    if (c >= 'A' && c <= 'Z') {
      slug.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      slug.push_back(c);
    } else if (IsIdSpace(c) || c == '-' || c == '_') {
      slug.push_back('-');
    }
  }
  if (slug.empty()) slug = "heading";
  return slug;
}

std::string HeadingIds::Next(std::string_view content) {
  std::string id = HeadingSlug(LastLine(content));
  if (taken_.count(id) != 0) {
    int& n = nextSuffix_.try_emplace(id, 1).first->second;
    for (;; ++n) {
      std::string candidate = fmt::format("{}-{}", id, n);
      if (taken_.count(candidate) == 0) {
        id = std::move(candidate);
        ++n;
        break;
      }
    }
  }
  // Suffixed identifiers are recorded too: after two headings "a" gave "a" and "a-1", a heading
  // "a-1" becomes "a-1-1".
  taken_.insert(id);
  return id;
}

}  // namespace kelvara::render

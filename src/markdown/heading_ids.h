// Heading identifiers: made from the raw text of a heading's last line,
// unique within one document.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace kelvara::render {

class HeadingIds {
 public:
  // The identifier for a heading whose raw content (the Markdown between the
  // markers, lines joined by line feeds) is `content`; recorded as taken.
  std::string Next(std::string_view content);

 private:
  std::unordered_set<std::string> taken_;
  // Per base identifier, the suffix to try first: every smaller one is taken,
  // so many equal headings cost no repeated probing.
  std::unordered_map<std::string, int> nextSuffix_;
};

// The identifier of one line before de-duplication: letters and digits kept
// (lower-cased), white space, '-' and '_' turned into '-', all else dropped;
// "heading" when nothing is left.
std::string HeadingSlug(std::string_view line);

}  // namespace kelvara::render

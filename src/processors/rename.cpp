/*
 * Computes a page's new output path from the target pattern in the rule's argument and stores it
 * in page.Path. A "*" in the target is filled with the text that the rule pattern's "*" matched in
 * the current file name, which Stem extracts with a regular expression. The path is assigned only
 * after all checks pass, so a failed rename leaves the page unchanged.
 */
#include "processors/rename.h"

#include <re2/re2.h>

#include "base/utils.h"
#include "processors/output_root.h"
#include "site/page.h"

namespace kelvara {

namespace {

Error CannotRename(const Page& page, const std::string& target) {
  return Error(fmt::format("'rename' rule cannot rename '{}' to '{}'", page.Pattern, target));
}

// The part of the current file name that the pattern's "*" stands for.
Result<std::string> Stem(const Page& page, const std::string& target) {
  // Quoting makes dots and brackets literal and turns "*" into "\*", which is looked for next. For
  // "post-*.md" and the file "post-hello.md" the captured stem is "hello".
  std::string expr = RE2::QuoteMeta(BaseName(page.Pattern));
  size_t star = expr.find("\\*");
  if (star == std::string::npos) return CannotRename(page, target);
  expr.replace(star, 2, fmt::format("([^{}]*)", '/'));
  RE2 re(expr, RE2::Quiet);
  if (!re.ok()) return Error(re.error());
  std::string stem;
  if (!RE2::PartialMatch(BaseName(page.Path), re, &stem)) return CannotRename(page, target);
  return stem;
}

}  // namespace

std::string RenameProcessor::Description() const {
  return "rename resulting file (argument - pattern for renaming, relative to current file "
         "location)";
}

Error RenameProcessor::Process(Page& page, const std::vector<std::string>& args) const {
  return ProcessRename(page, args);
}

Error ProcessRename(Page& page, const std::vector<std::string>& args) {
  if (args.empty()) return Error("'rename' rule needs an argument");
  const std::string& target = args[0];
  std::string name = target;
  if (size_t star = name.find('*'); star != std::string::npos) {
    // Without a "*" in the rule's pattern there is nothing to fill the target's with.
    if (page.Pattern.find('*') == std::string::npos) return CannotRename(page, target);
    auto stem = Stem(page, target);
    if (!stem) return stem.error();
    // Replaces the first "*" only: "*-*.html" with stem "post" becomes "post-*.html".
    name.replace(star, 1, *stem);
  }
  std::string path = JoinPath(DirName(page.Path), name);
  // Output is written under the output directory only.
  if (LeavesRoot(path) || path == ".") {
    return Error(
        fmt::format("'rename' rule cannot rename '{}' to '{}': page {} would leave the "
                    "output directory",
                    page.Pattern, target, page.Source));
  }
  page.Path = std::move(path);
  return Error();
}

}  // namespace kelvara

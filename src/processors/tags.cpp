#include "processors/tags.h"

#include <memory>

#include "base/utils.h"
#include "processors/generated.h"
#include "processors/output_root.h"
#include "site/page.h"
#include "site/site.h"

namespace kelvara {

std::string TagsProcessor::Description() const {
  return "generate tags pages for tags mentioned in page header (argument - tag template)";
}

Error TagsProcessor::Process(Page& page, const std::vector<std::string>& args) const {
  return ProcessTags(page, args);
}

Error ProcessTags(Page& page, const std::vector<std::string>& args) {
  if (args.empty()) return Error("'tags' rule needs an argument");
  if (!page.Tags) return Error();
  Site* site = page.site;
  // Making a tag page leaves this page's header alone.
  for (const std::string& tag : *page.Tags) {
    std::string path = ReplaceFirstStar(args[0], tag);
    if (site->HasSource(path)) continue;
    if (LeavesRoot(path)) {
      // A tag such as "../x" must not put a page outside the output directory.
      errhandle(
          Error(fmt::format("Page {}: tag '{}' gives the path '{}' outside the output "
                            "directory; no tag page made",
                            page.Source, tag, path)));
      continue;
    }
    if (LeavesPatternDir(args[0], path)) {
      // Nor in another part of the site, in place of another page.
      errhandle(
          Error(fmt::format("Page {}: tag '{}' gives the path '{}' outside the directory of "
                            "'{}'; no tag page made",
                            page.Source, tag, path, args[0])));
      continue;
    }
    auto [pattern, rules] = site->Rules.MatchedRules(path);
    if (rules == nullptr || rules->empty()) {
      return Error(fmt::format("Tag path '{}' does not match any rule", path));
    }
    if (rules->size() > 1) {
      return Error(
          fmt::format("Tags are not supported with multiple rules. Tag in question: '{}'", path));
    }
    auto tagPage = NewGeneratedPage(site, rules->front().get(), pattern, path, 0);
    tagPage->Title = tag;
    tagPage->SetListedTag(tag);
    Page* added = site->AppendPage(std::move(tagPage));
    errhandle(added->Peek());
  }
  return Error();
}

}  // namespace kelvara

/*
 * Turns each tag in a page's header into a page of its own, whose path is the command's argument
 * with the tag in place of "*". Prepare may work out the paths and their hashes beforehand;
 * ProcessTags takes them, or computes them itself, and then walks the tags in order. A tag whose
 * path already exists as a source is skipped, so posts that share a tag share its page. New pages
 * are added to the site, which makes that later lookup succeed.
 */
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

void TagsProcessor::Prepare(Page& page, const std::vector<std::string>& args) const {
  // The tag pages' paths, which the in-order step looks up one per tag.
  if (args.empty() || !page.Tags) return;
  std::vector<Page::PreparedPath> paths;
  paths.reserve(page.Tags->size());
  for (const std::string& tag : *page.Tags) {
    std::string path = ReplaceFirstStar(args[0], tag);
    // The hash must be taken before the path is moved away on the next line. It has to be the same
    // hash function as in ProcessTags, since either result goes to HasSource.
    size_t hash = std::hash<std::string_view>()(path);
    paths.push_back({std::move(path), hash});
  }
  page.SetPrepared(&args, std::move(paths));
}

Error ProcessTags(Page& page, const std::vector<std::string>& args) {
  if (args.empty()) return Error("'tags' rule needs an argument");
  // Taken before the check for tags, so prepared paths are claimed even when the page turns out to
  // have none.
  std::vector<Page::PreparedPath> prepared = page.TakePrepared(&args);
  if (!page.Tags) return Error();
  Site* site = page.site;
  // Making a tag page leaves this page's header alone.
  const std::vector<std::string>& tags = *page.Tags;
  // The counts differ when nothing was prepared or the number of tags has changed since; all paths
  // are then computed afresh.
  if (prepared.size() != tags.size()) prepared.clear();
  for (size_t k = 0; k < tags.size(); ++k) {
    const std::string& tag = tags[k];
    std::string path =
        prepared.empty() ? ReplaceFirstStar(args[0], tag) : std::move(prepared[k].path);
    size_t hash = prepared.empty() ? std::hash<std::string_view>()(path) : prepared[k].hash;
    // Also covers two tags of one page that give the same path: the second finds the page just
    // made for the first.
    if (site->HasSource(path, hash)) continue;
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
      // Unlike a bad tag path above, a rule problem ends the command. Tag pages made for earlier
      // tags stay in the site.
      return Error(fmt::format("Tag path '{}' does not match any rule", path));
    }
    if (rules->size() > 1) {
      return Error(
          fmt::format("Tags are not supported with multiple rules. Tag in question: '{}'", path));
    }
    auto tagPage = NewGeneratedPage(site, rules->front().get(), pattern, path, 0);
    tagPage->Title = tag;
    tagPage->SetListedTag(tag);
    // The site owns the page from here on, so only the returned pointer may be used.
    Page* added = site->AppendPage(std::move(tagPage));
    // Runs the tag page's own early processors. Their failure is reported but does not stop the
    // remaining tags.
    errhandle(added->Peek());
  }
  return Error();
}

}  // namespace kelvara

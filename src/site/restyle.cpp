// Watch mode's shortcut for stylesheets: copied again without a build.
#include <sys/stat.h>

#include "base/utils.h"
#include "site/site.h"

namespace kelvara {

Result<bool> Site::RecopyStylesheets(const std::vector<std::string>& changed) {
  if (changed.empty() || !out_.StillThere()) return false;
  std::vector<Page*> pages;
  for (const std::string& path : changed) {
    if (!HasSuffix(path, ".css") || path == ConfigPath) return false;
    if (Templates) {
      for (const std::string& t : *Templates) {
        if (t == path) return false;
      }
    }
    Page* page = PageBySomePath(path);
    if (page == nullptr || page->rule != nullptr || page->FullPath() != path) return false;
    // A new file, a file gone or one that is no longer plain: a build.
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    for (const auto& entry : Rules.entries()) {
      for (const auto& rule : entry.second) {
        if (!rule->Deps.empty() && rule->IsDep(page->Source)) return false;
      }
    }
    auto rel = page->OutputRel();
    if (!rel) return false;
    struct stat outSt {};
    if (lstat(JoinPath(Output, *rel).c_str(), &outSt) != 0 || !S_ISREG(outSt.st_mode)) {
      return false;
    }
    pages.push_back(page);
  }
  for (Page* page : pages) {
    auto copied = out_.Copy(page->FullPath(), *page->OutputRel());
    if (!copied) return copied.error();
  }
  return true;
}

}  // namespace kelvara

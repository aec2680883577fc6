#include "processors/generated.h"

#include <string_view>
#include <unordered_set>

#include "site/header_parse.h"
#include "site/site.h"

namespace kelvara {

std::unique_ptr<Page> NewGeneratedPage(Site* site, const Rule* rule, const std::string& pattern,
                                       const std::string& source, int64_t unixSeconds) {
  auto page = std::make_unique<Page>(site, rule, pattern, source, Time::UnixLocal(unixSeconds));
  static_cast<PageHeader&>(*page) = NewPageHeader();
  page->SetWasRead(true);
  return page;
}

namespace {

// The sources of one page list, indexed up to `seen` entries. Pages only join
// the list while it is collected, and a new collection makes a new list.
struct SourceIndex {
  std::weak_ptr<PageList> list;
  size_t seen = 0;
  std::unordered_set<std::string_view> sources;
  // Sources found before: pages never leave the list while it is collected,
  // so the answer stays, and a tag asked for again and again (one per page
  // carrying it) need not index the pages added since.
  std::unordered_set<std::string_view> found;
};

SourceIndex& Index() {
  static SourceIndex index;
  return index;
}

}  // namespace

bool SiteHasSource(const Site& site, const std::string& source) {
  SourceIndex& index = Index();
  const PageList& pages = *site.Pages;
  if (index.list.lock() != site.Pages || pages.size() < index.seen) {
    index.list = site.Pages;
    index.seen = 0;
    index.sources.clear();
    index.found.clear();
  }
  if (index.found.count(source) != 0) return true;
  for (; index.seen < pages.size(); ++index.seen) index.sources.insert(pages[index.seen]->Source);
  auto it = index.sources.find(source);
  if (it == index.sources.end()) return false;
  index.found.insert(*it);
  return true;
}

}  // namespace kelvara

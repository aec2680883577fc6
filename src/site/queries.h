// What templates ask of pages and page lists: addresses, relative links,
// filters and neighbours. Lists come back as new lists of the same pages.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "site/page.h"

namespace kelvara {

// The error of a query other than the Url family on a missing page.
Error MissingPage(std::string_view query);

// ---- one page; the Url family ends the process on a missing page ----

// The error of the Url family asked of a missing page: it ends the build.
Error UrlOfMissingPage();
// The address relative to the site root: "index.html" -> "", "a/index.html" -> "a/".
std::string Url(const Page* page);
// Url as a view of the page's path (valid while the path is unchanged).
std::string_view UrlView(const Page* page);
// The last element of Url.
std::string Name(const Page* page);
// The relative link from `page` to the site path `target`.
std::string Rel(const Page* page, std::string_view target);
// Rel, appended to `out`.
void AppendRel(std::string& out, const Page* page, std::string_view target);
std::string UrlTo(const Page* page, const Page* other);
bool Is(const Page* page, std::string_view text);
// Whether the expression matches somewhere in Url; a bad expression is
// reported and fails the call.
Result<bool> UrlMatches(const Page* page, std::string_view expression);
Result<bool> Has(const Page* page, std::string_view key, std::string_view value);
// Neighbours in the site's pages: Prev is the next older one, Next the next newer.
Page* PrevPage(const Page* page);
Page* NextPage(const Page* page);

// ---- lists ----

// Lists of thousands of pages are read in order, and their pages lie all
// over memory: asked at each position, this fetches what a listing reads of
// the pages a few positions on (the header, the path, the texts behind
// them), so that it is in the cache when their turn comes. Always inlined:
// a call to it would be dropped as a call without effects.
[[gnu::always_inline]] inline void FetchAhead(const PageList& list, size_t i) {
  constexpr size_t kPages = 8, kTexts = 4;  // the texts need the page itself first
  if (i + kPages < list.size()) {
    const Page* p = list[i + kPages];
    __builtin_prefetch(&p->Title);
    __builtin_prefetch(&p->Date);
    __builtin_prefetch(&p->Path);
  }
  if (i + kTexts < list.size()) {
    const Page* p = list[i + kTexts];
    __builtin_prefetch(p->Title.data());
    __builtin_prefetch(p->Path.data());
    __builtin_prefetch(p->Source.data());
  }
}

Result<Page*> Get(const PageList& list, int64_t position);
Result<Page*> First(const PageList& list);
Result<Page*> Last(const PageList& list);
Page* Prev(const PageList& list, const Page* page);
Page* Next(const PageList& list, const Page* page);
Result<PageList> Slice(const PageList& list, int64_t from, int64_t to);
// Oldest first, whatever order the list had.
PageList Reverse(const PageList& list);
PageList Children(const PageList& list, std::string_view prefix);
PageList WithTag(const PageList& list, std::string_view tag);
PageList GlobSource(const PageList& list, std::string_view pattern);
Result<PageList> Where(const PageList& list, std::string_view key, std::string_view value);
Result<PageList> WhereNot(const PageList& list, std::string_view key, std::string_view value);
Page* BySource(const PageList& list, std::string_view source);
Page* ByPath(const PageList& list, std::string_view path);
Result<bool> HasPage(const PageList& list, const std::function<Result<bool>(Page*)>& predicate);

}  // namespace kelvara

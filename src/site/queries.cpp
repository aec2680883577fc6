/*
 * Answers what templates ask of one page or of a list. The address queries start from UrlOf, a
 * view into the page's path, and relative links climb one level for each slash in it. List filters
 * run through Filter when the test cannot fail and through FilterOrFail when it can, as with Where
 * and WhereNot, which apply Has to the pages. Resulting lists share the Page pointers of the input
 * and keep its order, except in Reverse.
 */
#include "site/queries.h"

#include <re2/re2.h>

#include <algorithm>

#include "base/glob.h"
#include "base/utils.h"
#include "site/site.h"

namespace kelvara {

namespace {

// The Url family is only called with a page; templates asking it of a
// missing one get UrlOfMissingPage from the bindings.
const Page& Existing(const Page* page) { return *page; }

bool Visible(const Page* p) { return !p->Hide; }

bool HasTag(const Page* p, std::string_view tag) {
  if (!p->Tags) return false;
  return std::find(p->Tags->begin(), p->Tags->end(), tag) != p->Tags->end();
}

template <class Keep>
PageList Filter(const PageList& list, Keep keep) {
  PageList out;
  for (size_t i = 0; i < list.size(); ++i) {
    FetchAhead(list, i);
    if (keep(list[i])) out.push_back(list[i]);
  }
  return out;
}

template <class Keep>
Result<PageList> FilterOrFail(const PageList& list, Keep keep) {
  PageList out;
  for (Page* p : list) {
    auto r = keep(p);
    // The first error ends the filter and replaces the pages gathered so far.
    if (!r) return r.error();
    if (*r) out.push_back(p);
  }
  return out;
}

}  // namespace

Error MissingPage(std::string_view query) {
  return Error(fmt::format("{} called on a Page which does not exist", query));
}

namespace {

// The URL of a page: its path, without a final "index.html".
std::string_view UrlOf(const Page& page) {
  std::string_view path = page.Path;
  // The root page has no slash before its file name, so the suffix test below would miss it.
  if (path == "index.html") return {};
  // Cuts the 10 characters of "index.html" but keeps the slash: "blog/index.html", 15 long,
  // becomes "blog/". Testing for the slash too leaves "myindex.html" whole.
  if (HasSuffix(path, "/index.html")) return path.substr(0, path.size() - 10);
  return path;
}

}  // namespace

std::string Url(const Page* page) { return std::string(UrlOf(Existing(page))); }

std::string_view UrlView(const Page* page) { return UrlOf(Existing(page)); }

std::string Name(const Page* page) { return BaseName(Url(page)); }

std::string Rel(const Page* page, std::string_view target) {
  std::string out;
  AppendRel(out, page, target);
  return out;
}

void AppendRel(std::string& out, const Page* page, std::string_view target) {
  std::string_view url = UrlOf(Existing(page));
  // "blog/2021/post.html" has two slashes, so its links begin with "../../"; a page at the root
  // gets "./" instead, which keeps the link from being empty.
  size_t depth = std::count(url.begin(), url.end(), '/');
  if (!target.empty() && target[0] == '/') target.remove_prefix(1);
  out.reserve(out.size() + (depth == 0 ? 2 + target.size() : 3 * depth + target.size()));
  if (depth == 0) {
    out += "./";
  } else {
    for (size_t i = 0; i < depth; ++i) out += "../";
  }
  out.append(target);
}

std::string UrlTo(const Page* page, const Page* other) { return Rel(page, UrlOf(Existing(other))); }

bool Is(const Page* page, std::string_view text) {
  return UrlOf(Existing(page)) == text || page->Path == text;
}

Error UrlOfMissingPage() { return Error::Fatal(".Url called on a Page which does not exist"); }

Result<bool> UrlMatches(const Page* page, std::string_view expression) {
  // Must come before Url, which dereferences the page.
  if (page == nullptr) return UrlOfMissingPage();
  std::string url = Url(page);
  // Quiet stops RE2 from logging a bad expression itself; the report goes through errhandle below.
  RE2 re(expression, RE2::Quiet);
  if (!re.ok()) {
    std::string msg = fmt::format("Incorrect regex given to Page.UrlMatches: '{}' ", expression);
    errhandle(Error(msg));
    return Error(msg + re.error());
  }
  return RE2::PartialMatch(url, re);
}

Result<bool> Has(const Page* page, std::string_view key, std::string_view value) {
  // Asked before the null check so that a missing page gives the fatal error of the Url family,
  // not MissingPage.
  if (key == "Url") return UrlMatches(page, value);
  if (page == nullptr) return MissingPage("Has");
  if (key == "Tag") return HasTag(page, value);
  if (key == "Hide") return (page->Hide && value == "true") || (!page->Hide && value == "false");
  if (key == "Title") return page->Title == value;
  if (key == "Source") {
    auto m = GlobMatch(value, page->Source);
    // A malformed pattern counts as no match rather than as an error.
    return m.ok() && *m;
  }
  // Stays empty when the page lacks the key, so asking for an absent key with an empty value is
  // true.
  std::string_view have;
  if (page->Other) {
    auto it = page->Other->find(std::string(key));
    if (it != page->Other->end()) have = it->second;
  }
  return have == value;
}

Page* PrevPage(const Page* page) { return page ? Prev(*page->site->Pages, page) : nullptr; }
Page* NextPage(const Page* page) { return page ? Next(*page->site->Pages, page) : nullptr; }

Result<Page*> Get(const PageList& list, int64_t position) {
  // Checked while still signed: a negative position cast to size_t would become a huge index.
  if (position < 0 || position >= static_cast<int64_t>(list.size())) {
    return Error(fmt::format("index out of range: {} (length {})", position, list.size()));
  }
  return list[static_cast<size_t>(position)];
}

Result<Page*> First(const PageList& list) {
  if (list.empty()) return Error("First called on an empty list");
  return list.front();
}

Result<Page*> Last(const PageList& list) {
  if (list.empty()) return Error("Last called on an empty list");
  return list.back();
}

Page* Prev(const PageList& list, const Page* page) {
  auto it = std::find(list.begin(), list.end(), page);
  // Site order is newest first, so the older neighbour lies one position further on; the last
  // page, or one not in the list, has none.
  if (it == list.end() || it + 1 == list.end()) return nullptr;
  return *(it + 1);
}

Page* Next(const PageList& list, const Page* page) {
  auto it = std::find(list.begin(), list.end(), page);
  if (it == list.end() || it == list.begin()) return nullptr;
  return *(it - 1);
}

Result<PageList> Slice(const PageList& list, int64_t from, int64_t to) {
  const int64_t len = static_cast<int64_t>(list.size());
  // Bounds past the end are clamped, negative ones are refused. With 4 pages, [0:10] gives all 4
  // and [5:10] becomes [4:4], an empty list.
  from = std::min(from, len);
  to = std::min(to, len);
  if (from < 0 || to < 0 || from > to) {
    return Error(fmt::format("slice bounds out of range [{}:{}]", from, to));
  }
  return PageList(list.begin() + from, list.begin() + to);
}

PageList Reverse(const PageList& list) {
  PageList out = list;
  // Swapping the arguments turns PageLess round; pages equal under it keep the order they had in
  // the list.
  std::stable_sort(out.begin(), out.end(),
                   [](const Page* a, const Page* b) { return PageLess(b, a); });
  return out;
}

PageList Children(const PageList& list, std::string_view prefix) {
  return Filter(list, [&](const Page* p) {
    // The prefix is plain text, so "blog" also takes "blogroll.md". The last test drops the
    // section's own index page, but only when the prefix equals its URL, as "blog/" does.
    return Visible(p) && HasPrefix(p->Source, prefix) && UrlOf(*p) != prefix;
  });
}

PageList WithTag(const PageList& list, std::string_view tag) {
  // Leaves hidden pages out, unlike Where with the key "Tag".
  return Filter(list, [&](const Page* p) { return Visible(p) && HasTag(p, tag); });
}

PageList GlobSource(const PageList& list, std::string_view pattern) {
  auto glob = Glob::Compile(pattern);
  if (!glob) return {};
  return Filter(list, [&](const Page* p) { return glob->Match(p->Source); });
}

Result<PageList> Where(const PageList& list, std::string_view key, std::string_view value) {
  return FilterOrFail(list, [&](const Page* p) { return Has(p, key, value); });
}

Result<PageList> WhereNot(const PageList& list, std::string_view key, std::string_view value) {
  // The return type is spelled out because the two returns, an Error and a bool, would not deduce
  // to one type.
  return FilterOrFail(list, [&](const Page* p) -> Result<bool> {
    auto r = Has(p, key, value);
    if (!r) return r.error();
    return !*r;
  });
}

Page* BySource(const PageList& list, std::string_view source) {
  for (Page* p : list) {
    if (p->Source == source) return p;
  }
  return nullptr;
}

Page* ByPath(const PageList& list, std::string_view path) {
  for (Page* p : list) {
    if (p->Path == path) return p;
  }
  return nullptr;
}

Result<bool> HasPage(const PageList& list, const std::function<Result<bool>(Page*)>& predicate) {
  for (Page* p : list) {
    // The first error or first hit ends the search, so later pages are not passed to the
    // predicate.
    auto r = predicate(p);
    if (!r) return r.error();
    if (*r) return true;
  }
  return false;
}

}  // namespace kelvara

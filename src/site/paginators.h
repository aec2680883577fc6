// The listing pages the paginate command makes, kept for one collection: each
// listing page's view (what `paginator` gives its templates) and the pages
// gathered under each path pattern.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "site/page.h"

namespace kelvara {

class PaginatorTable;

// One listing page's view, as its templates get it from `paginator`.
struct Paginator {
  int Number = 0;           // counted from 1
  std::string PathPattern;  // as written in the paginate command, "*" included
  kelvara::Page* Page = nullptr;
  PageSlice Pages = std::make_shared<const PageList>();  // set when the page is processed
  const PaginatorTable* table = nullptr;

  // The neighbouring listing pages of the same pattern, or null.
  const Paginator* Prev() const;
  const Paginator* Next() const;
};

class PaginatorTable {
 public:
  // A gathered page, with what tells it apart from a later page that happens
  // to get the same address once it is gone (a page ignored after paginate ran).
  struct Gathered {
    kelvara::Page* page;
    std::string source;
    const Rule* rule;
  };
  struct Collected {
    std::vector<Gathered> gathered;    // in collection order
    std::shared_ptr<PageList> sorted;  // made once, at the first share
  };

  // The listing page made at `source`, or null.
  const Paginator* Find(const std::string& source) const;
  Paginator* Find(const std::string& source);
  // Makes (or makes anew) the listing page at `source`.
  Paginator& Add(const std::string& source);
  // The pages gathered under a path pattern.
  Collected& Gathering(const std::string& pattern) { return collected_[pattern]; }
  // Empties the tables; every collection starts with empty ones.
  void Clear();

 private:
  std::unordered_map<std::string, Collected> collected_;
  std::unordered_map<std::string, std::unique_ptr<Paginator>> paginators_;
};

// The paginator of a listing page, or null for any other page.
const Paginator* CurrentPaginator(const kelvara::Page* page);

}  // namespace kelvara

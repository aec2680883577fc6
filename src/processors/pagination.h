// Pagination: the pages of a rule split into numbered listing pages.
#pragma once

#include <string>
#include <vector>

#include "lib/page.h"
#include "lib/processors.h"

namespace kelvara {

// One listing page's view, as its templates get it from `paginator`.
struct Paginator {
  int Number = 0;           // counted from 1
  std::string PathPattern;  // as written in the paginate command, "*" included
  kelvara::Page* Page = nullptr;
  PageSlice Pages = std::make_shared<const PageList>();  // set when the page is processed

  // The neighbouring listing pages of the same pattern, or null.
  const Paginator* Prev() const;
  const Paginator* Next() const;
};

// The paginator of a listing page, or null for any other page.
const Paginator* CurrentPaginator(const kelvara::Page* page);

// Empties the tables kept for one collection; called before every collection.
void ResetPaginationTables();

class PaginateProcessor : public Processor {
 public:
  explicit PaginateProcessor(bool collectPages) : collectPages_(collectPages) {}
  std::string Description() const override;
  int Mode() const override { return collectPages_ ? kModeHidden : kModePre; }
  Error Process(kelvara::Page& page, const std::vector<std::string>& args) const override;
  void Reset() const override { ResetPaginationTables(); }

 private:
  bool collectPages_;
};

std::unique_ptr<Processor> NewPaginateProcessor();
std::unique_ptr<Processor> NewPaginateCollectPagesProcessor();

// `paginate SIZE PATTERN`: gathers the page and makes the listing page of its
// group when that group begins.
Error ProcessPaginate(kelvara::Page& page, const std::vector<std::string>& args);
// `paginate-collect-pages SIZE`: gives a listing page its share of the pages.
Error ProcessPaginateCollectPages(kelvara::Page& page, const std::vector<std::string>& args);

}  // namespace kelvara

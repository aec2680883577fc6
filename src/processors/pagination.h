// Pagination: the pages of a rule split into numbered listing pages.
#pragma once

#include <string>
#include <vector>

#include "site/page.h"
#include "site/paginators.h"
#include "site/processor.h"

namespace kelvara {

class PaginateProcessor : public Processor {
 public:
  explicit PaginateProcessor(bool collectPages) : collectPages_(collectPages) {}
  std::string Description() const override;
  int Mode() const override { return collectPages_ ? kModeHidden : kModePre; }
  Error Process(kelvara::Page& page, const std::vector<std::string>& args) const override;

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

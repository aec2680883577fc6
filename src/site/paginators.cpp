/*
 * Keeps listing-page views by source path and finds a view's neighbours by putting the adjacent
 * number into its path pattern and looking the result up in the same table.
 */
#include "site/paginators.h"

#include "base/utils.h"
#include "site/site.h"

namespace kelvara {

const Paginator* Paginator::Prev() const {
  // For Number 1 this asks for number 0, which gives null unless a listing was added there.
  return table ? table->Find(ReplaceFirstStar(PathPattern, std::to_string(Number - 1))) : nullptr;
}

const Paginator* Paginator::Next() const {
  return table ? table->Find(ReplaceFirstStar(PathPattern, std::to_string(Number + 1))) : nullptr;
}

const Paginator* PaginatorTable::Find(const std::string& source) const {
  auto it = paginators_.find(source);
  return it == paginators_.end() ? nullptr : it->second.get();
}

Paginator* PaginatorTable::Find(const std::string& source) {
  auto it = paginators_.find(source);
  return it == paginators_.end() ? nullptr : it->second.get();
}

Paginator& PaginatorTable::Add(const std::string& source) {
  auto& slot = paginators_[source];
  // Adding a source again destroys its earlier Paginator, so pointers to that one must not be
  // kept.
  slot = std::make_unique<Paginator>();
  slot->table = this;
  return *slot;
}

void PaginatorTable::Clear() {
  collected_.clear();
  paginators_.clear();
}

const Paginator* CurrentPaginator(const kelvara::Page* page) {
  return page && page->site ? page->site->Paginators.Find(page->Source) : nullptr;
}

}  // namespace kelvara

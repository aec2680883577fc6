// How templates see the site: binding tables for pages, page lists, the site,
// rules and paginators, registered here in one place.
#pragma once

#include "site/page.h"
#include "template/value.h"

namespace kelvara {

class Site;
struct Paginator;

const tmpl::ObjectType& PageHeaderType();
const tmpl::ObjectType& PageType();       // *Page; a null page prints "<nil>"
const tmpl::ObjectType& PageSliceType();  // a list object over the pages
const tmpl::ObjectType& SiteType();
const tmpl::ObjectType& RuleType();
const tmpl::ObjectType& PaginatorType();

tmpl::Value PageValue(Page* page);
// A list value sharing `list` (the site's pages, a dependency list).
tmpl::Value PageSliceValue(PageSlice list);
// A list value owning a list a query built.
tmpl::Value PageListValue(PageList list);
tmpl::Value SiteValue(Site* site);
tmpl::Value PaginatorValue(const Paginator* paginator);
// The page a value holds; null when it holds none.
Page* PageOf(const tmpl::Value& v);

}  // namespace kelvara

#include "processors/pagination.h"

#include <charconv>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "lib/bindings.h"
#include "lib/site.h"
#include "lib/template_funcs.h"
#include "lib/utils.h"
#include "processors/generated.h"

namespace kelvara {

namespace {

// A gathered page, with what tells it apart from a later page that happens to
// get the same address once it is gone (a page ignored after paginate ran).
struct Gathered {
  Page* page;
  std::string source;
  const Rule* rule;
};

struct Collected {
  std::vector<Gathered> gathered;    // in collection order
  std::shared_ptr<PageList> sorted;  // made once, at the first share
};

// Pagination state of one collection, touched only by the building task.
std::unordered_map<std::string, Collected> collectedPages;
std::unordered_map<std::string, std::unique_ptr<Paginator>> paginators;

const Paginator* FindPaginator(const std::string& source) {
  auto it = paginators.find(source);
  return it == paginators.end() ? nullptr : it->second.get();
}

const Paginator* Neighbour(const Paginator& p, int number) {
  return FindPaginator(ReplaceFirstStar(p.PathPattern, std::to_string(number)));
}

// A decimal integer with an optional sign, the whole text.
Result<int> ParseSize(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  int value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() ||
      (text[0] == '+' && !digits.empty() && digits[0] == '-')) {
    return Error(fmt::format("invalid page size '{}': not a decimal integer", text));
  }
  return value;
}

// The gathered pages still in the site, in site order.
std::shared_ptr<PageList> SortedPages(const Site& site, const Collected& list) {
  std::unordered_set<const Page*> live(site.Pages->begin(), site.Pages->end());
  auto pages = std::make_shared<PageList>();
  pages->reserve(list.gathered.size());
  for (const Gathered& g : list.gathered) {
    if (live.count(g.page) && g.page->Source == g.source && g.page->rule == g.rule) {
      pages->push_back(g.page);
    }
  }
  SortPages(*pages);
  return pages;
}

}  // namespace

const Paginator* Paginator::Prev() const { return Neighbour(*this, Number - 1); }
const Paginator* Paginator::Next() const { return Neighbour(*this, Number + 1); }

const Paginator* CurrentPaginator(const kelvara::Page* page) {
  return page ? FindPaginator(page->Source) : nullptr;
}

void ResetPaginationTables() {
  collectedPages.clear();
  paginators.clear();
}

std::string PaginateProcessor::Description() const {
  return "split the rule's pages into numbered listing pages (arguments - page size, path "
         "pattern of the listing pages)";
}

Error PaginateProcessor::Process(kelvara::Page& page, const std::vector<std::string>& args) const {
  return collectPages_ ? ProcessPaginateCollectPages(page, args) : ProcessPaginate(page, args);
}

std::unique_ptr<Processor> NewPaginateProcessor() {
  // Listing templates reach their share through `paginator`; a function
  // already known by that name stays in place.
  AddTemplateFunctionIfAbsent("paginator", {tmpl::Param(PageType())},
                              [](tmpl::Args args, tmpl::Context&) -> Result<tmpl::Value> {
                                return PaginatorValue(CurrentPaginator(PageOf(args[0])));
                              });
  return std::make_unique<PaginateProcessor>(false);
}

std::unique_ptr<Processor> NewPaginateCollectPagesProcessor() {
  return std::make_unique<PaginateProcessor>(true);
}

Error ProcessPaginate(kelvara::Page& page, const std::vector<std::string>& args) {
  if (args.size() < 2) return Error("'paginate' rule needs two arguments");
  Result<int> size = ParseSize(args[0]);
  if (!size) return size.error();
  if (*size <= 0) return Error("'paginate' rule needs a positive page size");
  // An ignored page never joins the site, so it is not listed either.
  if (page.State() == kIgnored) return Error();
  const std::string& pattern = args[1];
  Site* site = page.site;

  Collected& list = collectedPages[pattern];
  list.gathered.push_back({&page, page.Source, page.rule});
  const int64_t k = static_cast<int64_t>(list.gathered.size());
  const int64_t number = (k - 1) / *size + 1;

  const std::string path = ReplaceFirstStar(pattern, std::to_string(number));
  if (SiteHasSource(*site, path)) return Error();
  auto [rulePattern, rules] = site->Rules.MatchedRules(path);
  if (rules == nullptr || rules->empty()) {
    return Error(fmt::format("Paginators path '{}' does not match any rule", path));
  }
  if (rules->size() > 1) {
    return Error(fmt::format(
        "Path '{}' matches multiple rules, pagination is not supported for this case", path));
  }
  Rule& rule = *rules->front();
  if (rule.Commands.empty() || !HasPrefix(rule.Commands.front().text(), "paginate-collect-pages")) {
    rule.Commands.insert(rule.Commands.begin(), Command("paginate-collect-pages " + args[0]));
  }

  auto listing = NewGeneratedPage(site, &rule, rulePattern, path, number);
  listing->Title = std::to_string(number);
  Page* added = site->AppendPage(std::move(listing));
  errhandle(added->Peek());

  auto paginator = std::make_unique<Paginator>();
  paginator->Number = static_cast<int>(number);
  paginator->PathPattern = pattern;
  paginator->Page = added;
  paginators[path] = std::move(paginator);
  return Error();
}

Error ProcessPaginateCollectPages(kelvara::Page& page, const std::vector<std::string>& args) {
  if (args.empty()) return Error("'paginate-collect-pages' rule needs an argument");
  Result<int> size = ParseSize(args[0]);
  if (!size) return size.error();
  if (*size <= 0) return Error("'paginate-collect-pages' rule needs a positive page size");
  auto it = paginators.find(page.Source);
  if (it == paginators.end()) return Error();
  Paginator& paginator = *it->second;

  Collected& list = collectedPages[paginator.PathPattern];
  if (!list.sorted) list.sorted = SortedPages(*page.site, list);
  const PageList& all = *list.sorted;
  const int64_t start = static_cast<int64_t>(paginator.Number - 1) * *size;
  const int64_t end = std::min<int64_t>(static_cast<int64_t>(paginator.Number) * *size,
                                        static_cast<int64_t>(all.size()));
  if (start < end) {
    paginator.Pages = std::make_shared<const PageList>(all.begin() + start, all.begin() + end);
  } else {
    paginator.Pages = std::make_shared<const PageList>();
  }
  return Error();
}

}  // namespace kelvara

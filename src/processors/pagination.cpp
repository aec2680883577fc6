/*
 * Splits gathered pages into numbered listing pages in two phases. ProcessPaginate appends each
 * page to a list that the site keeps per path pattern, and creates a listing page when its number
 * first comes up, making sure that the listing's rule has a collect command. When a listing is
 * processed, ProcessPaginateCollectPages sorts the shared list if that is not yet done and cuts
 * out its own range. Gathering has to be finished by then, because the sorted list is reused.
 */
#include "processors/pagination.h"

#include <charconv>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "base/utils.h"
#include "processors/generated.h"
#include "site/site.h"

namespace kelvara {

namespace {

// A decimal integer with an optional sign, the whole text.
Result<int> ParseSize(std::string_view text) {
  std::string_view digits = text;
  // from_chars accepts a minus but no plus, so the plus is removed here. The check below must then
  // refuse "+-5", which would otherwise be read as -5.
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
std::shared_ptr<PageList> SortedPages(const Site& site, const PaginatorTable::Collected& list) {
  std::unordered_set<const Page*> live(site.Pages->begin(), site.Pages->end());
  auto pages = std::make_shared<PageList>();
  pages->reserve(list.gathered.size());
  for (const PaginatorTable::Gathered& g : list.gathered) {
    // The address is looked up first, since a gathered page may be gone and must not be
    // dereferenced. Source and rule are compared too, in case another page now has that address.
    if (live.count(g.page) && g.page->Source == g.source && g.page->rule == g.rule) {
      pages->push_back(g.page);
    }
  }
  SortPages(*pages);
  return pages;
}

}  // namespace

std::string PaginateProcessor::Description() const {
  return "split the rule's pages into numbered listing pages (arguments - page size, path "
         "pattern of the listing pages)";
}

Error PaginateProcessor::Process(kelvara::Page& page, const std::vector<std::string>& args) const {
  return collectPages_ ? ProcessPaginateCollectPages(page, args) : ProcessPaginate(page, args);
}

std::unique_ptr<Processor> NewPaginateProcessor() {
  return std::make_unique<PaginateProcessor>(false);
}

std::unique_ptr<Processor> NewPaginateCollectPagesProcessor() {
  return std::make_unique<PaginateProcessor>(true);
}

Error ProcessPaginate(kelvara::Page& page, const std::vector<std::string>& args) {
  if (args.size() < 2) return Error("'paginate' rule needs two arguments");
  Result<int> size = ParseSize(args[0]);
  if (!size) return size.error();
  // Also keeps the division below from a zero divisor.
  if (*size <= 0) return Error("'paginate' rule needs a positive page size");
  // An ignored page never joins the site, so it is not listed either.
  if (page.State() == kIgnored) return Error();
  const std::string& pattern = args[1];
  Site* site = page.site;

  PaginatorTable::Collected& list = site->Paginators.Gathering(pattern);
  list.gathered.push_back({&page, page.Source, page.rule});
  const int64_t k = static_cast<int64_t>(list.gathered.size());
  // With size 5, the fifth page gives 4 / 5 + 1 = 1 and the sixth gives 5 / 5 + 1 = 2.
  const int64_t number = (k - 1) / *size + 1;

  const std::string path = ReplaceFirstStar(pattern, std::to_string(number));
  // Later pages of a group stop here, as their listing exists. A pattern without a star yields one
  // path for every number, so it gets a single listing.
  if (site->HasSource(path)) return Error();
  auto [rulePattern, rules] = site->Rules.MatchedRules(path);
  if (rules == nullptr || rules->empty()) {
    return Error(fmt::format("Paginators path '{}' does not match any rule", path));
  }
  if (rules->size() > 1) {
    return Error(fmt::format(
        "Path '{}' matches multiple rules, pagination is not supported for this case", path));
  }
  Rule& rule = *rules->front();
  // The listings share this rule, so the command is inserted once, at the front to run before the
  // others. One written by hand keeps its own size.
  if (rule.Commands.empty() || !HasPrefix(rule.Commands.front().text(), "paginate-collect-pages")) {
    rule.Commands.insert(rule.Commands.begin(), Command("paginate-collect-pages " + args[0]));
  }

  auto listing = NewGeneratedPage(site, &rule, rulePattern, path, number);
  listing->Title = std::to_string(number);
  Page* added = site->AppendPage(std::move(listing));
  errhandle(added->Peek());

  // Keyed by the listing's source, which the collect step looks up.
  Paginator& paginator = site->Paginators.Add(path);
  paginator.Number = static_cast<int>(number);
  paginator.PathPattern = pattern;
  paginator.Page = added;
  return Error();
}

Error ProcessPaginateCollectPages(kelvara::Page& page, const std::vector<std::string>& args) {
  if (args.empty()) return Error("'paginate-collect-pages' rule needs an argument");
  Result<int> size = ParseSize(args[0]);
  if (!size) return size.error();
  if (*size <= 0) return Error("'paginate-collect-pages' rule needs a positive page size");
  Paginator* found = page.site->Paginators.Find(page.Source);
  if (found == nullptr) return Error();
  Paginator& paginator = *found;

  PaginatorTable::Collected& list = page.site->Paginators.Gathering(paginator.PathPattern);
  if (!list.sorted) list.sorted = SortedPages(*page.site, list);
  const PageList& all = *list.sorted;
  const int64_t start = static_cast<int64_t>(paginator.Number - 1) * *size;
  // For 12 pages of size 5, listing 3 has start 10 and end min(15, 12) = 12. The operands are
  // widened first so that the product cannot overflow int.
  const int64_t end = std::min<int64_t>(static_cast<int64_t>(paginator.Number) * *size,
                                        static_cast<int64_t>(all.size()));
  // Fails when pages dropped since gathering leave nothing for this number; the listing then gets
  // an empty list.
  if (start < end) {
    paginator.Pages = std::make_shared<const PageList>(all.begin() + start, all.begin() + end);
  } else {
    paginator.Pages = std::make_shared<const PageList>();
  }
  return Error();
}

}  // namespace kelvara

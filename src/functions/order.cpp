#include "functions/order.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace kelvara {

namespace {

// Functions that answer from their arguments alone, on any thread. A name
// not here (changed, exec, exectext, version, paginator, call, and any
// function added later) keeps the page in site order.
constexpr std::array<std::string_view, 42> kPureFunctions = {
    // the engine's own
    "and", "eq", "ge", "gt", "html", "index", "js", "le", "len", "lt", "ne", "not", "or", "print",
    "printf", "println", "slice", "urlquery",
    // the site's
    "base", "contains", "count", "cut", "dir", "ends", "even", "excerpt", "hash", "markdown",
    "matches", "odd", "reading_time", "refind", "replace", "replacen", "replacere", "some", "split",
    "starts", "strip_html", "strip_newlines", "trim", "truncate"};

// Edits of headers: other pages' listings read them.
constexpr std::array<std::string_view, 3> kHeaderEdits = {"ParseLine", "SetValue", "ProcessAll"};

// What another page answers depending on whether it was processed.
constexpr std::array<std::string_view, 7> kProcessedState = {
    "Content", "Raw", "Process", "SetContent", "WasRead", "Changed", "HasPage"};

template <size_t N>
bool In(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

template <size_t N, class Names>
bool AnyIn(const std::array<std::string_view, N>& list, const Names& names) {
  return std::any_of(names.begin(), names.end(), [&](const auto& n) { return In(list, n); });
}

}  // namespace

OrderNeed OrderNeedOf(const tmpl::Reach& reach) {
  if (AnyIn(kHeaderEdits, reach.ofData) || AnyIn(kHeaderEdits, reach.ofOthers)) {
    return OrderNeed::kAllInOrder;
  }
  if (reach.unknown || AnyIn(kProcessedState, reach.ofOthers)) return OrderNeed::kSiteOrder;
  for (const auto& f : reach.functions) {
    if (!In(kPureFunctions, f)) return OrderNeed::kSiteOrder;
  }
  return OrderNeed::kNone;
}

}  // namespace kelvara

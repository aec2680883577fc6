#include "functions/order.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "base/error_lines.h"
#include "base/utils.h"
#include "run/parallel.h"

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

// What a range's body may ask of pages, lists, the site and dates to run
// its passes side by side: answers read from what collection made, the same
// on any thread. Anything else (a page's text, a header edit, a method that
// prints or is added later) keeps the passes in order.
constexpr std::array<std::string_view, 49> kReadOnlyNames = {
    // pages and their headers
    "Title", "Tags", "Date", "Hide", "Other", "Site", "Pattern", "Source", "Path", "ModTime", "Url",
    "Name", "UrlTo", "Rel", "FullPath", "OutputPath",
    // lists of pages
    "Len", "Less", "Get", "First", "Last", "Prev", "Next", "Slice", "Reverse", "Children",
    "WithTag", "BySource", "ByPath",
    // the site
    "Pages",
    // dates
    "Format", "String", "Year", "Month", "Day", "Hour", "Minute", "Second", "Nanosecond", "YearDay",
    "Weekday", "Unix", "UnixNano", "IsZero", "UTC", "Local", "Before", "After", "Equal"};

template <size_t N>
bool In(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

template <size_t N, class Names>
bool AnyIn(const std::array<std::string_view, N>& list, const Names& names) {
  return std::any_of(names.begin(), names.end(), [&](const auto& n) { return In(list, n); });
}

class PoolSplitter : public tmpl::RangeSplitter {
 public:
  bool Safe(const tmpl::Reach& reach) const override {
    for (const auto& f : reach.functions) {
      if (!In(kPureFunctions, f)) return false;
    }
    auto readOnly = [](const auto& names) {
      return std::all_of(names.begin(), names.end(),
                         [](const auto& n) { return In(kReadOnlyNames, n); });
    };
    return readOnly(reach.ofData) && readOnly(reach.ofOthers);
  }

  void ForEach(size_t count, const std::function<bool(size_t)>& run) const override {
    struct Kept {
      std::string printed;
      std::vector<std::string> errorLines;
      bool ok = true;
    };
    std::vector<Kept> kept(count);
    ParallelFor(
        count,
        [&](size_t k) {
          CapturePrint capture(kept[k].printed);
          CaptureErrorLines lines(kept[k].errorLines);
          kept[k].ok = run(k);
        },
        1);
    for (const Kept& k : kept) {
      NoteErrorLines(k.errorLines);
      if (!k.printed.empty()) Print(k.printed);
      if (!k.ok) break;
    }
  }
};

}  // namespace

const tmpl::RangeSplitter& PageRangeSplitter() {
  static const PoolSplitter splitter;
  return splitter;
}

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

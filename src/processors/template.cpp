#include "processors/template.h"

#include <algorithm>

#include "base/error_lines.h"
#include "base/utils.h"
#include "functions/bindings.h"
#include "functions/order.h"
#include "site/page.h"
#include "site/site.h"
#include "template/reach.h"
#include "template/set.h"

namespace kelvara {

static Error RunInnerTemplate(Page& page);

OrderNeed TemplateProcessor::Order(Page& page, const std::vector<std::string>& args,
                                   const std::string* text) const {
  const auto& set = page.site->Template;
  if (!inner_) {
    // A missing name or set fails the same way on any thread.
    if (args.empty() || !set) return OrderNeed::kNone;
    return OrderNeedOf(tmpl::ReachOf(*set, args[0]));
  }
  if (!set || text == nullptr) return OrderNeed::kSiteOrder;
  tmpl::Set copy = set->Copy();
  if (copy.Parse("ad-hoc", *text)) return OrderNeed::kSiteOrder;
  return OrderNeedOf(tmpl::ReachOf(copy, "ad-hoc"));
}

Error ProcessTemplate(Page& page, const std::vector<std::string>& args) {
  if (args.empty()) return Error("'template' rule needs an argument");
  const auto& set = page.site->Template;
  if (!set) return Error();  // the parse failure was reported already
  tmpl::SplitScope split(page.site->SplitsRanges() ? &PageRangeSplitter() : nullptr);
  std::string out;
  // Templates mostly wrap the page's text: room for it and some markup saves
  // growing the output step by step.
  out.reserve(page.HeldSize() + 4096);
  try {
    if (Error err = set->Execute(args[0], PageValue(&page), out)) {
      if (err.fatal()) return err;
      return Error(fmt::format("{}: {}", page.Source, err.message()));
    }
  } catch (const std::exception&) {
    return Error();  // a fault inside the engine leaves the page as it was
  }
  page.SetContent(std::move(out));
  return Error();
}

Error ProcessInnerTemplate(Page& page, const std::vector<std::string>& args) {
  try {
    return RunInnerTemplate(page);
  } catch (const std::exception& e) {
    // A fault inside the engine is shown, and the page left as it was.
    std::string line = fmt::format("{}: {}\n", page.Source, e.what());
    NoteErrorLine(line);
    Print(line);
    return Error();
  }
}

static Error RunInnerTemplate(Page& page) {
  const auto& set = page.site->Template;
  if (!set) {
    std::string line = fmt::format("{}: {}\n", page.Source, "no template set to run the page in");
    NoteErrorLine(line);
    Print(line);
    return Error();
  }
  // The page's own definitions live only in this copy.
  tmpl::Set copy = set->Copy();
  if (Error err = copy.Parse("ad-hoc", page.Content())) {
    return Error(fmt::format("Page {}: {}", page.Source, err.message()));
  }
  // A listing of thousands of pages grows to megabytes: room for what it
  // made last time saves copying it over and over as it grows.
  std::string out;
  constexpr uint64_t kMostReserved = 64 << 20;  // a file found there may be anything
  out.reserve(std::min(page.OutputSizeHint(), kMostReserved));
  tmpl::SplitScope split(page.site->SplitsRanges() ? &PageRangeSplitter() : nullptr);
  if (Error err = copy.Execute("ad-hoc", PageValue(&page), out)) {
    if (err.fatal()) return err;
    return Error(fmt::format("Page {}: {}", page.Source, err.message()));
  }
  page.SetContent(std::move(out));
  return Error();
}

}  // namespace kelvara

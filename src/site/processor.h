// The processor contract and the processor table.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kelvara {

class Page;

// How far processing a page depends on the order pages are processed in.
enum class OrderNeed {
  kNone,       // not at all: the page may be processed on any thread, at any time
  kSiteOrder,  // the page is processed in site order, after the pages before it
  kAllInOrder  // it changes what every other page sees: all are processed in order
};

// Mode bits of a processor.
constexpr int kModePre = 1;     // runs while the page is collected (Peek)
constexpr int kModeHidden = 2;  // left out of the processor listing

class Processor {
 public:
  virtual ~Processor() = default;
  virtual std::string Description() const = 0;
  virtual int Mode() const = 0;
  virtual Error Process(Page& page, const std::vector<std::string>& args) const = 0;
  // Whether Process reads the page's text; lets collection read the source
  // files of such pre-processors ahead, on several threads.
  virtual bool ReadsContent() const { return false; }
  // Whether Process touches nothing but its page (no other page, no shared
  // table): such pre-processors run for many pages at once during collection.
  virtual bool OnlyItsPage() const { return false; }
  // Work Process does for `page` that reads nothing but the page and the
  // arguments, done ahead on the thread that makes the page when this is the
  // first command that must wait for the pages before it (see OnlyItsPage);
  // Process then finds it with the page and does only the rest, in walk order.
  virtual void Prepare(Page& page, const std::vector<std::string>& args) const {}
  // Whether what Process does depends on the time it runs at (not only on
  // the page and the site): watch mode then collects every page afresh.
  virtual bool ReadsClock() const { return false; }
  // Whether Process, as a page's first content command, only converts the
  // page's raw text, by a pure function of the text and the arguments: the
  // build then converts such texts ahead, on all cores, and Process takes the
  // result back with Site::TakeConverted. Worker processes run `AheadJob` on
  // the options line `AheadOptions` makes and the text; without worker
  // processes, `Convert` runs in forked children.
  virtual bool ConvertsAhead() const { return false; }
  virtual const char* AheadJob() const { return nullptr; }
  virtual std::string AheadOptions(const std::vector<std::string>& args) const { return {}; }
  virtual std::string Convert(std::string_view text, const std::vector<std::string>& args) const {
    return std::string(text);
  }
  // How far Process, run for `page`, depends on the order pages are processed
  // in: whether it reads what processing another page changes (its text, its
  // processed state), changes what another page's processing reads, or has
  // effects outside the page (programs, remembered state). `text` is the
  // text Process will be given, when that is known now (the raw text of the
  // page for its first content command), else null.
  virtual OrderNeed Order(Page& page, const std::vector<std::string>& args,
                          const std::string* text) const {
    return OrderNeed::kSiteOrder;
  }
  // Whether Order looks at `text`: its answer is then one per page, not one
  // per command.
  virtual bool OrderReadsText() const { return false; }
};

class ProcessorMap {
 public:
  void Add(std::string name, std::unique_ptr<Processor> processor);
  const Processor* Find(const std::string& name) const;
  const std::map<std::string, std::unique_ptr<Processor>>& all() const { return table_; }
  // Prints the listing of every processor not hidden, by name.
  void ProcessorSummary() const;

 private:
  std::map<std::string, std::unique_ptr<Processor>> table_;
};

}  // namespace kelvara

// How a site is built: what changed decided, texts read and converted
// ahead, pages processed in site order and written on all cores.
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <thread>
#include <unordered_map>

#include "base/error_lines.h"
#include "base/fs.h"
#include "base/page_cache.h"
#include "base/utils.h"
#include "run/ahead_window.h"
#include "run/parallel.h"
#include "run/workers.h"
#include "site/dir_maker.h"
#include "site/site.h"

namespace kelvara {

namespace {

// A build with one thread on one CPU makes directories and writes pages on
// that thread too: handing each page over to other threads would cost two
// task switches a page, while with more CPUs they run beside it.
bool AllOnOneThread() { return Jobs() == 1 && CpusAllowed() == 1; }

std::string_view DirOf(std::string_view rel) {
  size_t slash = rel.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : rel.substr(0, slash);
}

}  // namespace

Error Site::ProcessCommand(Page& page, const Command& command, bool pre) {
  const Processor* processor = ProcessorFor(command);
  if (processor == nullptr) return Error(fmt::format("processor '{}' not found", command.Name()));
  bool isPre = (processor->Mode() & kModePre) != 0;
  if (isPre != pre) return Error();
  return processor->Process(page, command.Args());
}

std::pair<int, Error> Site::Process() {
  // Only the pages present when the pass starts. A page that fails is
  // reported and left as it was on disk; the others are still built. Runs
  // of pages whose processing cannot see the order are processed on all
  // cores, the others one by one in site order, after every page before
  // them. Pages whose text is being converted ahead are taken one by one as
  // well: the converters use the cores then.
  PageList pages = *Pages;
  // Only the changed pages are looked at, in site order; a rebuild with
  // nothing changed has nothing to arrange.
  const std::vector<size_t>& at = changedAt_;
  if (at.empty()) return {0, Error()};
  std::vector<OrderNeed> needs = OrderNeeds(pages, at);
  std::vector<char> sideBySide(pages.size(), 0);
  // Pages that cannot see the order are written as soon as they are
  // processed, unless another page writes the same output (the write pass
  // leaves the later one on disk).
  std::unordered_map<std::string_view, int> writers;
  if (std::any_of(at.begin(), at.end(), [&](size_t i) { return needs[i] == OrderNeed::kNone; })) {
    writers.reserve(at.size());
    for (size_t i : at) {
      ++writers[pages[i]->Path];
      // With one thread every page is taken in site order; those that
      // cannot see the order are still written (and freed) early.
      sideBySide[i] = Jobs() > 1 && needs[i] == OrderNeed::kNone && !aheadSlots_.contains(pages[i]);
    }
  }
  // They are written beside the pass, which goes on meanwhile; in a fresh
  // output most wait for their directories, so only so many are held.
  constexpr unsigned kWriters = 4;
  constexpr size_t kWaitingWrites = 2048;
  // Their texts are freed here, between pages: a page processed meanwhile
  // may read another's text (and make it again once freed).
  std::mutex writtenMutex;
  PageList written;
  auto writeEarly = [&](Page& p) {
    WriteEarly(p);
    std::lock_guard<std::mutex> lock(writtenMutex);
    written.push_back(&p);
  };
  // With one thread on one CPU they are written in turn, between pages.
  std::optional<SideStream<Page>> early;
  if (!writers.empty() && !AllOnOneThread()) {
    early.emplace(std::min(kWriters, Jobs()), kWaitingWrites, writeEarly);
  }
  auto release = [&] {
    PageList done;
    {
      std::lock_guard<std::mutex> lock(writtenMutex);
      done.swap(written);
    }
    for (Page* p : done) p->Release();
  };
  auto processed = [&](Page& p) {
    auto it = writers.find(p.Path);
    if (p.rule == nullptr || it == writers.end() || it->second != 1) return;
    if (early) {
      early->Push(p);
    } else {
      writeEarly(p);
    }
  };
  int count = 0;
  for (size_t k = 0; k < at.size();) {
    release();
    size_t end = k;
    while (end < at.size() && sideBySide[at[end]]) ++end;
    // A run of pages side by side spans the unchanged pages around its
    // changed ones (those too could be processed side by side, with more
    // than one thread): a changed page alone between two taken in order is
    // processed in order.
    const size_t from = k > 0 ? at[k - 1] + 1 : 0;
    const size_t to = end < at.size() ? at[end] : pages.size();
    if (end > k && to - from >= 2) {
      PageList run;
      run.reserve(end - k);
      for (size_t j = k; j < end; ++j) run.push_back(pages[at[j]]);
      auto [done, err] = ProcessUnordered(run, processed);
      count += done;
      if (err) return {count, err};  // fatal
      k = end;
      continue;
    }
    const size_t i = at[k++];
    Page* page = pages[i];
    if (!page->Changed()) continue;
    ReachSource(*page);
    if (Verbose()) debug("Rebuilding %s: %s\n", page->Source, ReasonText(*page));
    debug("Processing page %s\n", page->Source);
    if (Error err = page->Process()) {
      if (err.fatal()) return {count, err};
      page->SetFailed();
      errhandle(err);
      continue;
    }
    if (page->Failed()) continue;  // its source could not be read
    ++count;
    if (needs[i] == OrderNeed::kNone) processed(*page);
  }
  if (early) early->Wait();
  release();
  return {count, Error()};
}

void Site::WriteEarly(Page& page) {
  // Written now, so that its texts can be freed: a page waiting for the
  // write pass would hold them all that time.
  Page::EarlyWrite& w = page.written;
  if (auto rel = page.OutputRel(); rel && !dirMaker_.WaitFor(DirOf(*rel))) {
    w.dirError = out_.EnsureDirs(DirOf(*rel));
  }
  auto wrote = page.Render();
  if (!wrote) w.renderError = wrote.error();
  w.done = true;
}

std::vector<OrderNeed> Site::OrderNeeds(const PageList& pages, const std::vector<size_t>& at) {
  // A page that is not processed needs nothing.
  std::vector<OrderNeed> needs(pages.size(), OrderNeed::kNone);
  auto toProcess = [](Page& page) {
    return page.rule != nullptr && page.Changed() && !page.Processed();
  };
  // The pages whose answer depends on their text have it read first.
  PageList readFirst;
  for (size_t i : at) {
    Page* page = pages[i];
    if (!toProcess(*page)) continue;
    const Command* first = FirstContentCommand(*page->rule);
    const Processor* processor = first ? ProcessorFor(*first) : nullptr;
    if (processor && processor->OrderReadsText()) readFirst.push_back(page);
  }
  ParallelFor(readFirst.size(), [&](size_t i) { NeedSource(*readFirst[i]); });
  std::unordered_map<const Command*, OrderNeed> byCommand;
  for (size_t i : at) {
    Page& page = *pages[i];
    OrderNeed need = OrderNeed::kNone;
    if (toProcess(page)) {
      const Command* first = FirstContentCommand(*page.rule);
      for (const Command& cmd : page.rule->Commands) {
        const Processor* processor = ProcessorFor(cmd);
        if (processor == nullptr) break;  // processing stops there
        if (processor->Mode() & kModePre) continue;
        OrderNeed one;
        if (processor->OrderReadsText()) {
          one = processor->Order(page, cmd.Args(), &cmd == first ? page.KnownRaw() : nullptr);
        } else {
          auto [it, fresh] = byCommand.emplace(&cmd, OrderNeed::kNone);
          if (fresh) it->second = processor->Order(page, cmd.Args(), nullptr);
          one = it->second;
        }
        need = std::max(need, one);
      }
    }
    if (need == OrderNeed::kAllInOrder)
      return std::vector<OrderNeed>(pages.size(), OrderNeed::kSiteOrder);
    needs[i] = need;
  }
  return needs;
}

std::pair<int, Error> Site::ProcessUnordered(const PageList& pages,
                                             const std::function<void(Page&)>& processed) {
  struct Outcome {
    std::string printed;
    std::vector<std::string> errorLines;
    Error err;
  };
  // The changed pages, those whose output was largest last time first: a
  // listing of every page may take longer than all the others together, and
  // started last it would keep the pass waiting alone. None of them can see
  // what the others do, and what they print is reported in site order. The
  // run may hold every page of the site; an outcome is kept for the changed
  // ones only.
  std::vector<size_t> changed;  // positions in `pages`, in site order
  for (size_t i = 0; i < pages.size(); ++i) {
    if (pages[i]->Changed()) changed.push_back(i);
  }
  std::vector<Outcome> outcomes(changed.size());
  std::vector<std::pair<uint64_t, size_t>> order;  // (size, index in `changed`)
  order.reserve(changed.size());
  for (size_t k = 0; k < changed.size(); ++k) {
    order.emplace_back(pages[changed[k]]->OutputSizeHint(), k);
  }
  std::stable_sort(order.begin(), order.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  besideOthers_ = true;
  ParallelFor(
      order.size(),
      [&](size_t k) {
        Outcome& o = outcomes[order[k].second];
        size_t i = changed[order[k].second];
        CapturePrint capture(o.printed);
        CaptureErrorLines lines(o.errorLines);
        Page* page = pages[i];
        if (Verbose()) debug("Rebuilding %s: %s\n", page->Source, ReasonText(*page));
        debug("Processing page %s\n", page->Source);
        o.err = page->Process();
        if (!o.err && !page->Failed()) processed(*page);
      },
      1);
  besideOthers_ = false;
  // What a one-thread pass would have printed, in its order; nothing after
  // an error that ends the build.
  int count = 0;
  for (size_t k = 0; k < changed.size(); ++k) {
    Outcome& o = outcomes[k];
    size_t i = changed[k];
    NoteErrorLines(o.errorLines);
    if (!o.printed.empty()) Print(o.printed);
    if (o.err) {
      if (o.err.fatal()) return {count, std::move(o.err)};
      pages[i]->SetFailed();
      errhandle(o.err);
      continue;
    }
    if (pages[i]->Failed()) continue;  // its source could not be read
    ++count;
  }
  return {count, Error()};
}

Error Site::ProcessAll() {
  PageList pages = *Pages;
  for (Page* page : pages) {
    if (Error err = page->Process()) return err;
  }
  return Error();
}

Error Site::Render() {
  PrepareRender();
  auto [count, err] = Process();
  if (!err.fatal()) {
    errhandle(err);
    Print(fmt::format("Rendering {} changed pages of {} total\n", count, Pages->size()));
    err = WriteChanged();
    if (!err) SaveRecord();
    std::fflush(stdout);
  }
  // Every directory is made, as on all cores, even after an error that ends
  // the build.
  dirMaker_.Join();
  // Every page is processed: nothing more is converted or read ahead.
  StopConverting();
  EndReads();
  FinishKeptWrites();
  // Watch mode: the next collection's pages are made while it waits.
  if (!err && kept_) CopyKeptAhead();
  return err;
}

void Site::PrepareRender() {
  // A build that ended early (a fatal error) may have left its directory
  // maker running.
  dirMaker_.Join();
  StopConverting();
  EndReads();
  PageList& pages = *Pages;
  // The outputs' status on all cores, then the change decisions in site
  // order, as the processing pass would ask for them. A page without
  // dependencies is decided by its own files alone, on all cores while the
  // record is read; a tag page once its set of pages is known.
  auto decide = [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
      Page* p = pages[i];
      if (p->State() != kUndecided) continue;
      p->PresetOutputStatus();
      if (!p->HasDeps() && (p->rule == nullptr || p->rule->Deps.empty()) &&
          p->ListedTag().empty()) {
        (void)p->Changed();
      }
    }
  };
  if (ForceRefresh) {
    ReadRecord();
  } else if (!ReadRecord(decide)) {
    ParallelRanges(pages.size(), kPageRange,
                   [&](size_t, size_t begin, size_t end) { decide(begin, end); });
  }
  // A page decided unchanged (or ignored) stays so and says so without
  // side effects: the pages still undecided are asked in site order, with
  // the changed ones, and the rest passed over.
  std::vector<std::vector<size_t>> asked(RangeCount(pages.size(), kPageRange));
  ParallelRanges(pages.size(), kPageRange, [&](size_t range, size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
      const PageState state = pages[i]->State();
      if (ForceRefresh || state == kUndecided || state == kChanged) asked[range].push_back(i);
    }
  });
  PageList changed;
  std::vector<std::string> dirs;
  changedAt_.clear();
  for (const std::vector<size_t>& part : asked) {
    for (size_t i : part) {
      Page* p = pages[i];
      if (!p->Changed()) continue;
      changedAt_.push_back(i);
      if (auto rel = p->OutputRel()) dirs.push_back(std::string(DirOf(*rel)));
      if (p->rule != nullptr && !p->Processed()) changed.push_back(p);
    }
  }
  (void)out_.Open(Output);  // a failure shows in every page's write
  RemoveStaleOutputs();
  // Output directories are made while the pages are converted and processed,
  // in site order, as the pages will be written. A build killed while
  // writing leaves its temporary files behind, in the directories of pages
  // it had yet to write: those pages are written again now, and their
  // leftovers go.
  dirMaker_.Start(out_, std::move(dirs), !AllOnOneThread());
  // The source text of every page that will be processed, read no further
  // ahead of the pass (and of the converters' feed) than a few pages per
  // core: read all at once, the texts of a large site would fill memory
  // before the first is written and freed.
  readPages_ = changed;
  for (size_t i = 0; i < changed.size(); ++i) changed[i]->SetReadSlot(static_cast<int64_t>(i));
  // Sources and outputs far larger than memory pass through the page cache
  // (see PassThroughCache), and the sources that fell out of it meanwhile
  // are read from the disk by more threads at once.
  const bool huge = MoreThanMemoryHolds(changed);
  PassThroughCache(huge);
  unsigned readers = Jobs() > 1 ? (huge ? 8 : 2) : 0;
  reads_ = std::make_unique<AheadWindow>(changed.size(), readers, 32 * size_t{Jobs()} + 64,
                                         [this](size_t i) { readPages_[i]->LoadSource(); });
  if (Jobs() > 1 && !HaveWorkerProgram()) {
    // Converters forked from this process see only what is read before.
    ParallelFor(changed.size(), [&](size_t i) { reads_->Need(i); });
  }
  ConvertAhead(changed);
}

bool Site::MoreThanMemoryHolds(const PageList& changed) {
  // The sources once more and the outputs (about as large again) against a
  // quarter of the memory: the rest is the build's own, other programs' and
  // the directories'.
  const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return false;
  const uint64_t memory = static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
  uint64_t bytes = 0;
  for (const Page* p : changed) bytes += 2 * p->SourceStamp().size;
  return bytes > memory / 4;
}

void Site::NeedSource(Page& page) {
  if (reads_ && page.ReadSlot() >= 0) reads_->Need(static_cast<size_t>(page.ReadSlot()));
}

void Site::ReachSource(Page& page) {
  if (reads_ && page.ReadSlot() >= 0) reads_->Reach(static_cast<size_t>(page.ReadSlot()));
}

void Site::ConvertAhead(const PageList& changed) {
  // Conversions of the raw text, where that is the first thing processing
  // does and the processor says it can be done ahead.
  if (Jobs() <= 1) return;
  struct Conversion {
    Page* page;
    const Command* command;
    const Processor* processor;
  };
  std::vector<Conversion> convert;
  const Processor* only = nullptr;  // one kind of conversion per pass
  for (Page* p : changed) {
    const Command* cmd = FirstContentCommand(*p->rule);
    const Processor* processor = cmd ? ProcessorFor(*cmd) : nullptr;
    if (!processor || !processor->ConvertsAhead()) continue;
    if (only && processor != only) continue;
    only = processor;
    convert.push_back({p, cmd, processor});
  }
  if (convert.size() < 2 * Jobs()) return;
  // Converters may keep process-wide state: convert in worker processes. The
  // processing pass takes each text as it arrives, while the workers go on
  // with the rest (in site order, as the pass asks for them).
  if (HaveWorkerProgram()) {
    // Workers started afresh and sent the texts: this process's memory is
    // neither copied for them nor shared (no copy-on-write faults later).
    // Each text is read as it is sent, if the readers ahead have not read
    // it yet; it is the text the page holds when it is processed (a read
    // error included: the page then fails, as it does without converting).
    struct Item {
      Page* page;
      std::string options;
    };
    auto items = std::make_shared<std::vector<Item>>();
    items->reserve(convert.size());
    for (const auto& c : convert) {
      items->push_back({c.page, c.processor->AheadOptions(c.command->Args())});
    }
    ahead_ = std::make_shared<WorkerMap>(
        convert.size(), Jobs(), only->AheadJob(), [this, items](size_t i) {
          Item& item = (*items)[i];
          ReachSource(*item.page);
          NeedSource(*item.page);
          return std::vector<std::string_view>{item.options, item.page->HeldRaw()};
        });
  } else {
    ahead_ = std::make_shared<WorkerMap>(convert.size(), Jobs(), [convert](size_t i) {
      const Conversion& c = convert[i];
      return c.processor->Convert(c.page->HeldRaw(), c.command->Args());
    });
  }
  aheadSlots_.reserve(convert.size());
  for (size_t i = 0; i < convert.size(); ++i) {
    aheadSlots_[convert[i].page] = {&convert[i].command->Args(), i};
  }
}

std::optional<std::string> Site::TakeConverted(Page& page, const std::vector<std::string>& args) {
  AheadSlot slot;
  {
    std::lock_guard<std::mutex> lock(aheadMutex_);
    auto it = aheadSlots_.find(&page);
    if (it == aheadSlots_.end()) return std::nullopt;
    slot = it->second;
    aheadSlots_.erase(it);
  }
  // Only while the page still holds its raw text, converted with the same
  // arguments.
  if (!ahead_ || !page.HoldsRaw() || *slot.args != args) return std::nullopt;
  return ahead_->Take(slot.index);
}

bool Site::SplitsRanges() const { return besideOthers_ && Jobs() > 1; }

const Command* Site::FirstContentCommand(const Rule& rule) const {
  for (const Command& cmd : rule.Commands) {
    const Processor* p = ProcessorFor(cmd);
    if (p == nullptr) return nullptr;  // processing stops there
    if (!(p->Mode() & kModePre)) return &cmd;
  }
  return nullptr;
}

Error Site::WriteChanged() {
  dirMaker_.Join();
  PageList pages;
  for (size_t i : changedAt_) {
    Page* p = (*Pages)[i];
    if (p->Changed() && !p->Failed()) pages.push_back(p);
  }
  // Pages left unprocessed by an error are processed now, quietly, in order;
  // only an error that ends the build is not quiet.
  for (Page* p : pages) {
    if (Error err = p->Process(); err.fatal()) return err;
  }

  // Pages sharing an output path are written by one worker, in site order, so
  // the later one is left on disk.
  struct Outcome {
    std::string out;
    Error dirError;
    Error renderError;
  };
  std::vector<Outcome> outcomes(pages.size());
  std::unordered_map<std::string, size_t> groupOf;
  std::vector<std::vector<size_t>> groups;
  for (size_t i = 0; i < pages.size(); ++i) {
    outcomes[i].out = pages[i]->OutputPath();
    auto [it, fresh] = groupOf.emplace(outcomes[i].out, groups.size());
    if (fresh) groups.emplace_back();
    groups[it->second].push_back(i);
  }
  ParallelFor(groups.size(), [&](size_t g) {
    for (size_t i : groups[g]) {
      if (pages[i]->written.done) {
        outcomes[i].dirError = pages[i]->written.dirError;
        outcomes[i].renderError = pages[i]->written.renderError;
        continue;
      }
      // Made ahead, mostly; a page made since, or a directory that could
      // not be made, is seen to here (and its error reported).
      auto rel = pages[i]->OutputRel();
      if (rel && !dirMaker_.WaitFor(DirOf(*rel))) {
        outcomes[i].dirError = out_.EnsureDirs(DirOf(*rel));
      }
      auto written = pages[i]->Render();
      if (!written) outcomes[i].renderError = written.error();
    }
  });
  for (size_t i = 0; i < pages.size(); ++i) {
    debug("Rendering %s -> %s\n", pages[i]->Source, outcomes[i].out);
    const std::vector<size_t>& group = groups[groupOf[outcomes[i].out]];
    if (group.size() > 1 && group.back() != i) {
      debug("Page %s is replaced at %s by %s, later in site order\n", pages[i]->Source,
            outcomes[i].out, pages[group.back()]->Source);
    }
    errhandle(outcomes[i].dirError);
    if (outcomes[i].renderError) {
      pages[i]->SetFailed();
      errhandle(Error(fmt::format("Unable to render page '{}': {}", pages[i]->Source,
                                  outcomes[i].renderError.message())));
    }
  }
  return Error();
}

Error Site::Summary() {
  if (Error err = ProcessAll()) {
    if (err.fatal()) return err;
    errhandle(err);
  }
  Print(fmt::format("Total pages to render: {}\n", Pages->size()));
  PageList pages = *Pages;
  for (Page* page : pages) {
    if (page->rule == nullptr) continue;
    const std::string& text = page->Content();
    Print(fmt::format("{} - {}: {} chars; {}\n", page->Path, page->Title, text.size(),
                      page->rule->Text()));
    Print("------------");
    std::fflush(stdout);
    auto written = page->WriteTo(stdout);
    if (!written) errhandle(written.error());
    Print("------------\n");
  }
  std::fflush(stdout);
  FinishKeptWrites();
  return Error();
}

}  // namespace kelvara

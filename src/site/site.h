// The site: configuration, templates and pages of one build.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/fs.h"
#include "base/time.h"
#include "site/build_record.h"
#include "site/config.h"
#include "site/dir_maker.h"
#include "site/page.h"
#include "site/paginators.h"
#include "site/processor.h"

namespace kelvara {

namespace tmpl {
class Set;
class FuncMap;
}  // namespace tmpl

class AheadWindow;
class WorkerMap;

class Site : public SiteConfig {
 public:
  // The processors and template functions rules and templates may name are
  // handed in by the caller (the command line builds both tables).
  Site(std::string configPath, const ProcessorMap* processors,
       std::shared_ptr<const tmpl::FuncMap> functions = nullptr);
  ~Site();
  Site(const Site&) = delete;
  Site& operator=(const Site&) = delete;

  std::string ConfigPath;
  std::shared_ptr<const tmpl::Set> Template;
  Time ChangedAt;
  std::shared_ptr<PageList> Pages = std::make_shared<PageList>();
  bool ForceRefresh = false;
  const ProcessorMap* Processors = nullptr;
  std::shared_ptr<const tmpl::FuncMap> Functions;
  // The listing pages of this collection.
  PaginatorTable Paginators;

  // Keep what each collection made (watch mode), so that the next one can
  // start from it (Recollect).
  bool KeepCollection = false;

  // A complete collection; the error of an unusable configuration (then the
  // site keeps nothing of it).
  Error Reconfig();
  // Watch mode's collection after a change to the `changed` paths: the
  // pages of the files the last collection found are made again from what
  // it kept, and only the changed files are looked at afresh; the rest of
  // the collection (tag and listing pages, site order, dependencies) is
  // done as Reconfig does it. The same pages as Reconfig's, when the
  // watcher reported every change. False, with nothing done, when unsure:
  // nothing kept, the last collection or build had errors, the
  // configuration or a template changed, a path is a directory, a link or
  // outside the source tree, or a rule's pre-processor reads the clock.
  bool Recollect(const std::vector<std::string>& changed);
  void Collect();
  void AddPages(const std::string& path);
  void AddPages(SourceFile& file);
  // Reads the start of the file for its header processors.
  void ReadHead(SourceFile& file) const;
  // ReadHead, when the page cache holds the file's start; false (nothing
  // read) when the read would wait for the disk.
  bool ReadHeadIfCached(SourceFile& file) const;
  // Adds a page made during collection (tag and listing pages).
  Page* AppendPage(std::unique_ptr<Page> page);
  // Room for `n` more pages, made in one go.
  void ReservePages(size_t n);
  void FindDeps();

  // (pages processed, the first error)
  std::pair<int, Error> Process();
  Error ProcessAll();
  // Builds the changed pages; the error that ended the build, if one did.
  Error Render();
  Error Summary();
  // Work done on all cores before the processing pass: change decisions,
  // source reads, and Markdown converted ahead.
  void PrepareRender();
  // Writes every changed page, on all cores; reports in site order.
  Error WriteChanged();

  Error ProcessCommand(Page& page, const Command& command, bool pre);
  // The page's raw text as converted ahead for its first content command
  // with `args`, or nothing when the processor must convert it itself.
  std::optional<std::string> TakeConverted(Page& page, const std::vector<std::string>& args);
  // Whether the page being processed is one of those processed side by
  // side, none of which can see the order: its templates may run the
  // passes of a long range side by side as well.
  bool SplitsRanges() const;
  // A page's source as the processing pass reads it: read ahead, waited for
  // or read now (Need); the pass has come to the page (Reach).
  void NeedSource(Page& page);
  void ReachSource(Page& page);
  // The processor a command names (found once per configuration), or null.
  const Processor* ProcessorFor(const Command& command) const;

  // The visible pages of the site that carry `tag`, in site order; built once
  // for all tags (as the last build's record is read, or by the first page
  // that asks), and kept until a template edits a header. Safe to ask from
  // pages processed side by side.
  PageSlice PagesWithTag(std::string_view tag);
  // The visible pages of the site below `prefix` (Children of the whole
  // list), kept until a template edits a header: an index and a feed ask for
  // the same thousands of pages. Safe to ask from pages processed side by side.
  PageSlice ChildrenOf(std::string_view prefix);
  void HeadersEdited() {
    {
      std::lock_guard<std::mutex> lock(tagMutex_);
      tagIndex_.clear();
    }
    std::lock_guard<std::mutex> lock(childrenMutex_);
    children_.clear();
  }

  // File status below the source and the output directory, opened afresh
  // by every collection.
  const TreeStat& SourceTree() const { return sourceTree_; }
  const TreeStat& OutputTree() const { return outputTree_; }
  // The output directory as the build writes it: nothing beneath it is
  // reached through a link. Opened by every render.
  const OutTree& Out() const { return out_; }

  // Whether a page of the site has `source` as its Source. Answers from an
  // index that grows with the page list, so that asking once for every
  // collected page stays linear.
  bool HasSource(const std::string& source) const;
  // The same, given std::hash of `source`.
  bool HasSource(const std::string& source, size_t hash) const;

  // What the last build recorded, read before the first change decision
  // (ReadRecord); empty before that or without a usable record.
  const BuildRecord& LastRecord() const { return record_; }
  void ReadRecord() { (void)ReadRecord(nullptr); }
  // The same, calling `alsoPerRange(begin, end)` for ranges of the pages
  // that cover them all as it goes over them (after each page's entry is
  // found); false, with nothing called, when the record was read before.
  bool ReadRecord(const std::function<void(size_t, size_t)>& alsoPerRange);
  // The configuration file or the set of template files changed since the
  // last build.
  bool InputsChanged() const { return !inputChange_.empty(); }
  // A page of the last build that the rule's dependency patterns accept and
  // that is gone now (empty: none).
  std::string_view RemovedDepOf(const Rule* rule) const;
  // The reason line of a changed page ("output missing", ...).
  std::string ReasonText(const Page& page) const;
  // Why `page` is rebuilt, and the pages that cause it, one line each;
  // builds nothing.
  std::string Explain(Page& page);
  // Writes a kept file on another thread while the build goes on; the
  // build waits for it before it ends (Render, Summary) and before the next
  // collection reads the kept files again.
  void WriteLater(std::function<void()> write);
  void FinishKeptWrites();
  // A page of this build failed (its old output stays).
  void NoteFailedPage() { failedPages_.fetch_add(1, std::memory_order_relaxed); }
  // The outputs this build removed, because no page produces them any more.
  const std::vector<std::string>& RemovedOutputs() const { return removedOutputs_; }

  // Watch mode's shortcut for a change to stylesheets alone: when every
  // changed path is a stylesheet that the last build copied as it is (no
  // rule, and no rule depends on it), the copies are made again and nothing
  // else is built, which is all a full build would do. False, with nothing
  // done, when the shortcut does not apply.
  Result<bool> RecopyStylesheets(const std::vector<std::string>& changed);

  Page* Lookup(const std::string& path) const;
  Page* PageBySomePath(const std::string& path) const;
  Page* BySource(const std::string& source) const;
  Page* ByPath(const std::string& path) const;

 private:
  struct Collection;
  // How much of a page header processors read at first.
  static constexpr size_t kHeadBytes = 4 << 10;
  // Removes the outputs the last build wrote that no page of this one
  // produces; before anything is written, so a new page may take the place.
  void RemoveStaleOutputs();
  // Gives each tag page the status of the set of pages with its tag (the
  // tag index is built).
  void StampTagPages(const PageList& tagPages);
  // Records this build for the next one; a site that keeps its collection
  // does so on another thread, while the rebuild is announced, and keeps
  // the record for its next build.
  void SaveRecord();
  void WriteRecord(bool keep);
  // Waits until the record is written.
  void FinishSaving();
  std::thread saver_;
  // The record on disk is known: what the last build wrote (`saved_`) or,
  // when it wrote nothing, what it loaded; `savedStamp_` tells it is still there.
  enum class Known : uint8_t { kNothing, kSaved, kLoaded };
  Known known_ = Known::kNothing;
  BuildRecord saved_;
  FileStamp savedStamp_;
  // The output path of a page, as the record keeps it; false for a page
  // that writes nothing.
  bool OutputOf(const Page& p, std::string& scratch, std::string_view& rel,
                BuildRecord::Kind& kind) const;
  // This build's record would be the last one's.
  bool RecordUnchanged() const;
  // Whether this build's record is the last one's but for some pages'
  // stamps and flags (the same inputs, pages at the same places, outputs):
  // then `restamps` are the entries that change, in order.
  bool OnlyRestamped(std::vector<BuildRecord::Restamp>& restamps) const;
  // The pages' outputs, in order, are the last build's recorded ones:
  // as found when the record was read, or found now when pages came since.
  bool OutputsAsRecorded() const;
  // The same, found afresh by two passes over the pages.
  bool FindOutputsAsRecorded() const;
  // Looks up each page of the range [begin, end) in the record and checks
  // it against the entry at its place, for ReadRecord.
  struct RecordPart {
    size_t outputs = 0;         // pages of the range that write an output
    bool entriesSame = true;    // each page's entry is the one at its place, as it is now
    bool outputsSame = true;    // when every page before the range writes one output
    bool failedBefore = false;  // an entry of a page of the range failed
  };
  void CheckRecordRange(size_t begin, size_t end, RecordPart& part,
                        std::vector<uint8_t>& seen) const;
  // Found as the record was read, over that many pages (tag pages' own
  // status aside, as they are stamped after).
  size_t recordChecked_ = 0;
  bool entriesAsRecorded_ = false;
  bool outputsAsRecorded_ = false;
  bool failedBefore_ = false;  // a page failed in the last build
  std::atomic<size_t> failedPages_{0};
  // Starts reading the last build's record (Reconfig).
  void StartReadingRecord();
  std::future<void> recordLoad_;
  BuildRecord record_;
  bool recordRead_ = false;
  int64_t started_ = 0;  // the build's start, in nanoseconds since the epoch
  std::vector<BuildRecord::Input> inputs_;
  std::string inputChange_;
  std::unordered_map<const Rule*, std::string_view> removedDeps_;
  std::unordered_map<const Rule*, uint64_t> ruleKeys_;
  std::vector<std::pair<std::string, BuildRecord::Kind>> staleKept_;  // removal failed
  std::vector<std::string> removedOutputs_;
  uint64_t KeyOf(const Rule* rule) const;
  // Whether a pre-processor of the rule reads the page's text.
  bool ReadsEarly(const Rule& rule) const;
  // The rule's first command that runs at processing time, or null.
  const Command* FirstContentCommand(const Rule& rule) const;
  // For each page, how far its processing needs the site order, asked of the
  // pages at `at` (the changed ones; the others need none); kSiteOrder for
  // all when one edits what all read.
  std::vector<OrderNeed> OrderNeeds(const PageList& pages, const std::vector<size_t>& at);
  // Writes a processed page that needs no order before the write pass (its
  // texts can be freed then); the write pass reports its errors.
  void WriteEarly(Page& page);
  // Processes pages that need no order on all cores; reports what each
  // printed, and its error, in site order. (pages processed, a fatal error)
  // Each one processed without an error is handed to `processed` (from
  // several threads at once).
  std::pair<int, Error> ProcessUnordered(const PageList& pages,
                                         const std::function<void(Page&)>& processed);
  // Ends the sending of page texts to Markdown workers.
  void StopConverting();
  // Stops reading ahead; the pages not read yet read their sources
  // themselves when asked.
  void EndReads();
  // Whether the changed pages' sources and outputs are far more than the
  // page cache holds.
  static bool MoreThanMemoryHolds(const PageList& changed);
  // The sources of the pages to process, read in a window ahead of the
  // processing pass and of the converters' feed.
  std::unique_ptr<AheadWindow> reads_;
  PageList readPages_;
  // Where the changed pages are in site order, found once the changes are
  // decided: the passes after that look at these only, not at every page
  // of a large site (each look at a page is a cache miss).
  std::vector<size_t> changedAt_;
  // Frees big scratch data on another thread while the build goes on.
  template <class... Things>
  void Release(Things&&... things);
  std::thread releaser_;
  std::shared_ptr<void> lastCollection_;
  // The next collection, made before the templates are read so that the
  // kept files load meanwhile.
  std::shared_ptr<Collection> nextCollection_;
  // What the last collection found, kept for Recollect: the source files in
  // walk order, each with its pages as made.
  struct Kept {
    std::shared_ptr<void> base;    // the collection that holds most of the files
    std::deque<SourceFile> fresh;  // files looked at again since
    std::vector<SourceFile*> order;
  };
  std::shared_ptr<Kept> kept_;
  // Keeps this collection's files for the next one, or nothing when it
  // cannot be trusted.
  void KeepFiles(std::shared_ptr<void> base, std::vector<SourceFile*> order, bool usable);
  // Makes the kept pages' copies for the next collection on another thread,
  // while watch mode waits for a change; and waits for that to end.
  void CopyKeptAhead();
  void FinishCopying();
  std::thread copier_;
  std::thread keptWriter_;  // WriteLater's
  TreeStat sourceTree_;
  TreeStat outputTree_;
  std::vector<std::unique_ptr<Page>> owned_;
  // Converts ahead, on all cores, what the changed pages' first content
  // commands can convert ahead.
  void ConvertAhead(const PageList& changed);
  // Where a page's converted text is among the ones converted ahead.
  struct AheadSlot {
    const std::vector<std::string>* args;  // the command's, kept by its rule
    size_t index;
  };
  std::shared_ptr<WorkerMap> ahead_;  // texts converted ahead
  std::unordered_map<const Page*, AheadSlot> aheadSlots_;
  std::mutex aheadMutex_;  // guards aheadSlots_ while pages are processed side by side
  // Whether the pages being processed are processed side by side.
  bool besideOthers_ = false;
  DirMaker dirMaker_;  // makes output directories ahead of the writes
  OutTree out_;
  std::mutex tagMutex_;  // guards tagIndex_ and tagIndexSize_
  // Builds the tag index afresh, on all cores (with tagMutex_ held); with `tagPages`, also lists
  // the tag pages of the site there, in site order. `alsoPerRange`, when
  // given, is called for each range of pages (range, begin, end) as it is
  // indexed, so that other work over all pages needs no pass of its own.
  void IndexTags(PageList* tagPages,
                 const std::function<void(size_t, size_t, size_t)>& alsoPerRange);
  // The least number of pages a range of pages on all cores holds.
  static constexpr size_t kPageRange = 512;
  // The visible pages with a tag, and a hash of their sources in that order.
  struct TagEntry {
    PageSlice pages;
    uint64_t sourcesHash;
  };
  std::unordered_map<std::string, TagEntry> tagIndex_;
  // The sources of the page list, indexed up to `seen` entries. Pages only
  // join the list while it is collected, and a new collection makes a new
  // list. Sources found before stay found, so a tag asked for again and
  // again (one per page carrying it) need not index the pages added since.
  struct SourceIndex {
    std::weak_ptr<PageList> list;
    size_t seen = 0;
    std::unordered_set<std::string_view> sources;
    // The sources asked for and found, by their hashes (open addressing).
    struct Found {
      bool used = false;
      size_t hash = 0;
      std::string_view source;
    };
    std::vector<Found> found;
    size_t foundCount = 0;
    bool IsFound(std::string_view source, size_t hash) const;
    void AddFound(std::string_view source, size_t hash);
  };
  mutable SourceIndex sourceIndex_;
  size_t tagIndexSize_ = 0;  // the number of pages the index was built over
  // ChildrenOf's answers by prefix, for the page list they were made from.
  std::mutex childrenMutex_;
  std::weak_ptr<PageList> childrenList_;
  size_t childrenListSize_ = 0;
  std::unordered_map<std::string, PageSlice> children_;
};

template <class... Things>
void Site::Release(Things&&... things) {
  if (releaser_.joinable()) releaser_.join();
  auto held = std::make_shared<std::tuple<std::decay_t<Things>...>>(std::move(things)...);
  releaser_ = std::thread([held = std::move(held)]() mutable { held.reset(); });
}

// A site configured by Reconfig. A forced site rebuilds every page and
// trusts nothing kept from the last build, from its first walk on.
// A site that keeps its collection (watch mode) does so from the first one.
Result<std::unique_ptr<Site>> NewSite(std::string configPath, const ProcessorMap* processors,
                                      std::shared_ptr<const tmpl::FuncMap> functions,
                                      bool force = false, bool keep = false);

}  // namespace kelvara

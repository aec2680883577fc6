// A page: one output of one source file under one rule.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "site/config.h"
#include "site/header.h"
#include "site/kept_headers.h"

namespace kelvara {

class Site;
class Page;

// An ordered list of page references; owns no page.
using PageList = std::vector<Page*>;
// A list shared without copying (the site's pages, a rule's dependencies).
using PageSlice = std::shared_ptr<const PageList>;

// Change states.
enum PageState : int { kUndecided = 0, kChanged = 1, kUnchanged = 2, kIgnored = 3 };

// Why a page is rebuilt, in the order the reasons are looked for.
enum class Rebuild : uint8_t {
  kNo,
  kForced,
  kOutputMissing,
  kSourceNewer,    // than the output
  kInputNewer,     // the configuration or a template file, than the output
  kInputChanged,   // the configuration or the set of template files, since the last build
  kSourceChanged,  // since the page was last built
  kFailedBefore,   // the page could not be built last time
  kDepRemoved,     // a page it depends on is gone
  kDepRebuilt,     // a page it depends on is rebuilt
};
struct RebuildReason {
  Rebuild why = Rebuild::kNo;
  const Page* page = nullptr;  // the dependency rebuilt
  std::string_view name;       // the dependency removed (kept by the site for the build)
};

// Site order: Date descending in whole seconds, then Path descending.
bool PageLess(const Page* a, const Page* b);
void SortPages(PageList& pages);

// What was read of a page's source ahead of the sequential pass.
struct ReadAhead {
  bool prefetched = false;
  Error pendingError;    // a read error still to be reported
  bool partial = false;  // the raw text holds only the start of the file
  size_t next = 0;       // file offset of the first byte not loaded
  size_t fileSize = 0;
};

// What is known of a page's output file for the change decision.
struct OutputStatus {
  bool known = false;
  bool exists = false;
  bool missing = false;  // Changed found no output file
  Time time;
  std::string statedPath;  // the Path StatOutputAhead looked at
  bool stated = false;
  bool statedExists = false;
  Time statedTime;
  uint64_t statedSize = 0;
};

class Page : public PageHeader {
 public:
  Page(Site* site, const Rule* rule, std::string pattern, std::string source, Time modTime);

  Site* site = nullptr;
  const Rule* rule = nullptr;
  std::string Pattern;
  std::string Source;
  std::string Path;
  Time ModTime;

  // The pages this page depends on, in site order, itself excluded.
  PageList Deps() const;
  bool HasDeps() const { return deps_ != nullptr; }

  const std::string& Raw();
  const std::string& Content();
  // Frees the page's texts once it is written; asked for again, they are
  // made again, quietly, by reading and processing the page once more. Only
  // for pages whose processing cannot see the order (it gives the same text
  // whenever it runs).
  void Release();
  bool Released() const { return released_; }
  void SetContent(std::string text) { content_ = std::move(text); }
  // The length of the text held now, reading nothing (a size hint).
  size_t HeldSize() const { return content_.empty() ? raw_.size() : content_.size(); }
  void SetState(PageState state) { state_ = state; }
  PageState State() const { return state_; }
  void SetWasRead(bool flag) { wasread_ = flag; }
  bool WasRead() const { return wasread_; }
  bool Processed() const { return processed_; }

  std::string FullPath() const;
  std::string OutputPath() const;
  // The output path relative to the output directory, made of plain names;
  // nothing when it would leave the directory or name the directory itself.
  std::optional<std::string> OutputRel() const;

  Error Peek();
  // Runs the rule's pre-processors from command `from` on. With `onlyItsPage`
  // it stops before the first one that touches more than this page and sets
  // `next` to it; otherwise `next` is the number of commands.
  Error PeekFrom(size_t from, bool onlyItsPage, size_t& next);
  // After the pre-processors: the text left by a header processor becomes
  // the page's raw text.
  void FinishPeek();
  bool Changed();
  // Why Changed answered as it did (kNo for an unchanged page).
  const RebuildReason& Reason() const { return reason_; }
  // The output file's time as Changed found it.
  Time OutputTime() const { return output_.time; }
  // The status of the source as the page was made from it (before anything
  // of it was read), and whether it is a symbolic link.
  void SetSource(const FileStamp& stamp, bool link) {
    stamp_ = stamp;
    sourceIsLink_ = link;
  }
  const FileStamp& SourceStamp() const { return stamp_; }
  bool SourceIsLink() const { return sourceIsLink_; }
  // A generated page that lists the pages carrying `tag` (a tag page): it
  // changes when the set of those pages does.
  void SetListedTag(std::string tag) { listedTag_ = std::move(tag); }
  const std::string& ListedTag() const { return listedTag_; }
  // The page's entry in the last build's record (-1: none).
  void SetRecordEntry(int64_t entry) { recordEntry_ = entry; }
  int64_t RecordEntry() const { return recordEntry_; }
  // Processing or writing the page failed: its old output stays.
  void SetFailed();
  // A page written while the processing pass went on; its errors are
  // reported by the write pass, in site order.
  struct EarlyWrite {
    bool done = false;
    Error dirError;
    Error renderError;
  };
  EarlyWrite written;
  bool Failed() const { return failed_; }
  // Runs the rule's ordinary commands once; returns the first error.
  Error Process();
  // Processes the page when needed and returns the text to write.
  const std::string& OutputText();
  // Writes the page's text (the content, or the raw text) to standard output.
  Result<size_t> WriteTo(std::FILE* out);
  // Writes the page under the output directory (or copies the file).
  Result<size_t> Render();

  // What the dependencies of a rule answered, for the pages of the rule that
  // are not in their own list (those all ask the same pages).
  struct DepsAnswer {
    bool known = false;
    bool anyChanged = false;
    const Page* first = nullptr;  // the first one changed
  };
  // Shares one dependency list among the pages of a rule; `inOwnList` tells
  // that this page matches its rule's dependency patterns itself.
  void SetDeps(PageSlice deps, std::shared_ptr<DepsAnswer> answer, bool inOwnList) {
    deps_ = std::move(deps);
    depsAnswer_ = std::move(answer);
    inOwnDeps_ = inOwnList;
  }

  // At least the first `want` bytes of the page's text (all of it when it is
  // shorter), reading no more of the source than that; `whole` tells whether
  // this is all. Lets header processors leave the body of a page unread.
  std::string_view ContentHead(size_t want, bool& whole);
  // Drops the first `n` bytes of the page's text, as setting the content to
  // what follows them does (all of it dropped: the content is unset).
  void CutHead(size_t n);

  // Work done ahead of the sequential pass, on other threads; the results
  // are exactly what the sequential steps would have produced.
  // The source text, or its first part when the file is larger than `text`
  // (a regular file of `fileSize` bytes), read ahead with its read error.
  void Prefetch(std::string text, Error err);
  void PrefetchHead(std::string text, size_t fileSize, bool regular, Error err);
  // The first bytes of the regular file of `fileSize` bytes, as the header
  // processors took them in an earlier build of the unchanged file: they are
  // handed over as they are, and more is read only when asked for again.
  void PrefetchKnownHead(std::string head, size_t fileSize);
  // The first bytes of the source the header processors took, when nothing
  // else of the text had a say in what they did (empty otherwise).
  const std::string& UsedHead() const { return keptHead_; }
  // Reads the rest of a text of which only the first part was read.
  void PrefetchRest();
  // Reads what the processing pass will read of the source and is not read
  // yet, keeping a read error for the pass to report. The site may do it on
  // another thread, ahead of the pass: the page's slot among the pages read
  // ahead (-1: none) tells the page to wait for that before it reads.
  void LoadSource();
  void SetReadSlot(int64_t slot) { readSlot_ = slot; }
  int64_t ReadSlot() const { return readSlot_; }
  // Paths a command will ask the site about, worked out ahead by its
  // processor's Prepare, each with its hash (std::hash of the path). Taken
  // once, by the command with these `args`.
  struct PreparedPath {
    std::string path;
    size_t hash = 0;
  };
  void SetPrepared(const std::vector<std::string>* args, std::vector<PreparedPath> paths) {
    preparedFor_ = args;
    prepared_ = std::move(paths);
  }
  const void* PreparedData() const { return prepared_.empty() ? nullptr : prepared_.data(); }
  std::vector<PreparedPath> TakePrepared(const std::vector<std::string>* args) {
    if (preparedFor_ != args) return {};
    preparedFor_ = nullptr;
    return std::move(prepared_);
  }
  // The raw text as it is held now (read ahead, or not read yet: empty).
  const std::string& HeldRaw() const { return raw_; }
  // The output file's status, taken ahead for Changed.
  void PresetOutputTime(bool exists, Time mtime);
  // Takes the status of the output file at the page's present path, while
  // the site is still being collected.
  void StatOutputAhead();
  // Presets the output's status for Changed: the one StatOutputAhead took
  // when the page's path is still the same, otherwise one taken now.
  void PresetOutputStatus();
  // The size of the output file as its status was taken (0: none, or not
  // taken): how long the page took to make last time, roughly.
  uint64_t OutputSizeHint() const { return output_.stated ? output_.statedSize : 0; }
  // A copy of the page as made, whose output status will be taken afresh
  // and which holds no part of the body read with the head.
  std::unique_ptr<Page> Copy() const;
  // The raw text when it is known without reading or reporting anything.
  const std::string* KnownRaw() const {
    return ((wasread_ || ahead_.prefetched) && !ahead_.partial && !ahead_.pendingError) ? &raw_
                                                                                        : nullptr;
  }
  bool RawPartial() const { return ahead_.partial; }
  // Whether the page's text is still its raw text (no processor set it).
  bool HoldsRaw() const { return content_.empty(); }

 private:
  // Forgets what was read of the body with the head, when only part of the
  // file was read.
  void DropPartialBody();
  bool processed_ = false;
  bool released_ = false;
  bool rawReleased_ = false;  // raw_ is the source after keptHead_, read again when asked
  void Restore();
  PageState state_ = kUndecided;
  bool wasread_ = false;
  std::string raw_;
  std::string content_;
  PageSlice deps_;
  std::shared_ptr<DepsAnswer> depsAnswer_;
  bool inOwnDeps_ = false;
  bool deciding_ = false;  // Changed is working out this page's answer
  RebuildReason reason_;
  // Why the page's own files make it changed, dependencies aside.
  Rebuild OwnReason() const;
  FileStamp stamp_;
  bool sourceIsLink_ = false;
  int64_t recordEntry_ = -1;
  bool failed_ = false;
  std::string listedTag_;
  bool headFromKept_ = false;  // the verbose line said the file was not opened
  int64_t readSlot_ = -1;
  void AwaitSource();
  // The text ahead: begin reading (report, verbose line) and load more of it.
  void BeginRead();
  void LoadMore(size_t bytes);
  ReadAhead ahead_;
  // The status of the output file at the page's present path.
  void StatOutput(bool& exists, Time& mtime, uint64_t* size = nullptr) const;
  OutputStatus output_;
  // What the header processors took of the text read ahead: the bytes they
  // cut off, whether they looked at more after the last cut, and whether
  // anything else touched the text.
  std::string usedHead_;
  std::string keptHead_;  // usedHead_ once pre-processing ended well
  bool headTracked_ = false;
  bool headCut_ = false;
  bool lookedPastCut_ = false;
  bool knownHead_ = false;  // the head came from an earlier build
  const std::vector<std::string>* preparedFor_ = nullptr;
  std::vector<PreparedPath> prepared_;
};

// The pages for one source file: one per matching rule, or one without a rule.
std::vector<std::unique_ptr<Page>> NewPages(Site* site, const std::string& path);

// What collection learns of one source file before its pages are made; found
// on several threads, used in walk order.
struct SourceFile {
  // One page being made, and how far its pre-processing got ahead of time.
  struct Ahead {
    std::unique_ptr<Page> page;
    size_t next = 0;  // the first command still to run
    Error error;      // pre-processing stopped with this
    std::string printed;
    // The page as made here, before anything later changed it, kept when
    // the site keeps its collection (watch mode): the next collection
    // starts from a copy of it while the file stays as it is.
    std::unique_ptr<Page> kept;
    Error keptError;
    // The page made again from the kept copy, unless it is made already.
    void CopyKept() {
      if (page || !kept) return;
      page = kept->Copy();
      error = keptError;
    }
  };
  std::string path;
  std::string walkRel;  // the names below the source directory, as the walk found them
  Error statError;
  Time modTime;
  Result<std::string> relative = std::string();
  std::pair<std::string, const std::vector<std::unique_ptr<Rule>>*> matched;
  int patternErrors = 0;
  FileStamp stamp;
  // Per matched rule: the head an earlier build's header processors took.
  std::vector<const HeadCache::Entry*> knownHeads;
  bool read = false;  // `text` holds the file, or its first part, read ahead
  std::string text;
  size_t fileSize = 0;
  bool regular = false;
  bool link = false;  // a file no rule matched is a symbolic link
  Error readError;
  std::vector<Ahead> pages;
};

// Fills everything but the text.
void LookAt(const Site& site, SourceFile& file);
// Makes the file's pages and runs the pre-processors that touch only their
// page, keeping what they print; safe to run for many files at once.
void MakePagesAhead(Site* site, SourceFile& file);
// Asks the processor to fetch what FinishPages will read of the file's pages,
// in four stages some files apart, each fetching what the one before leads
// to: the file, the lists it holds, the pages, what the pages point to.
void PrefetchPages(const SourceFile& file, int stage);
// Prints what was kept, runs the remaining pre-processors, in walk order.
std::vector<std::unique_ptr<Page>> FinishPages(Site* site, SourceFile& file);
// The same in two steps, leaving the pages where they are: the file's
// errors (false when it has no pages), then each of its pages in turn.
bool FinishFile(const SourceFile& file);
void FinishPage(SourceFile::Ahead& ahead);
std::vector<std::unique_ptr<Page>> NewPages(Site* site, SourceFile& file);

}  // namespace kelvara

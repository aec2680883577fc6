#include "site/page.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "base/error_lines.h"
#include "base/fs.h"
#include "base/utils.h"
#include "site/build_record.h"
#include "site/site.h"

namespace kelvara {

bool PageLess(const Page* a, const Page* b) {
  int64_t da = a->Date.Unix(), db = b->Date.Unix();
  if (da != db) return da > db;
  return a->Path > b->Path;
}

void SortPages(PageList& pages) {
  // Stable, so pages equal under both keys keep their collection order. The
  // dates are taken out first: comparing pages would fetch each one again
  // and again.
  std::vector<std::pair<int64_t, Page*>> keyed;
  keyed.reserve(pages.size());
  for (Page* p : pages) keyed.emplace_back(p->Date.Unix(), p);
  auto less = [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first > b.first;
    return a.second->Path > b.second->Path;
  };
  // Pages are collected in name order, which for most sites is the order of
  // their dates: after the first few (and the tag pages made among them)
  // they come in order, or in reverse order (oldest first). Such a run at
  // the end, with no two pages equal, is put in order in one pass, the rest
  // sorted and merged in after it; equal pages keep their order as in one
  // stable sort of all.
  const size_t n = keyed.size();
  auto runStart = [&](bool reverse) {
    size_t start = n;
    while (start > 1 && (reverse ? less(keyed[start - 1], keyed[start - 2])
                                 : less(keyed[start - 2], keyed[start - 1]))) {
      --start;
    }
    return start == 0 ? 0 : start - 1;
  };
  const size_t inOrder = runStart(false), reversed = runStart(true);
  const size_t start = std::min(inOrder, reversed);
  if (n < 2 || start > n / 2) {
    std::stable_sort(keyed.begin(), keyed.end(), less);
  } else {
    const auto mid = keyed.begin() + static_cast<std::ptrdiff_t>(start);
    if (reversed < inOrder) std::reverse(mid, keyed.end());
    std::stable_sort(keyed.begin(), mid, less);
    std::inplace_merge(keyed.begin(), mid, keyed.end(), less);
  }
  for (size_t i = 0; i < pages.size(); ++i) pages[i] = keyed[i].second;
}

Page::Page(Site* s, const Rule* r, std::string pattern, std::string source, Time modTime)
    : site(s),
      rule(r),
      Pattern(std::move(pattern)),
      Source(source),
      Path(std::move(source)),
      ModTime(modTime) {}

std::unique_ptr<Page> Page::Copy() const {
  auto copy = std::make_unique<Page>(*this);
  copy->output_ = OutputStatus();
  // Kept, every kept page would hold what was read of its body.
  if (copy->content_.empty()) copy->DropPartialBody();
  return copy;
}

PageList Page::Deps() const {
  PageList out;
  if (!deps_) return out;
  out.reserve(deps_->size());
  for (Page* p : *deps_) {
    if (p != this) out.push_back(p);
  }
  return out;
}

namespace {
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
bool DropByteOrderMark(std::string& text) {
  if (text.compare(0, kByteOrderMark.size(), kByteOrderMark) != 0) return false;
  text.erase(0, kByteOrderMark.size());
  return true;
}
}  // namespace

void Page::Prefetch(std::string text, Error err) {
  size_t size = text.size();
  PrefetchHead(std::move(text), size, false, std::move(err));
}

void Page::PrefetchHead(std::string text, size_t fileSize, bool regular, Error err) {
  if (wasread_) return;
  raw_ = std::move(text);
  size_t loaded = raw_.size();
  bool mark = DropByteOrderMark(raw_);
  ahead_.next = loaded;
  ahead_.fileSize = fileSize;
  ahead_.partial = regular && !err && ahead_.next < ahead_.fileSize;
  headTracked_ = !err;
  usedHead_ = mark ? std::string(kByteOrderMark) : std::string();
  ahead_.pendingError = std::move(err);
  ahead_.prefetched = true;
}

void Page::PrefetchKnownHead(std::string head, size_t fileSize) {
  PrefetchHead(std::move(head), fileSize, true, Error());
  knownHead_ = true;
}

void Page::PrefetchRest() {
  if (!ahead_.partial) return;
  LoadMore(ahead_.fileSize - ahead_.next);
  ahead_.partial = false;
}

void Page::LoadSource() {
  if (wasread_ || ahead_.partial) {
    PrefetchRest();
    return;
  }
  std::string text;
  Error err = ReadFile(FullPath(), text);
  Prefetch(std::move(text), std::move(err));
}

void Page::AwaitSource() {
  if (readSlot_ >= 0) site->NeedSource(*this);
}

void Page::LoadMore(size_t bytes) {
  // No further than the size the file had when it was found.
  bytes = std::min(bytes, ahead_.fileSize > ahead_.next ? ahead_.fileSize - ahead_.next : 0);
  size_t before = raw_.size();
  Error err = ReadFileSpan(FullPath(), ahead_.next, bytes, raw_);
  size_t got = raw_.size() - before;
  ahead_.next += got;
  if (err) ahead_.pendingError = std::move(err);
  if (err || got == 0 || ahead_.next >= ahead_.fileSize) ahead_.partial = false;
}

void Page::BeginRead() {
  AwaitSource();
  if (!wasread_) {
    std::string full = FullPath();
    if (!ahead_.prefetched) {
      ahead_.pendingError = ReadFile(full, raw_);
      DropByteOrderMark(raw_);
    }
    wasread_ = true;
    if (ahead_.pendingError) {
      errhandle(ahead_.pendingError);
      SetFailed();  // a page made of part of its file is not written
      ahead_.pendingError = Error();
    }
    size_t length = raw_.size() + (ahead_.partial ? ahead_.fileSize - ahead_.next : 0);
    if (knownHead_) {
      // The header processors are handed what they took last time.
      headFromKept_ = true;
      debug("Page '%s' was not opened: its header came from the kept headers\n", full);
    } else {
      debug("Page '%s' was read, is of length %d\n", full, length);
    }
  }
  if (ahead_.pendingError) {
    errhandle(ahead_.pendingError);
    SetFailed();
    ahead_.pendingError = Error();
  }
}

std::string_view Page::ContentHead(size_t want, bool& whole) {
  whole = true;
  if (!content_.empty()) {
    headTracked_ = false;
    return content_;
  }
  BeginRead();
  lookedPastCut_ = true;
  if (knownHead_) {
    knownHead_ = false;  // the same bytes as last time; more only when asked again
  } else {
    while (ahead_.partial && raw_.size() < want)
      LoadMore(std::max<size_t>(want - raw_.size(), 1 << 16));
  }
  BeginRead();  // a read error of the part just loaded
  whole = !ahead_.partial;
  return raw_;
}

void Page::CutHead(size_t n) {
  if (!content_.empty()) {
    headTracked_ = false;
    content_.erase(0, std::min(n, content_.size()));
    return;
  }
  BeginRead();
  size_t total = raw_.size() + (ahead_.partial ? ahead_.fileSize - ahead_.next : 0);
  if (n >= total) {
    headTracked_ = false;
    return;  // nothing left: the content stays unset
  }
  if (n <= raw_.size()) {
    if (headTracked_) usedHead_.append(raw_, 0, n);
    headCut_ = true;
    lookedPastCut_ = false;
    raw_.erase(0, n);
  } else {
    headTracked_ = false;
    ahead_.next += n - raw_.size();
    raw_.clear();
  }
}

void Page::StatOutput(bool& exists, Time& mtime, uint64_t* size) const {
  struct stat st {};
  exists = site->OutputTree().Stat(Path, OutputPath(), st) == 0;
  mtime = exists ? Time::UnixUTC(st.st_mtim.tv_sec, st.st_mtim.tv_nsec) : Time();
  if (size) *size = exists ? static_cast<uint64_t>(st.st_size) : 0;
}

void Page::StatOutputAhead() {
  output_.statedPath = Path;
  output_.stated = true;
  StatOutput(output_.statedExists, output_.statedTime, &output_.statedSize);
}

void Page::PresetOutputStatus() {
  if (!output_.stated || output_.statedPath != Path) StatOutputAhead();
  PresetOutputTime(output_.statedExists, output_.statedTime);
}

void Page::PresetOutputTime(bool exists, Time mtime) {
  output_.known = true;
  output_.exists = exists;
  output_.time = mtime;
}

const std::string& Page::Raw() {
  if (released_) Restore();
  BeginRead();
  if (ahead_.partial) {
    PrefetchRest();
    BeginRead();
  }
  if (headFromKept_) {
    headFromKept_ = false;  // the body is needed after all: now the file was opened
    debug("Page '%s' was read, is of length %d\n", FullPath(), ahead_.fileSize);
  }
  return raw_;
}

const std::string& Page::Content() {
  if (released_) Restore();
  return content_.empty() ? Raw() : content_;
}

void Page::Release() {
  if (rule == nullptr || !processed_ || released_) return;
  released_ = true;
  std::string().swap(content_);
  // The raw text is the source after the head the header processors cut off;
  // otherwise it is kept.
  if (!keptHead_.empty() && !ahead_.partial) {
    rawReleased_ = true;
    std::string().swap(raw_);
  }
}

void Page::Restore() {
  released_ = false;
  if (rawReleased_) {
    rawReleased_ = false;
    std::string file;
    if (!ReadFile(FullPath(), file) && file.compare(0, keptHead_.size(), keptHead_) == 0) {
      raw_ = file.substr(keptHead_.size());
    }
  }
  // Processed again, as it was the first time: what it prints was printed.
  std::string printed;
  std::vector<std::string> lines;
  CapturePrint quiet(printed);
  CaptureErrorLines quietLines(lines);
  processed_ = false;
  (void)Process();
}

void Page::SetFailed() {
  if (!failed_ && site) site->NoteFailedPage();
  failed_ = true;
}

std::string Page::FullPath() const { return JoinPath(site->Source, Source); }
std::string Page::OutputPath() const { return JoinPath(site->Output, Path); }

Error Page::Peek() {
  size_t next = 0;
  Error err = PeekFrom(0, false, next);
  if (!err) FinishPeek();
  return err;
}

Error Page::PeekFrom(size_t from, bool onlyItsPage, size_t& next) {
  next = rule ? rule->Commands.size() : 0;
  if (rule == nullptr) return Error();
  for (size_t i = from; i < rule->Commands.size(); ++i) {
    const Command& cmd = rule->Commands[i];
    if (onlyItsPage) {
      const Processor* p = site->ProcessorFor(cmd);
      if (p != nullptr && (p->Mode() & kModePre) && !p->OnlyItsPage()) {
        next = i;
        p->Prepare(*this, cmd.Args());
        return Error();
      }
    }
    if (Error err = site->ProcessCommand(*this, cmd, true)) return err;
  }
  return Error();
}

void Page::FinishPeek() {
  knownHead_ = false;
  // Only a head the processors cut off, and looked no further than, is kept.
  if (headTracked_ && headCut_ && !lookedPastCut_ && content_.empty()) {
    keptHead_ = std::move(usedHead_);
  }
  usedHead_.clear();
  headTracked_ = false;
  if (!content_.empty()) {
    // The header is cut off now: the rest is the page's raw text from here on.
    raw_ = std::move(content_);
    content_.clear();
    wasread_ = true;
  } else {
    // Kept, it would be held by every page of the site until processed
    // (and by unchanged pages for nothing).
    DropPartialBody();
  }
}

void Page::DropPartialBody() {
  // The part of the body read with the head is read again with the rest,
  // when the page is processed.
  if (!ahead_.partial) return;
  ahead_.next -= raw_.size();
  std::string().swap(raw_);
}

Rebuild Page::OwnReason() const {
  if (!output_.exists) return Rebuild::kOutputMissing;
  if (output_.time.Before(ModTime)) return Rebuild::kSourceNewer;
  if (output_.time.Before(site->ChangedAt)) return Rebuild::kInputNewer;
  // Changes the file times do not show: what the last build recorded.
  const BuildRecord& record = site->LastRecord();
  if (!record.Loaded()) return Rebuild::kNo;
  if (site->InputsChanged()) return Rebuild::kInputChanged;
  if (recordEntry_ < 0) return Rebuild::kSourceChanged;  // no page of it last time
  const BuildRecord::PageEntry& last = record.Pages()[recordEntry_];
  if (last.failed) return Rebuild::kFailedBefore;
  if (last.unsettled || !(last.stamp == stamp_)) return Rebuild::kSourceChanged;
  return Rebuild::kNo;
}

bool Page::Changed() {
  if (site->ForceRefresh) {
    reason_ = {Rebuild::kForced, nullptr, {}};
    return true;
  }
  if (state_ != kUndecided) return state_ == kChanged;
  state_ = kUnchanged;  // also marks the decision as in progress
  deciding_ = true;
  if (!output_.known) StatOutput(output_.exists, output_.time);
  output_.known = false;
  output_.missing = !output_.exists;
  if (Rebuild own = OwnReason(); own != Rebuild::kNo) {
    state_ = kChanged;
    reason_ = {own, nullptr, {}};
  } else if (std::string_view gone = site->RemovedDepOf(rule); !gone.empty()) {
    state_ = kChanged;
    reason_ = {Rebuild::kDepRemoved, nullptr, gone};
  }
  if (state_ != kChanged && deps_) {
    const bool shared = depsAnswer_ && !inOwnDeps_;
    bool any = false;
    const Page* first = nullptr;
    if (shared && depsAnswer_->known) {
      any = depsAnswer_->anyChanged;  // every page of the list was asked already
      first = depsAnswer_->first;
    } else {
      // A page still being decided answers "unchanged" for now: such an
      // answer is not kept for the other pages of the rule.
      bool provisional = false;
      for (Page* dep : *deps_) {
        if (dep == this) continue;
        if (dep->deciding_ && dep->state_ != kChanged) provisional = true;
        if (dep->Changed() && !any) {  // ask every one: no early stop
          any = true;
          first = dep;
        }
      }
      if (shared && !provisional) *depsAnswer_ = {true, any, first};
    }
    if (any) {
      state_ = kChanged;
      reason_ = {Rebuild::kDepRebuilt, first, {}};
    }
  }
  deciding_ = false;
  return state_ == kChanged;
}

Error Page::Process() {
  if (rule == nullptr || processed_) return Error();
  processed_ = true;
  AwaitSource();  // the commands may look at the text held
  for (const Command& cmd : rule->Commands) {
    if (Error err = site->ProcessCommand(*this, cmd, false)) return err;
  }
  return Error();
}

const std::string& Page::OutputText() {
  if (!processed_) (void)Process();
  return Content();
}

Result<size_t> Page::WriteTo(std::FILE* out) {
  if (rule == nullptr) return size_t{0};
  const std::string& text = OutputText();
  size_t n = std::fwrite(text.data(), 1, text.size(), out);
  if (n != text.size()) return Error("write error");
  return n;
}

std::optional<std::string> Page::OutputRel() const {
  std::string inside = CleanPath(Path);
  while (HasPrefix(inside, "/")) inside.erase(0, 1);
  if (inside.empty() || inside == "." || inside == ".." || HasPrefix(inside, "../")) {
    return std::nullopt;
  }
  return inside;
}

Result<size_t> Page::Render() {
  // Whatever rewrote the path, nothing is written outside the output
  // directory, and no link in it is followed.
  auto rel = OutputRel();
  if (!rel) return Error(fmt::format("output path '{}' leaves the output directory", Path));
  const OutTree& out = site->Out();
  // A file that was not there needs no comparing. One that holds the same
  // bytes is left alone, unless its time must move past the source's, the
  // configuration's and the templates' (or the next build rebuilds it again).
  const bool touch = output_.time.Before(ModTime) || output_.time.Before(site->ChangedAt);
  if (rule == nullptr) {
    if (output_.missing || touch) return out.Copy(FullPath(), *rel);
    return out.UpdateCopy(FullPath(), *rel);
  }
  const std::string& text = OutputText();
  Error err = output_.missing ? out.WriteNew(*rel, text) : out.Update(*rel, text, touch);
  if (err) return err;
  return text.size();
}

void LookAt(const Site& site, SourceFile& file) {
  struct stat st {};
  if (site.SourceTree().Stat(file.walkRel, file.path, st) != 0) {
    file.statError = SysError("stat", file.path, errno);
  } else {
    file.modTime = Time::FromTimespec(st.st_mtim);
    file.regular = S_ISREG(st.st_mode);
    file.stamp = FileStamp::Of(st);
  }
  // A walked path is the source directory and plain names: the names are
  // the relative path.
  file.relative = file.walkRel.empty() ? RelPath(site.Source, file.path) : file.walkRel;
  if (!file.relative) return;  // a backslash in a name is a plain character
  file.matched = site.Rules.MatchedRules(*file.relative, &file.patternErrors);
  if (!file.matched.second && !file.statError) {
    // A copied link is copied as a link: the record says which was written.
    file.link = lstat(file.path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  }
}

std::vector<std::unique_ptr<Page>> NewPages(Site* site, const std::string& path) {
  SourceFile file;
  file.path = path;
  LookAt(*site, file);
  return NewPages(site, file);
}

void MakePagesAhead(Site* site, SourceFile& file) {
  if (!file.relative) return;
  const auto* rules = file.matched.second;
  size_t count = rules ? rules->size() : 1;
  for (size_t i = 0; i < count; ++i) {
    const Rule* rule = rules ? (*rules)[i].get() : nullptr;
    SourceFile::Ahead& ahead = file.pages.emplace_back();
    ahead.page =
        std::make_unique<Page>(site, rule, file.matched.first, *file.relative, file.modTime);
    ahead.page->SetSource(file.stamp, file.link);
    if (!file.knownHeads.empty() && file.knownHeads[i]) {
      ahead.page->PrefetchKnownHead(std::string(file.knownHeads[i]->head), file.stamp.size);
    } else if (file.read) {
      // The last page takes the text, the others a copy.
      ahead.page->PrefetchHead(i + 1 == count ? std::move(file.text) : file.text, file.fileSize,
                               file.regular, file.readError);
    }
    CapturePrint capture(ahead.printed);
    ahead.error = ahead.page->PeekFrom(0, true, ahead.next);
    if (site->KeepCollection) {
      ahead.kept = ahead.page->Copy();
      ahead.keptError = ahead.error;
    }
    // Most pages have their output path by now; rendering checks it.
    if (!ahead.error) ahead.page->StatOutputAhead();
  }
}

void PrefetchPages(const SourceFile& file, int stage) {
  if (stage == 0) {
    // The file's own lines that lead to the rest.
    __builtin_prefetch(&file);
    __builtin_prefetch(&file.pages);
    __builtin_prefetch(&file.knownHeads);
    return;
  }
  if (stage == 1) {
    __builtin_prefetch(file.pages.data());
    if (!file.knownHeads.empty()) __builtin_prefetch(file.knownHeads.data());
    return;
  }
  for (const auto& ahead : file.pages) {
    const Page* page = ahead.page.get();
    if (stage == 2) {
      // The page itself: every cache line of it.
      const char* p = reinterpret_cast<const char*>(page);
      for (size_t at = 0; at < sizeof(Page); at += 64) __builtin_prefetch(p + at);
    } else if (const void* prepared = page->PreparedData()) {
      __builtin_prefetch(prepared);  // fetched by stage 0 a little earlier
      __builtin_prefetch(static_cast<const char*>(prepared) + 64);
    } else if (page->Tags && !page->Tags->empty()) {
      __builtin_prefetch(page->Tags->data());
    }
  }
}

bool FinishFile(const SourceFile& file) {
  errhandle(file.statError);
  if (!file.relative) {
    errhandle(file.relative.error());
    return false;
  }
  for (int i = 0; i < file.patternErrors; ++i) errhandle(Error("syntax error in pattern"));
  return true;
}

void FinishPage(SourceFile::Ahead& ahead) {
  Page* page = ahead.page.get();
  if (!ahead.printed.empty()) Print(ahead.printed);
  Error err = std::move(ahead.error);
  if (!err) {
    size_t next = 0;
    err = page->PeekFrom(ahead.next, false, next);
    if (!err) page->FinishPeek();
  }
  errhandle(err);
  if (Verbose()) {
    debug("Found page: %s; rule: %s\n", page->Source, page->rule ? page->rule->Text() : "<nil>");
  }
}

std::vector<std::unique_ptr<Page>> FinishPages(Site*, SourceFile& file) {
  std::vector<std::unique_ptr<Page>> pages;
  if (!FinishFile(file)) return pages;
  for (auto& ahead : file.pages) {
    FinishPage(ahead);
    pages.push_back(std::move(ahead.page));
  }
  return pages;
}

std::vector<std::unique_ptr<Page>> NewPages(Site* site, SourceFile& file) {
  MakePagesAhead(site, file);
  return FinishPages(site, file);
}

}  // namespace kelvara

// What changed since the last build, beyond file times: the record of the
// last build read and compared, the reasons pages are rebuilt, the outputs
// no page produces any more removed, and this build recorded for the next.
#include <sys/stat.h>

#include <atomic>
#include <mutex>
#include <unordered_set>
#include <utility>

#include "base/utils.h"
#include "run/parallel.h"
#include "site/kept_headers.h"
#include "site/site.h"
#include "site/stale_outputs.h"

namespace kelvara {

namespace {

// File times advance in clock ticks (at most 10 ms on Linux): a source whose
// modification time lies this close to the start of the build that read it
// could be written again within the same tick, leaving its status as it was.
// Such a page is built once more by the next build. (A file given an old
// modification time is settled: writing it again would change that time.)
constexpr int64_t kUnsettledNs = 50'000'000;

bool Unsettled(const FileStamp& stamp, int64_t started) {
  return stamp.mtimeNs > started - kUnsettledNs;
}

}  // namespace

uint64_t Site::KeyOf(const Rule* rule) const {
  if (rule == nullptr) return 0;
  auto it = ruleKeys_.find(rule);
  return it == ruleKeys_.end() ? 0 : it->second;
}

void Site::StampTagPages(const PageList& tagPages) {
  // A tag page has no file: what it is made of is the set of pages with its
  // tag (the visible ones, in site order), which stands in for its source's
  // status.
  for (Page* tagPage : tagPages) {
    FileStamp stamp{0, 14695981039346656037ull, 0, 0, 0};  // no page: the hash of nothing
    auto it = tagIndex_.find(tagPage->ListedTag());
    if (it != tagIndex_.end()) {
      stamp.ino = it->second.sourcesHash;
      stamp.size = it->second.pages->size();
    }
    tagPage->SetSource(stamp, false);
  }
}

void Site::StartReadingRecord() {
  if (recordLoad_.valid()) recordLoad_.wait();
  FinishSaving();
  recordRead_ = false;
  recordChecked_ = 0;
  failedPages_ = 0;
  std::string path = BuildRecord::PathFor(ConfigPath);
  // The record the last build of this site left, while nothing else wrote
  // one since.
  Known known = std::exchange(known_, Known::kNothing);
  if (known != Known::kNothing) {
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && FileStamp::Of(st) == savedStamp_) {
      if (known == Known::kSaved) record_ = std::move(saved_);
      saved_ = BuildRecord();
      recordLoad_ = std::async(std::launch::deferred, [] {});
      return;
    }
  }
  saved_ = BuildRecord();
  record_ = BuildRecord();
  // Read while the sources are collected.
  recordLoad_ = std::async(std::launch::async, [this, path] { record_.Load(path); });
}

bool Site::ReadRecord(const std::function<void(size_t, size_t)>& alsoPerRange) {
  if (recordRead_) return false;
  recordRead_ = true;
  if (recordLoad_.valid()) {
    recordLoad_.wait();
  } else {
    record_.Load(BuildRecord::PathFor(ConfigPath));
  }
  for (const auto& entry : Rules.entries()) {
    for (const auto& rule : entry.second) {
      ruleKeys_[rule.get()] = RuleKey(entry.first, rule->Text());
    }
  }
  const bool loaded = record_.Loaded();
  if (loaded) {
    // The configuration first, then the template files in list order.
    const auto& last = record_.Inputs();
    if (last.empty() || !(last[0] == inputs_[0])) {
      inputChange_ = "configuration changed";
    } else {
      for (size_t i = 1; i < std::max(last.size(), inputs_.size()); ++i) {
        if (i < last.size() && i < inputs_.size() && last[i] == inputs_[i]) continue;
        // Added, removed or changed: the set of templates is not what it was.
        const std::string& name = i < inputs_.size() ? inputs_[i].path : last[i].path;
        inputChange_ = fmt::format("template {} changed", name);
        break;
      }
    }
  }

  // One pass over the pages on all cores: the tag index, the tag pages, and
  // each page's entry in the record checked against the one at its place.
  const PageList& pages = *Pages;
  const auto& entries = record_.Pages();
  std::vector<uint8_t> seen(entries.size());
  std::vector<RecordPart> parts(RangeCount(pages.size(), kPageRange));
  PageList tagPages;
  {
    std::lock_guard<std::mutex> lock(tagMutex_);
    IndexTags(&tagPages, [&](size_t range, size_t begin, size_t end) {
      if (loaded) CheckRecordRange(begin, end, parts[range], seen);
      if (alsoPerRange) alsoPerRange(begin, end);
    });
    StampTagPages(tagPages);
  }
  recordChecked_ = pages.size();
  entriesAsRecorded_ = outputsAsRecorded_ = failedBefore_ = false;
  if (!loaded) return true;

  // Joined in order. The outputs were compared where they are when every
  // page writes one, which most sites' pages do; otherwise they are
  // compared again, from where they are.
  entriesAsRecorded_ = entries.size() == pages.size();
  bool outputsSame = true, everyPageWrites = true;
  size_t outputs = 0;
  const size_t size = RangeSize(pages.size(), kPageRange);
  for (size_t k = 0; k < parts.size(); ++k) {
    entriesAsRecorded_ = entriesAsRecorded_ && parts[k].entriesSame;
    outputsSame = outputsSame && parts[k].outputsSame;
    failedBefore_ = failedBefore_ || parts[k].failedBefore;
    everyPageWrites = everyPageWrites && outputs == k * size;
    outputs += parts[k].outputs;
  }
  for (const Page* p : tagPages) {  // stamped just now
    entriesAsRecorded_ = entriesAsRecorded_ && p->RecordEntry() >= 0 &&
                         entries[p->RecordEntry()].stamp == p->SourceStamp() &&
                         !entries[p->RecordEntry()].unsettled;
  }
  if (everyPageWrites) {
    outputsAsRecorded_ = outputsSame && outputs == record_.Outputs().size();
  } else {
    outputsAsRecorded_ = FindOutputsAsRecorded();
  }

  // The pages of the last build that are gone.
  std::vector<std::string_view> gone;
  for (size_t i = 0; i < seen.size(); ++i) {
    if (!seen[i]) gone.push_back(entries[i].source);
  }
  if (gone.empty()) return true;
  for (const auto& entry : Rules.entries()) {
    for (const auto& rule : entry.second) {
      if (rule->Deps.empty()) continue;
      for (std::string_view source : gone) {
        if (rule->IsDep(std::string(source))) {
          removedDeps_.emplace(rule.get(), source);
          break;
        }
      }
    }
  }
  return true;
}

void Site::CheckRecordRange(size_t begin, size_t end, RecordPart& part,
                            std::vector<uint8_t>& seen) const {
  const PageList& pages = *Pages;
  const auto& entries = record_.Pages();
  const auto& outputs = record_.Outputs();
  std::string scratch;
  std::string_view rel;
  BuildRecord::Kind kind;
  for (size_t i = begin; i < end; ++i) {
    Page* p = pages[i];
    const uint64_t key = KeyOf(p->rule);
    int64_t at = record_.Find(p->Source, key, i);
    p->SetRecordEntry(at);
    if (at >= 0) {
      // Pages of different sources or rules have different entries.
      std::atomic_ref<uint8_t>(seen[at]).store(1, std::memory_order_relaxed);
      part.failedBefore = part.failedBefore || entries[at].failed;
    }
    if (part.entriesSame) {
      // A tag page's status is its set of pages, compared once it is stamped.
      const bool tagPage = !p->ListedTag().empty();
      part.entriesSame =
          at == static_cast<int64_t>(i) &&
          (tagPage || (entries[at].stamp == p->SourceStamp() &&
                       entries[at].unsettled == Unsettled(p->SourceStamp(), started_)));
    }
    if (OutputOf(*p, scratch, rel, kind)) {
      size_t out = begin + part.outputs++;  // its place when every page before writes one
      if (part.outputsSame &&
          (out >= outputs.size() || outputs[out].path != rel || outputs[out].kind != kind)) {
        part.outputsSame = false;
      }
    }
  }
}

std::string_view Site::RemovedDepOf(const Rule* rule) const {
  if (removedDeps_.empty() || rule == nullptr) return {};
  auto it = removedDeps_.find(rule);
  return it == removedDeps_.end() ? std::string_view() : it->second;
}

std::string Site::ReasonText(const Page& page) const {
  const RebuildReason& r = page.Reason();
  switch (r.why) {
    case Rebuild::kNo:
      return "up to date";
    case Rebuild::kForced:
      return "forced";
    case Rebuild::kOutputMissing:
      return "output missing";
    case Rebuild::kSourceNewer:
      return "source newer than output";
    case Rebuild::kInputNewer: {
      // The first of the configuration and the templates that is newer.
      for (size_t i = 0; i < inputs_.size(); ++i) {
        const auto& in = inputs_[i];
        if (!in.exists || in.stamp.mtimeNs <= page.OutputTime().Unix() * 1000000000 +
                                                  page.OutputTime().Nanosecond())
          continue;
        if (i == 0) return "configuration changed";
        return fmt::format("template {} changed", in.path);
      }
      return "configuration changed";
    }
    case Rebuild::kInputChanged:
      return inputChange_;
    case Rebuild::kSourceChanged:
      if (!page.ListedTag().empty())
        return fmt::format("pages tagged {} changed", page.ListedTag());
      return "source changed since last build";
    case Rebuild::kFailedBefore:
      return "failed in the last build";
    case Rebuild::kDepRemoved:
      return fmt::format("depends on {} (removed)", r.name);
    case Rebuild::kDepRebuilt:
      return fmt::format("depends on {} (rebuilt)", r.page ? r.page->Source : "?");
  }
  return "";
}

std::string Site::Explain(Page& page) {
  ReadRecord();
  std::string out;
  std::unordered_set<const Page*> shown;
  for (Page* p = &page; p != nullptr && shown.insert(p).second;) {
    if (!p->Changed()) {
      out += fmt::format("{}: up to date\n", p->Source);
      break;
    }
    out += fmt::format("{}: {}\n", p->Source, ReasonText(*p));
    const RebuildReason& r = p->Reason();
    p = r.why == Rebuild::kDepRebuilt ? const_cast<Page*>(r.page) : nullptr;
  }
  return out;
}

bool Site::OutputOf(const Page& p, std::string& scratch, std::string_view& rel,
                    BuildRecord::Kind& kind) const {
  if (BuildRecord::ValidOutputPath(p.Path)) {
    rel = p.Path;
  } else {
    // A page whose path leaves the output directory writes nothing.
    scratch = CleanPath(p.Path);
    if (!BuildRecord::ValidOutputPath(scratch)) return false;
    rel = scratch;
  }
  kind =
      p.rule == nullptr && p.SourceIsLink() ? BuildRecord::Kind::kLink : BuildRecord::Kind::kFile;
  return true;
}

void Site::RemoveStaleOutputs() {
  staleKept_.clear();
  const auto& last = record_.Outputs();
  if (last.empty()) return;
  // Mostly the same outputs in the same order: nothing to look up.
  if (OutputsAsRecorded()) return;
  std::string scratch;
  std::string_view rel;
  BuildRecord::Kind kind;
  std::unordered_set<std::string> produced;
  for (const Page* p : *Pages) {
    if (OutputOf(*p, scratch, rel, kind)) produced.emplace(rel);
  }
  std::vector<const BuildRecord::Output*> stale;
  for (const auto& out : last) {
    if (!produced.count(std::string(out.path))) stale.push_back(&out);
  }
  // All or none: when a directory refuses one removal (a read-only output
  // directory), nothing is removed and all of it is tried again next time.
  for (const auto* out : stale) {
    auto can = CheckRemoval(out_, out->path, out->kind);
    if (can) continue;
    errhandle(can.error());
    for (const auto* keep : stale) staleKept_.emplace_back(std::string(keep->path), keep->kind);
    return;
  }
  bool stopped = false;
  for (const auto* stalePtr : stale) {
    const auto& out = *stalePtr;
    if (stopped) {
      staleKept_.emplace_back(std::string(out.path), out.kind);
      continue;
    }
    auto removed = RemoveOutput(out_, out.path, out.kind);
    if (!removed) {
      // Nothing else is removed; all of it is tried again next time.
      errhandle(removed.error());
      stopped = true;
      staleKept_.emplace_back(std::string(out.path), out.kind);
      continue;
    }
    if (*removed != Removal::kRemoved) continue;
    std::string full = JoinPath(Output, out.path);
    Print(fmt::format("Removing {}\n", full));
    removedOutputs_.push_back(std::move(full));
  }
}

bool Site::RecordUnchanged() const {
  if (!record_.Loaded() || !staleKept_.empty()) return false;
  const auto& inputs = record_.Inputs();
  if (inputs.size() != inputs_.size()) return false;
  for (size_t i = 0; i < inputs.size(); ++i) {
    if (!(inputs[i] == inputs_[i]) || Unsettled(inputs_[i].stamp, started_)) return false;
  }
  // The pages as the record was read; no page failed then or now.
  return recordChecked_ == Pages->size() && entriesAsRecorded_ && !failedBefore_ &&
         failedPages_.load() == 0 && OutputsAsRecorded();
}

bool Site::OnlyRestamped(std::vector<BuildRecord::Restamp>& restamps) const {
  restamps.clear();
  if (!record_.Loaded() || !staleKept_.empty()) return false;
  const auto& inputs = record_.Inputs();
  if (inputs.size() != inputs_.size()) return false;
  for (size_t i = 0; i < inputs.size(); ++i) {
    if (!(inputs[i] == inputs_[i]) || Unsettled(inputs_[i].stamp, started_)) return false;
  }
  const PageList& pages = *Pages;
  const auto& entries = record_.Pages();
  if (recordChecked_ != pages.size() || entries.size() != pages.size() || !OutputsAsRecorded()) {
    return false;
  }
  for (size_t i = 0; i < pages.size(); ++i) {
    const Page& p = *pages[i];
    // Found at its place: the same source and rule.
    if (p.RecordEntry() != static_cast<int64_t>(i)) return false;
    const BuildRecord::PageEntry& e = entries[i];
    const bool unsettled = Unsettled(p.SourceStamp(), started_);
    if (e.stamp == p.SourceStamp() && e.unsettled == unsettled && e.failed == p.Failed()) continue;
    restamps.push_back({i, p.SourceStamp(), unsettled, p.Failed()});
  }
  return true;
}

bool Site::OutputsAsRecorded() const {
  if (recordRead_ && recordChecked_ == Pages->size()) return outputsAsRecorded_;
  return FindOutputsAsRecorded();
}

bool Site::FindOutputsAsRecorded() const {
  // Counted on all cores, range by range; then each range's outputs are
  // compared with the recorded ones from where the ranges before it end.
  const auto& outputs = record_.Outputs();
  const PageList& pages = *Pages;
  std::vector<size_t> counts(RangeCount(pages.size(), kPageRange));
  ParallelRanges(pages.size(), kPageRange, [&](size_t range, size_t begin, size_t end) {
    std::string scratch;
    std::string_view rel;
    BuildRecord::Kind kind;
    size_t n = 0;
    for (size_t i = begin; i < end; ++i) n += OutputOf(*pages[i], scratch, rel, kind) ? 1 : 0;
    counts[range] = n;
  });
  size_t total = 0;
  for (size_t& n : counts) total += std::exchange(n, total);  // now where each range starts
  if (total != outputs.size()) return false;
  std::atomic<bool> same{true};
  ParallelRanges(pages.size(), kPageRange, [&](size_t range, size_t begin, size_t end) {
    std::string scratch;
    std::string_view rel;
    BuildRecord::Kind kind;
    size_t at = counts[range];
    for (size_t i = begin; i < end && same.load(std::memory_order_relaxed); ++i) {
      if (!OutputOf(*pages[i], scratch, rel, kind)) continue;
      if (outputs[at].path != rel || outputs[at].kind != kind) same.store(false);
      ++at;
    }
  });
  return same.load();
}

void Site::FinishSaving() {
  if (saver_.joinable()) saver_.join();
}

void Site::SaveRecord() {
  ReadRecord();
  if (!KeepCollection) return WriteRecord(false);
  FinishSaving();
  // A record of other outputs than the last is written before the rebuild
  // is announced: lost to a kill, the next build would not know of an
  // output written now, and would leave it when its page goes. The same
  // outputs as before (an edit in place) can be recorded on another thread.
  if (!OutputsAsRecorded()) return WriteRecord(true);
  saver_ = std::thread([this] { WriteRecord(true); });
}

void Site::WriteRecord(bool keep) {
  std::string path = BuildRecord::PathFor(ConfigPath);
  auto note = [&](Known known) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return;
    known_ = known;
    savedStamp_ = FileStamp::Of(st);
  };
  if (RecordUnchanged()) {  // nothing to write: the same record
    if (keep) note(Known::kLoaded);
    return;
  }
  // Mostly a few pages' sources changed: only their entries are written.
  std::vector<BuildRecord::Restamp> restamps;
  if (OnlyRestamped(restamps)) {
    // The record read becomes this build's.
    if (record_.SaveRestamped(path, restamps) && keep) note(Known::kLoaded);
    return;
  }
  BuildRecord next;
  for (const auto& in : inputs_) {
    if (Unsettled(in.stamp, started_)) {
      BuildRecord::Input unsettled = in;  // never equal: the next build sees a change
      unsettled.stamp.ctimeNs = -1;
      next.AddInput(unsettled);
    } else {
      next.AddInput(in);
    }
  }
  // The pages' entries and outputs, range by range on all cores.
  const PageList& pages = *Pages;
  std::vector<BuildRecord::Part> parts(RangeCount(pages.size(), kPageRange));
  ParallelRanges(pages.size(), kPageRange, [&](size_t range, size_t begin, size_t end) {
    BuildRecord::Part& part = parts[range];
    std::string scratch;
    std::string_view rel;
    BuildRecord::Kind kind;
    for (size_t i = begin; i < end; ++i) {
      const Page* p = pages[i];
      const FileStamp& stamp = p->SourceStamp();
      part.AddPage(p->Source, KeyOf(p->rule), stamp, Unsettled(stamp, started_), p->Failed());
      if (OutputOf(*p, scratch, rel, kind)) part.AddOutput(rel, kind);
    }
  });
  for (auto& part : parts) next.Add(std::move(part));
  for (const auto& out : staleKept_) next.AddOutput(out.first, out.second);
  next.Save(path, record_, keep ? &saved_ : nullptr);
  if (keep && saved_.Loaded()) note(Known::kSaved);
}

}  // namespace kelvara

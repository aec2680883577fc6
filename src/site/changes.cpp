// What changed since the last build, beyond file times: the record of the
// last build read and compared, the reasons pages are rebuilt, the outputs
// no page produces any more removed, and this build recorded for the next.
#include <sys/stat.h>

#include <unordered_set>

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

void Site::StampTagPages() {
  // A tag page has no file: what it is made of is the set of pages with its
  // tag (the visible ones, in site order), which stands in for its source's
  // status. One pass over the pages for all tag pages.
  struct Acc {
    uint64_t hash = 14695981039346656037ull;  // FNV-1a over the sources
    uint64_t count = 0;
    const Page* last = nullptr;
  };
  std::unordered_map<std::string_view, Acc> tags;
  for (const Page* p : *Pages) {
    if (!p->ListedTag().empty()) tags.emplace(p->ListedTag(), Acc());
  }
  if (tags.empty()) return;
  for (const Page* p : *Pages) {
    if (p->Hide || !p->Tags) continue;
    for (const auto& t : *p->Tags) {
      auto it = tags.find(t);
      if (it == tags.end() || it->second.last == p) continue;  // a tag given twice counts once
      Acc& acc = it->second;
      for (unsigned char c : p->Source) acc.hash = (acc.hash ^ c) * 1099511628211ull;
      acc.hash = (acc.hash ^ 0xff) * 1099511628211ull;
      ++acc.count;
      acc.last = p;
    }
  }
  for (Page* p : *Pages) {
    if (p->ListedTag().empty()) continue;
    const Acc& acc = tags.at(p->ListedTag());
    p->SetSource(FileStamp{0, acc.hash, acc.count, 0, 0}, false);
  }
}

void Site::StartReadingRecord() {
  if (recordLoad_.valid()) recordLoad_.wait();
  FinishSaving();
  recordRead_ = false;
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

void Site::ReadRecord() {
  if (recordRead_) return;
  recordRead_ = true;
  StampTagPages();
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
  if (!record_.Loaded()) return;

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

  // Each page's entry, and the pages of the last build that are gone.
  const PageList& pages = *Pages;
  std::vector<uint8_t> seen(record_.Pages().size());
  ParallelFor(pages.size(), [&](size_t i) {
    Page* p = pages[i];
    p->SetRecordEntry(record_.Find(p->Source, KeyOf(p->rule)));
  });
  for (Page* p : pages) {
    if (p->RecordEntry() >= 0) seen[p->RecordEntry()] = 1;
  }
  std::vector<std::string_view> gone;
  for (size_t i = 0; i < seen.size(); ++i) {
    if (!seen[i]) gone.push_back(record_.Pages()[i].source);
  }
  if (gone.empty()) return;
  std::unordered_set<const Rule*> rules;
  for (Page* p : pages) {
    if (p->rule && !p->rule->Deps.empty()) rules.insert(p->rule);
  }
  for (const Rule* rule : rules) {
    for (std::string_view source : gone) {
      if (rule->IsDep(std::string(source))) {
        removedDeps_.emplace(rule, source);
        break;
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
  const auto& pages = record_.Pages();
  if (pages.size() != Pages->size()) return false;
  for (size_t i = 0; i < pages.size(); ++i) {
    const Page* p = (*Pages)[i];
    const auto& e = pages[i];
    if (e.source != p->Source || e.ruleKey != KeyOf(p->rule) || !(e.stamp == p->SourceStamp()) ||
        e.failed != p->Failed() || e.unsettled != Unsettled(p->SourceStamp(), started_)) {
      return false;
    }
  }
  return OutputsAsRecorded();
}

bool Site::OutputsAsRecorded() const {
  const auto& outputs = record_.Outputs();
  std::string scratch;
  std::string_view rel;
  BuildRecord::Kind kind;
  size_t i = 0;
  for (const Page* p : *Pages) {
    if (!OutputOf(*p, scratch, rel, kind)) continue;
    if (i >= outputs.size() || outputs[i].path != rel || outputs[i].kind != kind) return false;
    ++i;
  }
  return i == outputs.size();
}

void Site::FinishSaving() {
  if (saver_.joinable()) saver_.join();
}

void Site::SaveRecord() {
  ReadRecord();
  if (!KeepCollection) return WriteRecord(false);
  FinishSaving();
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
  for (const Page* p : *Pages) {
    const FileStamp& stamp = p->SourceStamp();
    bool unsettled = Unsettled(stamp, started_);
    next.AddPage(p->Source, KeyOf(p->rule), stamp, unsettled, p->Failed());
  }
  std::string scratch;
  std::string_view rel;
  BuildRecord::Kind kind;
  for (const Page* p : *Pages) {
    if (OutputOf(*p, scratch, rel, kind)) next.AddOutput(rel, kind);
  }
  for (const auto& out : staleKept_) next.AddOutput(out.first, out.second);
  next.Save(path, record_, keep ? &saved_ : nullptr);
  if (keep && saved_.Loaded()) note(Known::kSaved);
}

}  // namespace kelvara

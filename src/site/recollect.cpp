// Watch mode's collection: the files the last collection found, made into
// pages again from what it kept, with only the changed files looked at.
#include <sys/stat.h>

#include <algorithm>

#include "base/utils.h"
#include "run/parallel.h"
#include "site/site.h"
#include "site/walk.h"

namespace kelvara {

namespace {

bool ByWalk(const SourceFile* a, const SourceFile* b) { return WalkLess(a->walkRel, b->walkRel); }

// What a changed path is now.
enum class Now { kGone, kFile, kOther };

Now StatusOf(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return errno == ENOENT ? Now::kGone : Now::kOther;
  return S_ISREG(st.st_mode) ? Now::kFile : Now::kOther;
}

// Whether every directory between the root and `rel` is one the walk went
// into (a real directory, not a link).
bool WalkedInto(const std::string& root, std::string_view rel) {
  for (size_t slash = rel.find('/'); slash != std::string_view::npos;
       slash = rel.find('/', slash + 1)) {
    struct stat st {};
    std::string dir = JoinPath(root, rel.substr(0, slash));
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  }
  return true;
}

}  // namespace

void Site::KeepFiles(std::shared_ptr<void> base, std::vector<SourceFile*> order, bool usable) {
  kept_.reset();
  if (!usable || order.empty() || !std::is_sorted(order.begin(), order.end(), ByWalk)) return;
  for (const SourceFile* file : order) {
    if (file->walkRel.empty()) return;  // the root is a file
  }
  for (const auto& entry : Rules.entries()) {
    for (const auto& rule : entry.second) {
      for (const Command& cmd : rule->Commands) {
        const Processor* p = ProcessorFor(cmd);
        if (p && (p->Mode() & kModePre) && p->ReadsClock()) return;
      }
    }
  }
  kept_ = std::make_shared<Kept>();
  kept_->base = std::move(base);
  kept_->order = std::move(order);
}

void Site::FinishCopying() {
  if (copier_.joinable()) copier_.join();
}

void Site::CopyKeptAhead() {
  FinishCopying();
  if (!kept_) return;
  copier_ = std::thread([kept = kept_] {
    ParallelFor(kept->order.size(), [&](size_t i) {
      for (SourceFile::Ahead& ahead : kept->order[i]->pages) ahead.CopyKept();
    });
  });
}

bool Site::Recollect(const std::vector<std::string>& changed) {
  FinishCopying();
  if (!kept_ || ForceRefresh || changed.empty()) return false;
  FinishSaving();
  // The configuration and the templates as the last collection read them.
  const int64_t started = NowNanos();
  std::vector<BuildRecord::Input> inputs{BuildRecord::StampOf(ConfigPath)};
  if (Templates) {
    for (const auto& file : *Templates) inputs.push_back(BuildRecord::StampOf(file));
  }
  if (inputs != inputs_) return false;
  // A template directory lists its files afresh at every reading of the
  // configuration: one added or removed there is a change of templates.
  if (Templates) {
    auto cfg = NewSiteConfig(ConfigPath);
    if (!cfg || (*cfg)->Templates != Templates) return false;
  }
  // An output directory inside the source tree is walked as sources.
  if (auto inside = RelPath(Source, Output); inside && !HasPrefix(*inside, "..")) return false;

  // What each changed path is now: a file looked at again, one gone, or one
  // new; anything else is left to a whole collection.
  Kept& kept = *kept_;
  std::vector<SourceFile*> order = kept.order;
  std::vector<std::pair<std::string, bool>> look;  // (relative path, known), to be looked at
  for (const std::string& path : changed) {
    auto rel = RelPath(Source, path);
    if (!rel || rel->empty() || *rel == "." || HasPrefix(*rel, "..")) return false;
    SourceFile probe;
    probe.walkRel = *rel;
    auto at = std::lower_bound(order.begin(), order.end(), &probe, ByWalk);
    bool known = at != order.end() && (*at)->walkRel == *rel;
    Now now = StatusOf(path);
    if (now == Now::kOther) return false;    // a directory, a link, ...
    if (BaseName(*rel)[0] == '.') continue;  // hidden files are not walked
    if (now == Now::kGone) {
      if (known) {
        for (auto& ahead : (*at)->pages) ahead.page.reset();  // copied ahead for nothing
        order.erase(at);
        continue;
      }
      // A directory gone with what was in it.
      probe.walkRel = *rel + "/";
      auto below = std::lower_bound(order.begin(), order.end(), &probe, ByWalk);
      if (below != order.end() && HasPrefix((*below)->walkRel, probe.walkRel)) return false;
      continue;
    }
    if (!known && !WalkedInto(Source, *rel)) return false;
    look.emplace_back(*rel, known);
  }

  // From here on this is the collection.
  StopConverting();
  HeadersEdited();
  Pages = std::make_shared<PageList>();
  Release(std::move(owned_));
  owned_.clear();
  started_ = started;
  inputs_ = std::move(inputs);
  StartReadingRecord();
  inputChange_.clear();
  removedDeps_.clear();
  ruleKeys_.clear();
  removedOutputs_.clear();
  Paginators.Clear();
  sourceTree_.Open(Source);
  outputTree_.Open(Output);

  // The changed files, looked at as the walk would have.
  std::vector<SourceFile*> looked(look.size());
  for (size_t i = 0; i < look.size(); ++i) {
    SourceFile& file = kept.fresh.emplace_back();
    file.walkRel = look[i].first;
    file.path = JoinPath(Source, look[i].first);
    looked[i] = &file;
  }
  ParallelFor(looked.size(), [&](size_t i) {
    SourceFile& file = *looked[i];
    LookAt(*this, file);
    bool readsEarly = false;
    if (const auto* rules = file.matched.second) {
      for (const auto& rule : *rules) readsEarly = readsEarly || ReadsEarly(*rule);
    }
    if (readsEarly && file.relative) ReadHead(file);
    MakePagesAhead(this, file);
  });
  for (size_t i = 0; i < looked.size(); ++i) {
    auto at = std::lower_bound(order.begin(), order.end(), looked[i], ByWalk);
    if (look[i].second) {
      for (auto& ahead : (*at)->pages) ahead.page.reset();
      *at = looked[i];
    } else {
      order.insert(at, looked[i]);
    }
  }
  kept.order = order;

  // Every file's pages made again from their kept copies (mostly made
  // already, while watch mode waited), then finished in walk order as the
  // walk would finish them.
  ParallelFor(order.size(), [&](size_t i) {
    for (SourceFile::Ahead& ahead : order[i]->pages) {
      ahead.CopyKept();
      if (ahead.page && !ahead.error) ahead.page->StatOutputAhead();
    }
  });
  for (size_t i = 0; i < order.size(); ++i) {
    // The copies were made on other cores: fetch ahead what the next ones need.
    for (int stage = 0; stage < 4; ++stage) {
      const size_t ahead = i + 4 * size_t(4 - stage);
      if (ahead < order.size()) PrefetchPages(*order[ahead], stage);
    }
    AddPages(*order[i]);
  }
  SortPages(*Pages);
  FindDeps();
  return true;
}

}  // namespace kelvara

// How a site is collected: the configuration read, the source tree walked,
// pages made in walk order, put in site order and given their dependencies.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>
#include <unordered_map>

#include "base/arena.h"
#include "base/fs.h"
#include "base/utils.h"
#include "run/parallel.h"
#include "site/kept_headers.h"
#include "site/kept_listing.h"
#include "site/site.h"
#include "site/templates.h"
#include "site/walk.h"

namespace kelvara {

Result<std::unique_ptr<Site>> NewSite(std::string configPath, const ProcessorMap* processors,
                                      std::shared_ptr<const tmpl::FuncMap> functions, bool force,
                                      bool keep) {
  auto site = std::make_unique<Site>(std::move(configPath), processors, std::move(functions));
  site->ForceRefresh = force;
  site->KeepCollection = keep;
  if (Error err = site->Reconfig()) return err;
  return site;
}

Error Site::Reconfig() {
  FinishCopying();
  FinishSaving();
  // The status of the files the whole build depends on is taken before they
  // are read: a change made while they are read shows next time.
  const int64_t started = NowNanos();
  BuildRecord::Input configStamp = BuildRecord::StampOf(ConfigPath);
  auto cfg = NewSiteConfig(ConfigPath);
  if (!cfg) {
    if (cfg.error().fatal()) return cfg.error();
    return Error::BadConfig(
        fmt::format("invalid config file '{}': {}", ConfigPath, cfg.error().message()));
  }
  // Pages point into the old rules: drop them before the rules go, and stop
  // sending their texts to the workers first.
  StopConverting();
  HeadersEdited();
  Pages = std::make_shared<PageList>();
  // The last build's pages, their rules and what their collection learnt
  // are freed on another thread while this build goes on: nothing reads
  // them any more, and at many pages freeing them takes a while.
  Release(std::move(owned_), std::move(Rules), std::move(lastCollection_), std::move(kept_));
  owned_.clear();
  lastCollection_.reset();
  kept_.reset();
  static_cast<SiteConfig&>(*this) = std::move(**cfg);
  if (Processors) {
    for (auto& entry : Rules.entries()) {
      for (auto& rule : entry.second) {
        for (Command& cmd : rule->Commands) cmd.Resolve(Processors->Find(cmd.Name()));
      }
    }
  }

  started_ = started;
  inputs_ = {std::move(configStamp)};
  if (Templates) {
    for (const auto& file : *Templates) inputs_.push_back(BuildRecord::StampOf(file));
  }
  StartReadingRecord();
  FinishKeptWrites();  // the kept files are read again
  nextCollection_ = std::make_shared<Collection>(*this);
  inputChange_.clear();
  removedDeps_.clear();
  ruleKeys_.clear();
  removedOutputs_.clear();
  static const std::vector<std::string> kNone;
  auto set = ParseTemplateFiles(Templates ? *Templates : kNone, Functions);
  Template = nullptr;
  if (set) {
    Template = std::move(*set);
  } else {
    errhandle(set.error());
  }

  ChangedAt = changedAt;
  if (Templates) {
    for (const auto& file : *Templates) {
      struct stat st {};
      if (stat(file.c_str(), &st) != 0) continue;
      Time t = Time::FromTimespec(st.st_mtim);
      if (t.After(ChangedAt)) ChangedAt = t;
    }
  }
  Paginators.Clear();
  Collect();
  FindDeps();
  return Error();
}

// What one collection learns of the source files until their pages are
// made: what each rule needs, the headers and directory listings the last
// build kept, the files found and the room they are made in.
struct Site::Collection {
  struct RuleFacts {
    bool readsEarly = false;  // a pre-processor reads the page's text
    uint64_t key = 0;         // the rule in the kept headers
  };

  explicit Collection(Site& s)
      : site(s),
        headsPath(HeadCache::PathFor(s.ConfigPath)),
        listingsPath(ListingCache::PathFor(s.ConfigPath)) {
    for (const auto& entry : site.Rules.entries()) {
      for (const auto& rule : entry.second) {
        facts[rule.get()] = {site.ReadsEarly(*rule), RuleKey(entry.first, rule->Text())};
      }
    }
    // The kept headers are read while the walk starts. A forced build reads
    // every source again: nothing kept is trusted, all of it is kept afresh.
    headsLoaded = std::async(std::launch::async, [this] {
                    if (!site.ForceRefresh) heads->Load(headsPath);
                  }).share();
    // The kept listings too.
    listingsLoaded = std::async(std::launch::async, [this] {
      if (!site.ForceRefresh) listings.Load(listingsPath);
    });
  }

  // Walks the source tree and makes the pages in walk order, keeping their
  // headers for the next build. Status, rules and, where a pre-processor
  // reads the text, the start of each file (unless the last build kept it)
  // are found on all cores while the walk goes on; pages are made of the
  // files looked at so far while the workers look at the rest.
  void MakePages() {
    StreamFor<FoundFile> workers([this](FoundFile& found) {
      if (found.Take()) Look(found);
    });
    auto visit = [&](const std::string& dir, std::string_view name) {
      FoundFile& found = finds.Make();
      found.room = files.Take();
      found.dir = &dir;
      found.name = name;
      workers.Push(found);
      return &found;
    };
    auto failed = [&](const std::string& path, Error err) {
      errors.emplace_back(path, std::move(err));
    };
    listingsLoaded.wait();
    Walker walker(visit, failed, listings, DirName(listingsPath), started);
    const std::string& source = site.Source;
    struct stat st {};
    if (lstat(source.c_str(), &st) != 0) {
      failed(source, SysError("lstat", source, errno));
    } else if (S_ISDIR(st.st_mode)) {
      walker.Walk(source);
    } else if (BaseName(source)[0] != '.') {
      walker.One();
    }
    workers.Close();
    std::vector<FoundFile*> order = walker.Order();
    if (site.KeepCollection) {
      walkOrder.reserve(order.size());
      for (FoundFile* found : order) walkOrder.push_back(&found->file());
    }
    listings.Save(listingsPath);
    site.ReservePages(order.size());
    headsLoaded.wait();
    auto made = [&](size_t i) {
      return i < order.size() && order[i]->made.load(std::memory_order_acquire);
    };
    for (size_t i = 0; i < order.size(); ++i) {
      // A file its thread has not come to yet (that thread may be waiting
      // for a core) is looked at here; one being looked at is waited for,
      // and after a while the waiting batches are helped with.
      for (unsigned spins = 0; !made(i); ++spins) {
        if (order[i]->Take()) {
          Look(*order[i]);
        } else if (spins < kSpins || !workers.HelpOnce()) {
          CpuRelax();
        }
      }
      // The files were made on other cores: fetch ahead what the next ones need.
      for (int stage = 0; stage < 4; ++stage) {
        const size_t ahead = i + 4 * size_t(4 - stage);
        if (made(ahead)) PrefetchPages(order[ahead]->file(), stage);
      }
      SourceFile& file = order[i]->file();
      if (!FinishFile(file)) continue;
      for (size_t k = 0; k < file.pages.size(); ++k) {
        SourceFile::Ahead& ahead = file.pages[k];
        FinishPage(ahead);
        KeepHead(file, k, *ahead.page);
        if (ahead.page->State() != kIgnored) site.AppendPage(std::move(ahead.page));
      }
    }
    workers.Wait();
    waiting.reset();  // every file is made: its threads go
    // Written while the build goes on.
    site.WriteLater([heads = heads, path = headsPath] { heads->Save(path); });
  }

  // The files in walk order (when the site keeps its collection), and
  // whether they can be trusted for the next collection.
  std::vector<SourceFile*> walkOrder;
  bool Trusted() const { return errors.empty() && !sawLink.load(); }

  // Of the directories that could not be read, the first in walk order.
  void ReportErrors() const {
    if (errors.empty()) return;
    errhandle(std::min_element(errors.begin(), errors.end(), [](const auto& a, const auto& b) {
                return WalkLess(a.first, b.first);
              })->second);
  }

 private:
  void Look(FoundFile& found) {
    SourceFile& file = *new (found.room) SourceFile();
    file.walkRel.reserve(found.dir->size() + 1 + found.name.size());
    file.walkRel = *found.dir;
    if (!file.walkRel.empty()) file.walkRel.push_back('/');
    file.walkRel.append(found.name);
    // The walk found the source directory and plain names below it.
    file.path = file.walkRel.empty() ? site.Source : site.Source + "/" + file.walkRel;
    LookAt(site, file);
    if (site.KeepCollection && LinkWithReaders(file))
      sawLink.store(true, std::memory_order_relaxed);
    const auto* rules = file.matched.second;
    bool readsEarly = false;
    if (rules) {
      for (const auto& rule : *rules) readsEarly = readsEarly || facts.at(rule.get()).readsEarly;
    }
    if (readsEarly && !FindKnownHeads(file)) {
      file.knownHeads.clear();
      if (!site.ReadHeadIfCached(file)) {
        Waiting().Push(found);
        return;
      }
    }
    Made(found);
  }

  void Made(FoundFile& found) {
    MakePagesAhead(&site, found.file());
    found.made.store(true, std::memory_order_release);
  }

  // Heads that must come from the disk are read by many threads at once: a
  // disk serves more reads at once than there are cores, and the cores go
  // on meanwhile with the files the page cache holds. Started with the
  // first such file.
  SideStream<FoundFile>& Waiting() {
    std::call_once(waitingStarted, [this] {
      waiting = std::make_unique<SideStream<FoundFile>>(kDiskReaders, 4 * kDiskReaders,
                                                        [this](FoundFile& found) {
                                                          site.ReadHead(found.file());
                                                          Made(found);
                                                        });
    });
    return *waiting;
  }
  static constexpr unsigned kDiskReaders = 64;
  // How long the in-order loop waits for a file being looked at (a few
  // microseconds' work) before it helps with whole batches instead.
  static constexpr unsigned kSpins = 4096;

  // Whether the file is a link whose target's text or status something
  // reads: a rule makes a page of it, or a rule depends on it. Changes to
  // what a link points to are not reported by the watcher, so a kept
  // collection with such a link is not trusted. A link copied as it is
  // copies the same link whatever it points to.
  bool LinkWithReaders(const SourceFile& file) const {
    if (!file.relative) return false;
    if (file.matched.second) {
      struct stat st {};
      return lstat(file.path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    }
    if (!file.link) return false;
    for (const auto& entry : site.Rules.entries()) {
      for (const auto& rule : entry.second) {
        if (!rule->Deps.empty() && rule->IsDep(*file.relative)) return true;
      }
    }
    return false;
  }

  // Whether the last build kept the head of every page of the file that
  // needs one.
  bool FindKnownHeads(SourceFile& file) {
    if (file.statError || !file.regular) return false;
    const auto& rules = *file.matched.second;
    file.knownHeads.assign(rules.size(), nullptr);
    headsLoaded.wait();
    for (size_t i = 0; i < rules.size(); ++i) {
      const RuleFacts& f = facts.at(rules[i].get());
      if (!f.readsEarly) continue;
      file.knownHeads[i] = heads->Find(*file.relative, f.key, file.stamp);
      if (!file.knownHeads[i]) return false;
    }
    return true;
  }

  // The head the header processors took of page `k` of the file.
  void KeepHead(const SourceFile& file, size_t k, const Page& page) {
    const std::string& used = page.UsedHead();
    const HeadCache::Entry* known = k < file.knownHeads.size() ? file.knownHeads[k] : nullptr;
    if (known && used.size() == known->head.size()) {
      heads->Keep(*known);  // cut where it was cut last time: the same bytes
    } else if (!used.empty() && file.regular && !file.statError) {
      heads->Add(*file.relative, facts.at(page.rule).key, file.stamp, used, started);
    }
  }

  Site& site;
  const std::string headsPath;
  const std::string listingsPath;
  const int64_t started = NowNanos();
  std::unordered_map<const Rule*, RuleFacts> facts;
  std::shared_ptr<HeadCache> heads = std::make_shared<HeadCache>();
  ListingCache listings;
  std::shared_future<void> headsLoaded;
  std::future<void> listingsLoaded;
  Arena<FoundFile> finds;
  Room<SourceFile> files;
  std::vector<std::pair<std::string, Error>> errors;
  std::atomic<bool> sawLink{false};
  std::once_flag waitingStarted;
  std::unique_ptr<SideStream<FoundFile>> waiting;
};

void Site::Collect() {
  FinishKeptWrites();  // the kept files are read again
  // What the last collection learnt goes now, on another thread.
  if (lastCollection_ || kept_) Release(std::move(lastCollection_), std::move(kept_));
  kept_.reset();
  sourceTree_.Open(Source);
  outputTree_.Open(Output);
  std::shared_ptr<Collection> collection = std::move(nextCollection_);
  nextCollection_.reset();
  if (!collection) collection = std::make_shared<Collection>(*this);
  collection->MakePages();
  collection->ReportErrors();
  SortPages(*Pages);
  std::vector<SourceFile*> order = std::move(collection->walkOrder);
  bool trusted = collection->Trusted();
  if (!KeepCollection) {
    // What was learnt of each file (a kilobyte or so of it) is freed on
    // another thread while the build goes on.
    Release(std::move(collection));
    return;
  }
  // Kept until the next collection.
  lastCollection_ = std::move(collection);
  KeepFiles(lastCollection_, std::move(order), trusted);
}

bool Site::ReadsEarly(const Rule& rule) const {
  for (const Command& cmd : rule.Commands) {
    const Processor* p = ProcessorFor(cmd);
    if (p && (p->Mode() & kModePre) && p->ReadsContent()) return true;
  }
  return false;
}

void Site::ReadHead(SourceFile& file) const {
  // Header processors need the start of a page; the body waits until the
  // page is processed, and an unchanged page never reads it.
  file.readError =
      ReadFileRange(JoinPath(Source, *file.relative), 0, kHeadBytes, file.text, file.fileSize);
  file.read = true;
}

bool Site::ReadHeadIfCached(SourceFile& file) const {
  if (!ReadStartIfCached(JoinPath(Source, *file.relative), kHeadBytes, file.text, file.fileSize,
                         file.readError)) {
    return false;
  }
  file.read = true;
  return true;
}

void Site::AddPages(SourceFile& file) {
  for (auto& page : FinishPages(this, file)) {
    if (page->State() != kIgnored) AppendPage(std::move(page));
  }
}

void Site::AddPages(const std::string& path) {
  for (auto& page : NewPages(this, path)) {
    if (page->State() != kIgnored) AppendPage(std::move(page));
  }
}

void Site::ReservePages(size_t n) {
  owned_.reserve(owned_.size() + n);
  Pages->reserve(Pages->size() + n);
}

Page* Site::AppendPage(std::unique_ptr<Page> page) {
  Page* p = page.get();
  owned_.push_back(std::move(page));
  Pages->push_back(p);
  return p;
}

void Site::FindDeps() {
  // Rules naming the same dependency patterns share one list and one answer;
  // each page leaves itself out when using it.
  struct Shared {
    const Rule* rule = nullptr;    // the first rule with these patterns
    std::vector<uint8_t> matches;  // per page of the site
    PageSlice list;
    std::shared_ptr<Page::DepsAnswer> answer;
  };
  const PageList& pages = *Pages;
  std::unordered_map<std::string, Shared> byPatterns;
  std::unordered_map<const Rule*, Shared*> byRule;
  for (Page* page : pages) {
    const Rule* rule = page->rule;
    if (rule == nullptr || rule->Deps.empty() || byRule.count(rule)) continue;
    std::string key;
    for (const auto& dep : rule->Deps) key.append(dep).push_back('\0');
    Shared& shared = byPatterns[key];
    if (shared.rule == nullptr) shared.rule = rule;
    byRule[rule] = &shared;
  }
  if (byRule.empty()) return;
  std::vector<Shared*> lists;
  for (auto& entry : byPatterns) {
    entry.second.matches.resize(pages.size());
    lists.push_back(&entry.second);
  }
  // In ranges: threads writing neighbouring bytes of one list would take
  // its cache lines from each other.
  ParallelRanges(pages.size(), kPageRange, [&](size_t, size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
      for (Shared* shared : lists) shared->matches[i] = shared->rule->IsDep(pages[i]->Source);
    }
  });
  for (Shared* shared : lists) {
    auto list = std::make_shared<PageList>();
    for (size_t i = 0; i < pages.size(); ++i) {
      if (shared->matches[i]) list->push_back(pages[i]);
    }
    shared->list = std::move(list);
    shared->answer = std::make_shared<Page::DepsAnswer>();
  }
  // Each range of pages shares one reference of its own to the list and the
  // answer: thousands of pages on all cores counting references to one
  // object would wait on each other for it.
  struct Held {
    PageSlice list;
    std::shared_ptr<Page::DepsAnswer> answer;
  };
  ParallelRanges(pages.size(), kPageRange, [&](size_t, size_t begin, size_t end) {
    std::unordered_map<const Shared*, std::shared_ptr<Held>> held;
    for (size_t i = begin; i < end; ++i) {
      Page* page = pages[i];
      if (page->rule == nullptr || page->rule->Deps.empty()) continue;
      const Shared* shared = byRule.at(page->rule);
      std::shared_ptr<Held>& h = held[shared];
      if (!h) h = std::make_shared<Held>(Held{shared->list, shared->answer});
      // The rules of one list have the same patterns: the page matches them
      // as it matched the list's.
      page->SetDeps(PageSlice(h, h->list.get()),
                    std::shared_ptr<Page::DepsAnswer>(h, h->answer.get()), shared->matches[i] != 0);
    }
  });
}

}  // namespace kelvara

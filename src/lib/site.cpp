#include "lib/site.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <unordered_map>

#include "lib/fs.h"
#include "lib/parallel.h"
#include "lib/queries.h"
#include "lib/render.h"
#include "lib/templates.h"
#include "lib/utils.h"
#include "lib/workers.h"

namespace kelvara {

Site::Site(std::string configPath, const ProcessorMap* processors)
    : ConfigPath(std::move(configPath)), Processors(processors) {}

Site::~Site() {
  if (dirMaker_.joinable()) dirMaker_.join();
}

std::unique_ptr<Site> NewSite(std::string configPath, const ProcessorMap* processors) {
  auto site = std::make_unique<Site>(std::move(configPath), processors);
  site->Reconfig();
  return site;
}

void Site::Reconfig() {
  auto cfg = NewSiteConfig(ConfigPath);
  if (!cfg) {
    errhandle(Error(fmt::format("invalid config file '{}': {}", ConfigPath, cfg.error().message())));
    std::fflush(stdout);
    std::exit(2);
  }
  // Pages point into the old rules: drop them before the rules go.
  HeadersEdited();
  Pages = std::make_shared<PageList>();
  owned_.clear();
  static_cast<SiteConfig&>(*this) = std::move(**cfg);

  static const std::vector<std::string> kNone;
  auto set = ParseTemplateFiles(Templates ? *Templates : kNone);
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
  if (Processors) {
    for (const auto& entry : Processors->all()) entry.second->Reset();
  }
  Collect();
  FindDeps();
}

namespace {

// How much of a page header processors read at first.
constexpr size_t kHeadBytes = 4 << 10;

// Walks `dir` in byte order of names without following links. Calls `visit`
// for every entry that is not a directory; keeps the first error.
void Walk(const std::string& dir, const std::function<void(const std::string&)>& visit,
          Error& firstError) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) {
    if (!firstError) firstError = SysError("open", dir, errno);
    return;
  }
  struct Entry {
    std::string name;
    bool isDir;
  };
  std::vector<Entry> entries;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    bool isDir = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      isDir = lstat(JoinPath(dir, name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    entries.push_back({std::move(name), isDir});
  }
  closedir(d);
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });
  for (const auto& e : entries) {
    std::string path = dir + "/" + e.name;
    if (e.isDir) {
      Walk(path, visit, firstError);
    } else if (e.name[0] != '.') {
      visit(path);
    }
  }
}

}  // namespace

void Site::Collect() {
  Error firstError;
  std::vector<SourceFile> files;
  auto visit = [&files](const std::string& path) { files.emplace_back().path = path; };
  struct stat st {};
  if (lstat(Source.c_str(), &st) != 0) {
    firstError = SysError("lstat", Source, errno);
  } else if (S_ISDIR(st.st_mode)) {
    Walk(Source, visit, firstError);
  } else if (BaseName(Source)[0] != '.') {
    visit(Source);
  }
  // Status, rules and, where a pre-processor reads the text, the text of
  // every file, on all cores; the pages are then made in walk order.
  std::unordered_map<const Rule*, bool> readsEarly;
  for (const auto& entry : Rules.entries()) {
    for (const auto& rule : entry.second) readsEarly[rule.get()] = ReadsEarly(*rule);
  }
  ParallelFor(files.size(), [&](size_t i) {
    SourceFile& file = files[i];
    LookAt(*this, file);
    if (const auto* rules = file.matched.second) {
      for (const auto& rule : *rules) {
        if (readsEarly.at(rule.get())) {
          // Header processors need the start of a page; the body waits until
          // the page is processed, and an unchanged page never reads it.
          file.readError =
              ReadFileRange(JoinPath(Source, *file.relative), 0, kHeadBytes, file.text, file.fileSize);
          file.read = true;
          break;
        }
      }
    }
    MakePagesAhead(this, file);
  });
  for (auto& file : files) AddPages(file);
  errhandle(firstError);
  SortPages(*Pages);
}

bool Site::ReadsEarly(const Rule& rule) const {
  if (Processors == nullptr) return false;
  for (const Command& cmd : rule.Commands) {
    const Processor* p = Processors->Find(cmd.Name());
    if (p && (p->Mode() & kModePre) && p->ReadsContent()) return true;
  }
  return false;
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

Page* Site::AppendPage(std::unique_ptr<Page> page) {
  Page* p = page.get();
  owned_.push_back(std::move(page));
  Pages->push_back(p);
  return p;
}

void Site::FindDeps() {
  // Pages of one rule share one list; each leaves itself out when using it.
  struct Shared {
    PageSlice list;
    std::shared_ptr<Page::DepsAnswer> answer;
  };
  std::unordered_map<const Rule*, Shared> byRule;
  for (Page* page : *Pages) {
    if (page->rule == nullptr || page->rule->Deps.empty()) continue;
    auto& deps = byRule[page->rule];
    if (!deps.list) {
      auto list = std::make_shared<PageList>();
      for (Page* other : *Pages) {
        if (page->rule->IsDep(other->Source)) list->push_back(other);
      }
      deps.list = std::move(list);
      deps.answer = std::make_shared<Page::DepsAnswer>();
    }
    page->setDeps(deps.list, deps.answer, page->rule->IsDep(page->Source));
  }
}

Error Site::ProcessCommand(Page& page, const Command& command, bool pre) {
  std::string name = command.Name();
  const Processor* processor = Processors ? Processors->Find(name) : nullptr;
  if (processor == nullptr) return Error(fmt::format("processor '{}' not found", name));
  bool isPre = (processor->Mode() & kModePre) != 0;
  if (isPre != pre) return Error();
  return processor->Process(page, command.Args());
}

std::pair<int, Error> Site::Process() {
  // Only the pages present when the pass starts.
  PageList pages = *Pages;
  int count = 0;
  for (Page* page : pages) {
    if (!page->Changed()) continue;
    debug("Processing page %s\n", page->Source);
    if (Error err = page->Process()) return {count, err};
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

void Site::Render() {
  PrepareRender();
  auto [count, err] = Process();
  errhandle(err);
  Print(fmt::format("Rendering {} changed pages of {} total\n", count, Pages->size()));
  WriteChanged();
  std::fflush(stdout);
}

void Site::PrepareRender() {
  PageList& pages = *Pages;
  // The outputs' status on all cores, then the change decisions in site
  // order, as the processing pass would ask for them.
  if (!ForceRefresh) {
    ParallelFor(pages.size(), [&](size_t i) {
      Page* p = pages[i];
      if (p->State() != kUndecided) return;
      struct stat st {};
      std::string out = p->OutputPath();
      bool exists = stat(out.c_str(), &st) == 0;
      p->PresetOutputTime(exists, exists ? Time::UnixUTC(st.st_mtim.tv_sec, st.st_mtim.tv_nsec)
                                         : Time());
    });
  }
  PageList changed;
  std::vector<std::string> dirs;
  for (Page* p : pages) {
    if (!p->Changed()) continue;
    dirs.push_back(DirName(p->OutputPath()));
    if (p->rule != nullptr && !p->Processed()) changed.push_back(p);
  }
  // Output directories are made while the pages are converted and processed:
  // on many disks directory creation is slow and does not run in parallel.
  std::sort(dirs.begin(), dirs.end());
  dirs.erase(std::unique(dirs.begin(), dirs.end()), dirs.end());
  dirMaker_ = std::thread([dirs = std::move(dirs)] {
    for (const auto& d : dirs) (void)MakeDirs(d);
  });
  // The source text of every page that will be processed.
  ParallelFor(changed.size(), [&](size_t i) {
    Page* p = changed[i];
    if (p->WasRead() || p->RawPartial()) {
      p->PrefetchRest();
      return;
    }
    std::string text;
    Error err = ReadFile(p->FullPath(), text);
    p->Prefetch(std::move(text), std::move(err));
  });
  // Markdown of the raw text, where that is the first thing processing does.
  if (Jobs() <= 1) return;
  struct Conversion {
    Page* page;
    std::vector<std::string> options;
  };
  std::vector<Conversion> convert;
  for (Page* p : changed) {
    const Command* cmd = FirstContentCommand(*p->rule);
    if (cmd && cmd->Name() == "markdown" && p->KnownRaw()) convert.push_back({p, cmd->Args()});
  }
  if (convert.size() < 2 * Jobs()) return;
  // The Markdown library keeps process-wide state: convert in child
  // processes. The processing pass takes each text as it arrives, while the
  // children go on with the rest (in site order, as the pass asks for them).
  auto ahead = std::make_shared<ProcessMap>(convert.size(), Jobs(), [&convert](size_t i) {
    return Markdown(*convert[i].page->KnownRaw(), convert[i].options);
  });
  for (size_t i = 0; i < convert.size(); ++i) {
    convert[i].page->SetRawMarkdown(std::move(convert[i].options),
                                    [ahead, i] { return ahead->Take(i); });
  }
}

const Command* Site::FirstContentCommand(const Rule& rule) const {
  for (const Command& cmd : rule.Commands) {
    const Processor* p = Processors ? Processors->Find(cmd.Name()) : nullptr;
    if (p == nullptr) return nullptr;  // processing stops there
    if (!(p->Mode() & kModePre)) return &cmd;
  }
  return nullptr;
}

void Site::WriteChanged() {
  if (dirMaker_.joinable()) dirMaker_.join();
  PageList pages;
  for (Page* p : *Pages) {
    if (p->Changed()) pages.push_back(p);
  }
  // Pages left unprocessed by an error are processed now, quietly, in order.
  for (Page* p : pages) (void)p->OutputText();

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
      outcomes[i].dirError = MakeDirs(DirName(outcomes[i].out));
      auto written = pages[i]->Render();
      if (!written) outcomes[i].renderError = written.error();
    }
  });
  for (size_t i = 0; i < pages.size(); ++i) {
    debug("Rendering %s -> %s\n", pages[i]->Source, outcomes[i].out);
    errhandle(outcomes[i].dirError);
    if (outcomes[i].renderError) {
      errhandle(Error(fmt::format("Unable to render page '{}': {}", pages[i]->Source,
                                  outcomes[i].renderError.message())));
    }
  }
}

void Site::Summary() {
  errhandle(ProcessAll());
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
}

PageSlice Site::PagesWithTag(std::string_view tag) {
  static const PageSlice kNone = std::make_shared<const PageList>();
  if (tagIndex_.empty() || tagIndexSize_ != Pages->size()) {
    std::unordered_map<std::string, std::shared_ptr<PageList>> index;
    for (Page* p : *Pages) {
      if (p->Hide || !p->Tags) continue;
      for (const auto& t : *p->Tags) {
        auto& list = index[t];
        if (!list) list = std::make_shared<PageList>();
        // A page carrying one tag twice is listed once.
        if (list->empty() || list->back() != p) list->push_back(p);
      }
    }
    tagIndex_.clear();
    for (auto& [t, list] : index) tagIndex_.emplace(t, std::move(list));
    tagIndex_.emplace("", kNone);  // marks the index as built
    tagIndexSize_ = Pages->size();
  }
  auto it = tagIndex_.find(std::string(tag));
  return it == tagIndex_.end() ? kNone : it->second;
}

Page* Site::Lookup(const std::string& path) const {
  for (Page* page : *Pages) {
    if (page->FullPath() == path) return page;
  }
  return nullptr;
}

Page* Site::BySource(const std::string& source) const { return kelvara::BySource(*Pages, source); }

Page* Site::ByPath(const std::string& path) const { return kelvara::ByPath(*Pages, path); }

Page* Site::PageBySomePath(const std::string& path) const {
  if (HasPrefix(path, Source)) {
    auto rel = RelPath(Source, path);
    return rel ? BySource(*rel) : nullptr;
  }
  if (HasPrefix(path, Output)) {
    auto rel = RelPath(Output, path);
    return rel ? ByPath(*rel) : nullptr;
  }
  if (Page* page = BySource(path)) return page;
  return ByPath(path);
}

}  // namespace kelvara

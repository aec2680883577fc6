// What the site knows: its pages, their lookups and the tag index.
#include "site/site.h"

#include <thread>

#include "base/page_cache.h"
#include "base/utils.h"
#include "run/ahead_window.h"
#include "run/parallel.h"
#include "run/workers.h"
#include "site/queries.h"

namespace kelvara {

// Answers what the rest of the site asks about its page list: who carries a tag, lies below a
// prefix, or has a given source or path. Tag and child lists are made on first request, each under
// its own mutex, and made again when the page count changes or HeadersEdited has cleared them. The
// source index instead grows along with the list and takes no lock. The destructor and the small
// methods after it wait for background threads and drop what was read or converted ahead.
Site::Site(std::string configPath, const ProcessorMap* processors,
           std::shared_ptr<const tmpl::FuncMap> functions)
    : ConfigPath(std::move(configPath)), Processors(processors), Functions(std::move(functions)) {}

Site::~Site() {
  // The record may still be loading (a run that shows the configuration or
  // a page ends before any build reads it): it is loaded into a member.
  if (recordLoad_.valid()) recordLoad_.wait();
  // Destroying a std::thread that is still joinable ends the program, so the thread members have
  // to be joined before they go.
  FinishKeptWrites();
  FinishCopying();
  FinishSaving();
  StopConverting();
  EndReads();
  dirMaker_.Join();
  if (releaser_.joinable()) releaser_.join();
}

void Site::StopConverting() {
  // The map is shared, so dropping this pointer need not destroy it; sending is stopped explicitly
  // first. The slots index into that map and go with it.
  if (ahead_) ahead_->StopSending();
  ahead_.reset();
  aheadSlots_.clear();
}

void Site::EndReads() {
  reads_.reset();
  PassThroughCache(false);
  // A slot number means nothing once the window is gone, so each page that was given one loses it.
  for (Page* p : readPages_) p->SetReadSlot(-1);
  readPages_.clear();
}

void Site::WriteLater(std::function<void()> write) {
  // Assigning to a joinable std::thread also ends the program. One write runs at a time, and a
  // second caller blocks here until the first is done.
  FinishKeptWrites();
  keptWriter_ = std::thread(std::move(write));
}

void Site::FinishKeptWrites() {
  if (keptWriter_.joinable()) keptWriter_.join();
}

const Processor* Site::ProcessorFor(const Command& command) const {
  if (command.Resolved()) return command.processor();
  return Processors ? Processors->Find(command.Name()) : nullptr;
}

namespace {

// The list of no pages, shared.
const PageSlice& NoPages() {
  // Callers get an empty list, not a null pointer, so they can loop over the result unchecked.
  static const PageSlice none = std::make_shared<const PageList>();
  return none;
}

}  // namespace

PageSlice Site::PagesWithTag(std::string_view tag) {
  std::lock_guard<std::mutex> lock(tagMutex_);
  // IndexTags leaves at least one entry behind, so an empty map means it was never built or was
  // cleared. The size check catches pages added since.
  if (tagIndex_.empty() || tagIndexSize_ != Pages->size()) IndexTags(nullptr, nullptr);
  auto it = tagIndex_.find(std::string(tag));
  return it == tagIndex_.end() ? NoPages() : it->second.pages;
}

namespace {

constexpr uint64_t kFnvBasis = 14695981039346656037ull;
constexpr uint64_t kFnvPrime = 1099511628211ull;

uint64_t Fnv(uint64_t hash, std::string_view bytes) {
  for (unsigned char c : bytes) hash = (hash ^ c) * kFnvPrime;
  return hash;
}

// Joins a hash to a hash of what came before it.
uint64_t Join(uint64_t hash, uint64_t value) {
  // Multiplying carries bits upward only; the shift on the next line brings the high ones back
  // down. The result depends on the order of the values joined.
  hash = (hash ^ value) * 0x9e3779b97f4a7c15ull;
  return hash ^ (hash >> 29);
}

}  // namespace

void Site::IndexTags(PageList* tagPages,
                     const std::function<void(size_t, size_t, size_t)>& alsoPerRange) {
  // Each range of pages is indexed on its own, on all cores, by the pages'
  // places in the site; the ranges' lists are joined in site order.
  const PageList& pages = *Pages;
  struct Part {
    std::unordered_map<std::string_view, std::vector<uint32_t>> lists;
    PageList tagPages;
  };
  // One Part per range, and one hash element per page, let the threads write without a lock.
  std::vector<Part> parts(RangeCount(pages.size(), kPageRange));
  std::vector<uint64_t> sourceHashes(pages.size());  // of the pages listed
  ParallelRanges(pages.size(), kPageRange, [&](size_t range, size_t begin, size_t end) {
    Part& part = parts[range];
    for (size_t i = begin; i < end; ++i) {
      Page* p = pages[i];
      if (tagPages && !p->ListedTag().empty()) part.tagPages.push_back(p);
      if (p->Hide || !p->Tags) continue;
      bool listed = false;
      for (const auto& t : *p->Tags) {
        std::vector<uint32_t>& list = part.lists[t];
        // A page carrying one tag twice is listed once.
        if (list.empty() || list.back() != i) {
          list.push_back(static_cast<uint32_t>(i));
          listed = true;
        }
      }
      if (listed) sourceHashes[i] = Fnv(kFnvBasis, p->Source);
    }
    // Runs on the range's own thread, so calls for different ranges may overlap.
    if (alsoPerRange) alsoPerRange(range, begin, end);
  });
  // Each tag's lists, range by range, joined on all cores.
  struct Joined {
    std::string_view tag;
    std::vector<const std::vector<uint32_t>*> lists;
    TagEntry entry;
  };
  std::vector<Joined> joined;
  std::unordered_map<std::string_view, size_t> slots;
  // Going through the parts in range order keeps site order: lists {3, 9} and {700} for one tag
  // join as 3, 9, 700. The joined lists point into `parts`, which must stay unchanged until the
  // entries are made.
  for (const Part& part : parts) {
    for (const auto& [t, list] : part.lists) {
      auto [it, fresh] = slots.emplace(t, joined.size());
      if (fresh) joined.push_back({t, {}, {}});
      joined[it->second].lists.push_back(&list);
    }
    if (tagPages) tagPages->insert(tagPages->end(), part.tagPages.begin(), part.tagPages.end());
  }
  ParallelFor(
      joined.size(),
      [&](size_t k) {
        Joined& j = joined[k];
        size_t count = 0;
        for (const auto* list : j.lists) count += list->size();
        auto all = std::make_shared<PageList>();
        all->reserve(count);
        uint64_t hash = kFnvBasis;
        for (const auto* list : j.lists) {
          for (uint32_t i : *list) {
            all->push_back(pages[i]);
            hash = Join(hash, sourceHashes[i]);
          }
        }
        j.entry = {std::move(all), hash};
      },
      1);
  tagIndex_.clear();
  for (Joined& j : joined) tagIndex_.emplace(std::string(j.tag), std::move(j.entry));
  tagIndex_.emplace("", TagEntry{NoPages(), kFnvBasis});  // marks the index as built
  tagIndexSize_ = Pages->size();
}

PageSlice Site::ChildrenOf(std::string_view prefix) {
  std::lock_guard<std::mutex> lock(childrenMutex_);
  // Comparing through a weak pointer keeps a new list at a freed list's address from passing for
  // the old one.
  if (childrenList_.lock() != Pages || childrenListSize_ != Pages->size()) {
    children_.clear();
    childrenList_ = Pages;
    childrenListSize_ = Pages->size();
  }
  std::string key(prefix);
  auto it = children_.find(key);
  if (it == children_.end()) {
    it = children_
             .emplace(std::move(key), std::make_shared<const PageList>(Children(*Pages, prefix)))
             .first;
  }
  return it->second;
}

bool Site::HasSource(const std::string& source) const {
  return HasSource(source, std::hash<std::string_view>()(source));
}

bool Site::SourceIndex::IsFound(std::string_view source, size_t hash) const {
  if (found.empty()) return false;
  const size_t mask = found.size() - 1;
  // Linear probing: the mask needs a power-of-two size, and the loop ends because at least half
  // the slots stay free.
  for (size_t at = hash & mask; found[at].used; at = (at + 1) & mask) {
    if (found[at].hash == hash && found[at].source == source) return true;
  }
  return false;
}

void Site::SourceIndex::AddFound(std::string_view source, size_t hash) {
  // With 64 slots, 32 entries fit; the 33rd gives 66 > 64 and doubles the table to 128. Duplicates
  // are not checked for, so callers ask IsFound first.
  if (2 * (foundCount + 1) > found.size()) {
    std::vector<Found> old = std::move(found);
    found.assign(old.empty() ? 64 : 2 * old.size(), Found());
    foundCount = 0;
    for (const Found& f : old) {
      if (f.used) AddFound(f.source, f.hash);
    }
  }
  const size_t mask = found.size() - 1;
  size_t at = hash & mask;
  while (found[at].used) at = (at + 1) & mask;
  found[at] = {true, hash, source};
  ++foundCount;
}

bool Site::HasSource(const std::string& source, size_t hash) const {
  SourceIndex& index = sourceIndex_;
  const PageList& pages = *Pages;
  if (index.list.lock() != Pages || pages.size() < index.seen) {
    index.list = Pages;
    index.seen = 0;
    index.sources.clear();
    index.found.clear();
    index.foundCount = 0;
  }
  if (index.IsFound(source, hash)) return true;
  // Only a source not found before pays for indexing the pages added since.
  for (; index.seen < pages.size(); ++index.seen) index.sources.insert(pages[index.seen]->Source);
  auto it = index.sources.find(source);
  if (it == index.sources.end()) return false;
  // Stores the view of the page's own Source, since the caller's string may not outlive the call.
  index.AddFound(*it, hash);
  return true;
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
  // The first matching prefix decides: a path below Source that no page has gives null, without
  // trying Output. Other paths are tried as a source, then as an output path.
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

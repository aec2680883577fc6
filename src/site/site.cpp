// What the site knows: its pages, their lookups and the tag index.
#include "site/site.h"

#include <thread>

#include "base/utils.h"
#include "run/ahead_window.h"
#include "run/workers.h"
#include "site/queries.h"

namespace kelvara {

Site::Site(std::string configPath, const ProcessorMap* processors,
           std::shared_ptr<const tmpl::FuncMap> functions)
    : ConfigPath(std::move(configPath)), Processors(processors), Functions(std::move(functions)) {}

Site::~Site() {
  FinishSaving();
  StopConverting();
  EndReads();
  if (dirMaker_.joinable()) dirMaker_.join();
  if (releaser_.joinable()) releaser_.join();
}

void Site::StopConverting() {
  if (ahead_) ahead_->StopSending();
  ahead_.reset();
  aheadSlots_.clear();
}

void Site::EndReads() {
  reads_.reset();
  for (Page* p : readPages_) p->SetReadSlot(-1);
  readPages_.clear();
}

const Processor* Site::ProcessorFor(const Command& command) const {
  if (command.Resolved()) return command.processor();
  return Processors ? Processors->Find(command.Name()) : nullptr;
}

PageSlice Site::PagesWithTag(std::string_view tag) {
  static const PageSlice kNone = std::make_shared<const PageList>();
  std::lock_guard<std::mutex> lock(tagMutex_);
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

PageSlice Site::ChildrenOf(std::string_view prefix) {
  std::lock_guard<std::mutex> lock(childrenMutex_);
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
  SourceIndex& index = sourceIndex_;
  const PageList& pages = *Pages;
  if (index.list.lock() != Pages || pages.size() < index.seen) {
    index.list = Pages;
    index.seen = 0;
    index.sources.clear();
    index.found.clear();
  }
  if (index.found.count(source) != 0) return true;
  for (; index.seen < pages.size(); ++index.seen) index.sources.insert(pages[index.seen]->Source);
  auto it = index.sources.find(source);
  if (it == index.sources.end()) return false;
  index.found.insert(*it);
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

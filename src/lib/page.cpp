/*
 * Carries a source file from discovery to its output. NewPages makes one page for each matching
 * rule and has Peek run the pre-processors, which may cut off a header. Changed compares times and
 * dependencies to decide whether the output is stale. Process then runs the remaining commands
 * once, and Render or WriteTo puts out the resulting text, starting Process if nobody has. A page
 * without a rule skips all commands, and Render copies its file as it is.
 */
#include "lib/page.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "lib/fs.h"
#include "lib/site.h"
#include "lib/utils.h"

namespace kelvara {

// Newest first; pages of one date go by path in descending order, so b.html comes before a.html.
bool PageLess(const Page* a, const Page* b) {
  int64_t da = a->Date.Unix(), db = b->Date.Unix();
  if (da != db) return da > db;
  return a->Path > b->Path;
}

void SortPages(PageList& pages) {
  // Stable, so pages equal under both keys keep their collection order.
  std::stable_sort(pages.begin(), pages.end(), PageLess);
}

Page::Page(Site* s, const Rule* r, std::string pattern, std::string source, Time modTime)
    : site(s), rule(r), Pattern(std::move(pattern)), Source(source), Path(std::move(source)),
      ModTime(modTime) {}

PageList Page::Deps() const {
  PageList out;
  if (!deps_) return out;
  out.reserve(deps_->size());
  for (Page* p : *deps_) {
    if (p != this) out.push_back(p);
  }
  return out;
}

const std::string& Page::Raw() {
  if (!wasread_) {
    std::string full = FullPath();
    errhandle(ReadFile(full, raw_));
    if (raw_.size() >= 3 && raw_.compare(0, 3, "\xEF\xBB\xBF") == 0) raw_.erase(0, 3);
    // Set even after a failed read, so the file is not tried again.
    wasread_ = true;
    debug("Page '%s' was read, is of length %d\n", full, raw_.size());
  }
  return raw_;
}

const std::string& Page::Content() { return content_.empty() ? Raw() : content_; }

std::string Page::FullPath() const { return JoinPath(site->Source, Source); }
std::string Page::OutputPath() const { return JoinPath(site->Output, Path); }

Error Page::Peek() {
  if (rule == nullptr) return Error();
  for (const Command& cmd : rule->Commands) {
    if (Error err = site->ProcessCommand(*this, cmd, true)) return err;
  }
  if (!content_.empty()) {
    // The header is cut off now: the rest is the page's raw text from here on.
    raw_ = std::move(content_);
    content_.clear();
    // Keeps Raw from reading the file again and bringing the header back.
    wasread_ = true;
  }
  return Error();
}

// Decided once per page, unless ForceRefresh is set. Pages that depend on each other do not
// recurse for ever, since the inner call finds a state already set.
bool Page::Changed() {
  if (site->ForceRefresh) return true;
  if (state_ != kUndecided) return state_ == kChanged;
  state_ = kUnchanged;  // also marks the decision as in progress
  struct stat st {};
  std::string out = OutputPath();
  if (stat(out.c_str(), &st) != 0) {
    state_ = kChanged;
  } else {
    Time outTime = Time::FromTimespec(st.st_mtim);
    // Equal times count as up to date: for a source at 100, an output at 99 is stale and one at
    // 100 is not.
    if (outTime.Before(ModTime) || outTime.Before(site->ChangedAt)) state_ = kChanged;
  }
  if (state_ != kChanged && deps_) {
    bool any = false;
    for (Page* dep : *deps_) {
      if (dep != this && dep->Changed()) any = true;  // ask every one: no early stop
    }
    if (any) state_ = kChanged;
  }
  return state_ == kChanged;
}

Error Page::Process() {
  if (rule == nullptr || processed_) return Error();
  // Set before the commands run, so a processor asking for this page's output gets the text so far
  // instead of starting over, and a failed page is not run again.
  processed_ = true;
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

Result<size_t> Page::Render() {
  if (rule == nullptr) return CopyFile(FullPath(), OutputPath());
  const std::string& text = OutputText();
  if (Error err = WriteFileAtomic(OutputPath(), text)) return err;
  return text.size();
}

std::vector<std::unique_ptr<Page>> NewPages(Site* site, const std::string& path) {
  std::vector<std::unique_ptr<Page>> pages;
  struct stat st {};
  Time modTime;
  if (stat(path.c_str(), &st) != 0) {
    errhandle(SysError("stat", path, errno));
  } else {
    modTime = Time::FromTimespec(st.st_mtim);
  }
  auto rel = RelPath(site->Source, path);
  if (!rel) {
    errhandle(rel.error());
    return pages;
  }
  std::string source = std::move(*rel);
  std::replace(source.begin(), source.end(), '\\', '/');

  auto matched = site->Rules.MatchedRules(source);
  const std::string& pattern = matched.first;
  const auto* rules = matched.second;
  auto add = [&](const Rule* rule) {
    auto page = std::make_unique<Page>(site, rule, pattern, source, modTime);
    errhandle(page->Peek());
    debug("Found page: %s; rule: %s\n", page->Source, rule ? rule->Text() : "<nil>");
    pages.push_back(std::move(page));
  };
  // A file that no rule matches still becomes a page; two rules give two pages of one source.
  if (rules == nullptr) {
    add(nullptr);
  } else {
    for (const auto& rule : *rules) add(rule.get());
  }
  return pages;
}

}  // namespace kelvara

#include "site/dir_maker.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>

#include "base/utils.h"
#include "run/parallel.h"

namespace kelvara {

DirMaker::~DirMaker() {
  // Only a thread still making them is waited for: the tree may be gone.
  if (thread_.joinable()) thread_.join();
}

void DirMaker::Start(const OutTree& out, std::vector<std::string> dirs, bool beside) {
  Join();
  dirs_.clear();
  index_.clear();
  // The index's keys point into dirs_, which is never resized past this.
  dirs_.reserve(dirs.size());
  index_.reserve(dirs.size());  // a million pages would rehash it twenty times
  for (std::string& d : dirs) {
    if (index_.contains(d)) continue;
    dirs_.push_back(std::move(d));
    index_.emplace(dirs_.back(), dirs_.size() - 1);
  }
  made_.assign(dirs_.size(), 0);
  done_.store(0);
  run_.Close();
  if (beside) {
    thread_ = std::thread([this, &out] { Run(out); });
  } else {
    here_ = &out;
  }
}

namespace {

std::string_view ParentOf(std::string_view dir) {
  size_t slash = dir.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : dir.substr(0, slash);
}

// The names still to be made in a directory just made are looked up first,
// on several threads at once: each lookup leaves the kernel's note that the
// name is free, so making it skips the search through the directory, which
// grows as it fills (a fifth of what making a directory costs at 100,000
// entries). Lookups while directories are made in it would make both far
// slower; done before, they run side by side in a directory still empty.
void LookUpAhead(const std::string& root, const std::vector<std::string>& dirs,
                 const std::vector<size_t>& children) {
  const unsigned threads = std::min(8u, CpusAllowed() - 1);
  std::atomic<size_t> next{0};
  auto look = [&] {
    std::string path;
    for (size_t at; (at = next.fetch_add(64)) < children.size();) {
      for (size_t k = at; k < std::min(at + 64, children.size()); ++k) {
        path = JoinPath(root, dirs[children[k]]);
        struct stat st {};
        fstatat(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW);
      }
    }
  };
  std::vector<std::thread> lookers;
  for (unsigned t = 0; t < threads; ++t) lookers.emplace_back(look);
  for (std::thread& t : lookers) t.join();
}

}  // namespace

void DirMaker::Run(const OutTree& out) {
  // The directories to hold many of the others that are not there yet
  // (made with the first of them), and those they will hold.
  std::unordered_map<std::string_view, std::vector<size_t>> children;
  if (CpusAllowed() > 2) {
    for (size_t i = 0; i < dirs_.size(); ++i) children[ParentOf(dirs_[i])].push_back(i);
    std::erase_if(children, [&](const auto& c) {
      struct stat st {};
      return c.second.size() < kLookAheadFrom ||
             stat(JoinPath(out.root(), c.first).c_str(), &st) == 0 || errno != ENOENT;
    });
  }
  out.MakeEach(dirs_, [&](size_t i, Error err, bool existed) {
    if (!err) {
      made_[i] = 1;
      if (existed) out.RemoveLeftovers(dirs_[i]);
    }
    if (auto many = children.find(ParentOf(dirs_[i])); many != children.end()) {
      if (!err) LookUpAhead(out.root(), dirs_, many->second);
      children.erase(many);
    }
    // Nobody is woken: the writers look again when it should be there, so
    // the maker, which the build waits for, spends nothing on them.
    done_.store(i + 1, std::memory_order_release);
  });
}

void DirMaker::MakeUpTo(size_t end) {
  for (size_t i = done_.load(std::memory_order_relaxed); i < end; ++i) {
    bool existed = false;
    if (!here_->MakeNext(run_, dirs_[i], &existed)) {
      made_[i] = 1;
      if (existed) here_->RemoveLeftovers(dirs_[i]);
    }
    done_.store(i + 1, std::memory_order_relaxed);
  }
}

bool DirMaker::WaitFor(std::string_view dir) {
  auto it = index_.find(dir);
  if (it == index_.end()) return false;
  size_t i = it->second;
  if (here_ != nullptr) MakeUpTo(i + 1);
  while (true) {
    size_t done = done_.load(std::memory_order_acquire);
    if (done > i) break;
    // About as long as the directories before it take to make.
    auto wait = std::chrono::microseconds(std::clamp<size_t>((i + 1 - done) * 25, 50, 5000));
    std::this_thread::sleep_for(wait);
  }
  return made_[i] != 0;
}

void DirMaker::Join() {
  if (here_ != nullptr) {
    MakeUpTo(dirs_.size());
    here_ = nullptr;
    run_.Close();
  }
  if (thread_.joinable()) thread_.join();
}

}  // namespace kelvara

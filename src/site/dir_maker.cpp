#include "site/dir_maker.h"

#include <algorithm>
#include <chrono>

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

void DirMaker::Run(const OutTree& out) {
  out.MakeEach(dirs_, [&](size_t i, Error err, bool existed) {
    if (!err) {
      made_[i] = 1;
      if (existed) out.RemoveLeftovers(dirs_[i]);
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

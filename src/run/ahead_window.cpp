/*
 * Threads draw item numbers from one shared counter and sleep at the window's edge until Reach
 * moves it. Need ignores that edge. Both go through Claim, whose single winner runs the item.
 */
#include "run/ahead_window.h"

namespace kelvara {

AheadWindow::AheadWindow(size_t n, unsigned threads, size_t lead, std::function<void(size_t)> fn)
    : fn_(std::move(fn)), state_(n), lead_(lead) {
  for (unsigned t = 0; t < threads && t < n; ++t) threads_.emplace_back([this] { Serve(); });
}

AheadWindow::~AheadWindow() {
  {
    // Setting the flag under the lock keeps a thread that has just tested its wait condition from
    // missing the wake-up.
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  moved_.notify_all();
  for (auto& t : threads_) t.join();
}

void AheadWindow::Reach(size_t i) {
  size_t want = i + 1;
  if (reached_.load(std::memory_order_relaxed) >= want) return;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (reached_.load(std::memory_order_relaxed) >= want) return;
    reached_.store(want, std::memory_order_relaxed);
  }
  moved_.notify_all();
}

bool AheadWindow::Claim(size_t i) {
  uint8_t expected = kWaiting;
  return state_[i].compare_exchange_strong(expected, kRunning, std::memory_order_acquire);
}

void AheadWindow::Run(size_t i) {
  fn_(i);
  state_[i].store(kDone, std::memory_order_release);
  state_[i].notify_all();
}

void AheadWindow::Need(size_t i) {
  if (state_[i].load(std::memory_order_acquire) == kDone) return;
  if (Claim(i)) {
    Run(i);
    return;
  }
  // Running on another thread.
  for (uint8_t s; (s = state_[i].load(std::memory_order_acquire)) != kDone;) state_[i].wait(s);
}

void AheadWindow::Serve() {
  while (true) {
    size_t i = next_.fetch_add(1);
    if (i >= state_.size()) return;
    // With a lead of 16 and nothing reached, items 0 to 15 pass at once, while 16 sleeps until
    // Reach(0).
    if (i >= reached_.load(std::memory_order_relaxed) + lead_) {
      std::unique_lock<std::mutex> lock(mu_);
      moved_.wait(
          lock, [&] { return stopping_ || i < reached_.load(std::memory_order_relaxed) + lead_; });
      if (stopping_) return;
    }
    // The claim fails if Need took the item first; the thread then draws the next number.
    if (Claim(i)) Run(i);
  }
}

}  // namespace kelvara

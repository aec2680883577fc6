/*
 * Two condition variables over one mutex-guarded deque pace both sides: each put wakes a waiting
 * taker, each take a waiting putter, and Close wakes them all.
 */
#include "hotreload/change_queue.h"

namespace kelvara::hotreload {

bool ChangeQueue::Put(std::string path) {
  std::unique_lock lock(mu_);
  notFull_.wait(lock, [&] { return closed_ || items_.size() < capacity_; });
  if (closed_) return false;
  items_.push_back(std::move(path));
  notEmpty_.notify_one();
  return true;
}

std::optional<std::string> ChangeQueue::Take() {
  std::unique_lock lock(mu_);
  notEmpty_.wait(lock, [&] { return closed_ || !items_.empty(); });
  // Tested before the items, so paths still queued at Close are not handed out.
  if (closed_) return std::nullopt;
  std::string path = std::move(items_.front());
  items_.pop_front();
  notFull_.notify_one();
  return path;
}

std::optional<std::string> ChangeQueue::TryTake() {
  std::lock_guard lock(mu_);
  if (closed_ || items_.empty()) return std::nullopt;
  std::string path = std::move(items_.front());
  items_.pop_front();
  notFull_.notify_one();
  return path;
}

std::optional<std::string> ChangeQueue::TakeFor(std::chrono::milliseconds wait, bool& timedOut) {
  std::unique_lock lock(mu_);
  // wait_for returns the condition's final value, so a path or a Close arriving just at the
  // deadline is not a timeout.
  timedOut = !notEmpty_.wait_for(lock, wait, [&] { return closed_ || !items_.empty(); });
  if (timedOut || closed_) return std::nullopt;
  std::string path = std::move(items_.front());
  items_.pop_front();
  notFull_.notify_one();
  return path;
}

// Ignores closed_: may be false after Close although takes return nothing.
bool ChangeQueue::Empty() const {
  std::lock_guard lock(mu_);
  return items_.empty();
}

void ChangeQueue::Close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  notEmpty_.notify_all();
  notFull_.notify_all();
}

}  // namespace kelvara::hotreload

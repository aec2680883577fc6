#include "base/page_cache.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace kelvara {

namespace {

std::atomic<bool> passing{false};

// Written files wait here, each a descriptor of its own. Asked to drop a
// dirty file, the kernel starts writing it and keeps it; asked again a few
// hundred files later, the file is on the disk and goes.
class Dropper {
 public:
  // Past this many waiting, a written file is left to the kernel.
  static constexpr size_t kMostWaiting = 4096;
  // Files that are being written to the disk; the oldest are dropped.
  static constexpr size_t kInFlight = 512;

  void Add(int fd) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (queue_.size() >= kMostWaiting) {
        close(fd);
        return;
      }
      queue_.push_back(fd);
      if (!thread_.joinable()) thread_ = std::thread([this] { Serve(); });
    }
    ready_.notify_one();
  }

  // Drops every file still waiting.
  void Flush() {
    std::unique_lock<std::mutex> lock(mu_);
    flush_ = true;
    ready_.notify_one();
    idle_.wait(lock, [&] { return queue_.empty() && inFlight_.empty(); });
    flush_ = false;
  }

 private:
  void Serve() {
    std::unique_lock<std::mutex> lock(mu_);
    while (true) {
      ready_.wait(lock, [&] { return !queue_.empty() || (flush_ && !inFlight_.empty()); });
      while (!queue_.empty()) {
        int fd = queue_.front();
        queue_.pop_front();
        lock.unlock();
        posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);  // starts writing it
        lock.lock();
        inFlight_.push_back(fd);
        if (inFlight_.size() > kInFlight) DropOldest(lock);
      }
      while (flush_ && !inFlight_.empty()) DropOldest(lock);
      if (queue_.empty() && inFlight_.empty()) idle_.notify_all();
    }
  }

  void DropOldest(std::unique_lock<std::mutex>& lock) {
    int fd = inFlight_.front();
    inFlight_.pop_front();
    lock.unlock();
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    close(fd);
    lock.lock();
  }

  std::mutex mu_;
  std::condition_variable ready_, idle_;
  std::deque<int> queue_, inFlight_;
  bool flush_ = false;
  std::thread thread_;
};

Dropper& TheDropper() {
  static Dropper* dropper = new Dropper();  // its thread lives as long as the process
  return *dropper;
}

}  // namespace

void PassThroughCache(bool on) {
  bool was = passing.exchange(on);
  if (was && !on) TheDropper().Flush();
}

bool PassingThroughCache() { return passing.load(std::memory_order_relaxed); }

void DropRead(int fd) {
  if (PassingThroughCache()) posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
}

void DropWritten(int fd) {
  if (!PassingThroughCache()) return;
  int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy >= 0) TheDropper().Add(copy);
}

}  // namespace kelvara

// Running independent per-item work on several threads.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kelvara {

// The number of threads parallel work may use (the -j option); 1 runs
// everything on the calling thread.
void SetJobs(unsigned jobs);
unsigned Jobs();

// Calls fn(i) for every i in [0, n), spread over up to Jobs() threads. Items
// are handed out in order, in small batches; fn must be safe to run side by
// side for different items.
template <class Fn>
void ParallelFor(size_t n, Fn&& fn) {
  unsigned threads = Jobs();
  if (threads > n) threads = static_cast<unsigned>(n);
  if (threads <= 1) {
    for (size_t i = 0; i < n; ++i) fn(i);
    return;
  }
  std::atomic<size_t> next{0};
  constexpr size_t kBatch = 16;
  auto work = [&] {
    while (true) {
      size_t start = next.fetch_add(kBatch);
      if (start >= n) return;
      size_t end = start + kBatch < n ? start + kBatch : n;
      for (size_t i = start; i < end; ++i) fn(i);
    }
  };
  std::vector<std::thread> pool;
  pool.reserve(threads - 1);
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (auto& th : pool) th.join();
}

// Calls fn(item) for items handed over one by one while the caller is still
// finding more (a directory walk), on up to Jobs() threads; the caller joins
// in at Wait(). With one job, fn runs at once on the calling thread. Items
// must stay in place until Wait() returns.
template <class T>
class StreamFor {
 public:
  explicit StreamFor(std::function<void(T&)> fn) : fn_(std::move(fn)) {
    unsigned threads = Jobs();
    for (unsigned t = 1; t < threads; ++t) pool_.emplace_back([this] { Work(); });
  }
  StreamFor(const StreamFor&) = delete;
  StreamFor& operator=(const StreamFor&) = delete;
  ~StreamFor() { Wait(); }

  void Push(T& item) {
    if (pool_.empty()) {
      fn_(item);
      return;
    }
    batch_.push_back(&item);
    if (batch_.size() >= kBatch) Flush();
  }

  // Returns when fn has run for every item.
  void Wait() {
    Flush();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    ready_.notify_all();
    Work();
    for (auto& th : pool_) th.join();
    pool_.clear();
  }

 private:
  static constexpr size_t kBatch = 64;

  void Flush() {
    if (batch_.empty()) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(std::move(batch_));
    }
    batch_.clear();
    ready_.notify_one();
  }

  void Work() {
    while (true) {
      std::vector<T*> batch;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [this] { return !queue_.empty() || done_; });
        if (queue_.empty()) return;
        batch = std::move(queue_.front());
        queue_.pop_front();
      }
      for (T* item : batch) fn_(*item);
    }
  }

  std::function<void(T&)> fn_;
  std::vector<std::thread> pool_;
  std::vector<T*> batch_;  // the caller's batch being filled
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::vector<T*>> queue_;
  bool done_ = false;
};

}  // namespace kelvara

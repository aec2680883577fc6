// Work done a little ahead of a caller that walks the items in order.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kelvara {

// Runs fn(i) at most once for each item i in [0, n): on threads of its own,
// in order, no further than `lead` items past the furthest item reached
// (Reach), so that what fn makes waits in memory only that far ahead of the
// caller; or on the thread that needs the item first (Need). With no
// threads, items run only when needed.
class AheadWindow {
 public:
  AheadWindow(size_t n, unsigned threads, size_t lead, std::function<void(size_t)> fn);
  ~AheadWindow();  // stops the threads; items not yet run stay so
  AheadWindow(const AheadWindow&) = delete;
  AheadWindow& operator=(const AheadWindow&) = delete;

  // The caller has come to item i: the threads may run up to `lead` past it.
  void Reach(size_t i);
  // Returns once fn(i) has run, running it here when no thread has begun it.
  void Need(size_t i);

 private:
  enum : uint8_t { kWaiting, kRunning, kDone };
  bool Claim(size_t i);
  void Run(size_t i);
  void Serve();

  std::function<void(size_t)> fn_;
  std::vector<std::atomic<uint8_t>> state_;
  const size_t lead_;
  std::atomic<size_t> next_{0};     // the next item a thread takes
  std::atomic<size_t> reached_{0};  // one past the furthest item reached
  std::mutex mu_;
  std::condition_variable moved_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace kelvara

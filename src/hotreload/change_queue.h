// A bounded first-in first-out queue of changed paths between one producer
// (a forwarding task) and one consumer (the rebuild task or the broadcaster).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace kelvara::hotreload {

class ChangeQueue {
 public:
  static constexpr size_t kCapacity = 50;

  explicit ChangeQueue(size_t capacity = kCapacity) : capacity_(capacity) {}

  // Waits while the queue is full. False once the queue is closed.
  bool Put(std::string path);
  // Waits while the queue is empty. Empty once the queue is closed.
  std::optional<std::string> Take();
  // Never waits.
  std::optional<std::string> TryTake();
  // Waits at most `wait` while the queue is empty; `timedOut` tells an empty
  // queue from a closed one.
  std::optional<std::string> TakeFor(std::chrono::milliseconds wait, bool& timedOut);
  bool Empty() const;
  // Wakes every waiter; later puts and takes fail.
  void Close();

 private:
  const size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable notEmpty_;
  std::condition_variable notFull_;
  std::deque<std::string> items_;
  bool closed_ = false;
};

}  // namespace kelvara::hotreload

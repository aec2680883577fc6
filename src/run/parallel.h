// Running independent per-item work on several threads.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kelvara {

// The number of threads parallel work may use (the -j option); 1 runs
// everything on the calling thread.
void SetJobs(unsigned jobs);
unsigned Jobs();
// The number of CPUs this process may run on (its affinity, as taskset sets
// it), counted once.
unsigned CpusAllowed();

// Lets the core's other thread run while this one waits in a loop.
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

// Runs `task` on up to `count` threads of a pool kept for the whole process
// (Jobs() - 1 threads, made on first use), as they come free.
void RunOnPool(const std::shared_ptr<std::function<void()>>& task, unsigned count);
// Makes the pool's threads on a thread of its own, while the caller goes on
// (making them takes a millisecond or more); the first RunOnPool waits for
// them if they are not made yet. Once per process; nothing with -j 1.
void StartPool();

// The pool threads that join one piece of work while it is open. A pool
// thread that comes after it closed leaves it alone; closing waits until
// the last one has left.
class Crew {
 public:
  bool Enter() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return false;
    ++active_;
    return true;
  }
  void Leave() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (--active_ == 0) idle_.notify_all();
  }
  void CloseAndWait() {
    std::unique_lock<std::mutex> lock(mutex_);
    closed_ = true;
    idle_.wait(lock, [this] { return active_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  unsigned active_ = 0;
  bool closed_ = false;
};

// One ParallelFor: the items left, and the pool threads working on them.
struct ParallelLoop {
  static constexpr size_t kBatch = 16;
  explicit ParallelLoop(size_t n, size_t batch = kBatch) : n(n), batch(batch) {}
  const size_t n;
  const size_t batch;
  std::atomic<size_t> next{0};
  std::function<void(size_t)> fn;
  Crew crew;
  uint64_t opened = 0;  // its place among the loops opened, set by Open

  // Items until none is left. A pool thread that joined (`joined`) first
  // helps, between its batches, with a loop opened after this one: a loop
  // that one item of this one started (the chunks of a long listing on a
  // page among many) is otherwise helped only once every item of this one
  // is taken, and ends last. The thread that opened a loop does not: it may
  // be inside an item of another, whose state is its thread's.
  void Work(bool joined = false) {
    while (true) {
      size_t start = next.fetch_add(batch);
      if (start >= n) return;
      size_t end = start + batch < n ? start + batch : n;
      for (size_t i = start; i < end; ++i) fn(i);
      if (joined) HelpNewer();
    }
  }
  void Join() {
    if (!crew.Enter()) return;
    Work(true);
    crew.Leave();
  }
  // While it is open, pool threads that joined an older loop may join it.
  void Open();
  void Close();

 private:
  void HelpNewer() const;
};

// Calls fn(i) for every i in [0, n), spread over up to Jobs() threads. Items
// are handed out in order, `batch` at a time (one for items of very uneven
// cost); fn must be safe to run side by side for different items.
template <class Fn>
void ParallelFor(size_t n, Fn&& fn, size_t batch = ParallelLoop::kBatch) {
  unsigned threads = Jobs();
  if (threads > n) threads = static_cast<unsigned>(n);
  if (threads <= 1) {
    for (size_t i = 0; i < n; ++i) fn(i);
    return;
  }
  auto loop = std::make_shared<ParallelLoop>(n, batch);
  loop->fn = [&fn](size_t i) { fn(i); };
  loop->Open();
  RunOnPool(std::make_shared<std::function<void()>>([loop] { loop->Join(); }), threads - 1);
  loop->Work();
  loop->Close();
  loop->crew.CloseAndWait();
}

// Calls fn(range, begin, end) for consecutive ranges that together cover
// [0, n), numbered from 0 in order, spread over up to Jobs() threads; a
// range holds at least `least` items where there are that many. Work whose
// results must be joined in order keeps one result per range (there are
// RangeCount(n, least) of them) and joins them after.
size_t RangeSize(size_t n, size_t least);
inline size_t RangeCount(size_t n, size_t least) {
  size_t size = RangeSize(n, least);
  return (n + size - 1) / size;
}
template <class Fn>
void ParallelRanges(size_t n, size_t least, Fn&& fn) {
  size_t size = RangeSize(n, least);
  ParallelFor(
      RangeCount(n, least),
      [&](size_t k) {
        size_t begin = k * size;
        fn(k, begin, begin + size < n ? begin + size : n);
      },
      1);
}

// Calls fn(item) for items handed over one by one while the caller is still
// finding more (a directory walk), on up to Jobs() threads; the caller joins
// in at Wait(). With one job, fn runs at once on the calling thread. Items
// must stay in place until Wait() returns.
template <class T>
class StreamFor {
 public:
  explicit StreamFor(std::function<void(T&)> fn) : state_(std::make_shared<State>()) {
    state_->fn = std::move(fn);
    unsigned threads = Jobs();
    if (threads <= 1) return;
    helped_ = true;
    RunOnPool(std::make_shared<std::function<void()>>([state = state_] { state->Help(); }),
              threads - 1);
  }
  StreamFor(const StreamFor&) = delete;
  StreamFor& operator=(const StreamFor&) = delete;
  ~StreamFor() { Wait(); }

  void Push(T& item) {
    if (!helped_) {
      state_->fn(item);
      return;
    }
    batch_.push_back(&item);
    if (batch_.size() >= kBatch) Flush();
  }

  // No more items come: the helpers finish the queue and leave. The caller
  // may do other work (and HelpOnce) before it waits.
  void Close() {
    if (!helped_ || closing_) return;
    closing_ = true;
    Flush();
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      state_->done = true;
    }
    state_->ready.notify_all();
  }

  // Runs one batch of waiting items on the calling thread; false when none
  // waits (all taken, maybe still running elsewhere).
  bool HelpOnce() { return helped_ && state_->RunBatch(false); }

  // Returns when fn has run for every item.
  void Wait() {
    if (!helped_) return;
    Close();
    helped_ = false;
    state_->Work();  // helpers busy elsewhere leave it all to the caller
    state_->crew.CloseAndWait();
  }

 private:
  static constexpr size_t kBatch = 64;

  // Shared with the pool threads, which may come after the stream is closed.
  struct State {
    std::function<void(T&)> fn;
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::vector<T*>> queue;
    bool done = false;
    Crew crew;

    void Help() {
      if (!crew.Enter()) return;
      Work();
      crew.Leave();
    }
    void Work() {
      while (RunBatch(true)) {
      }
    }
    // Runs the first waiting batch; with `wait`, waits for one until no more
    // come. False when there was none to run.
    bool RunBatch(bool wait) {
      std::vector<T*> batch;
      {
        std::unique_lock<std::mutex> lock(mutex);
        if (wait) ready.wait(lock, [this] { return !queue.empty() || done; });
        if (queue.empty()) return false;
        batch = std::move(queue.front());
        queue.pop_front();
      }
      for (T* item : batch) fn(*item);
      return true;
    }
  };

  void Flush() {
    if (batch_.empty()) return;
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      state_->queue.push_back(std::move(batch_));
    }
    batch_.clear();
    state_->ready.notify_one();
  }

  std::shared_ptr<State> state_;
  bool helped_ = false;
  bool closing_ = false;
  std::vector<T*> batch_;  // the caller's batch being filled
};

// Calls fn(item) for items handed over one by one, on `threads` threads of
// its own (the pool stays free for the caller's parallel work meanwhile),
// in about the order given. Push waits while `limit` items are handed over
// and not yet done, so the items waiting their turn stay few. Items must
// stay in place until Wait() returns; the destructor waits as well.
template <class T>
class SideStream {
 public:
  SideStream(unsigned threads, size_t limit, std::function<void(T&)> fn)
      : fn_(std::move(fn)), limit_(limit > 0 ? limit : 1) {
    for (unsigned k = 0; k < (threads > 0 ? threads : 1); ++k) {
      threads_.emplace_back([this] { Work(); });
    }
  }
  SideStream(const SideStream&) = delete;
  SideStream& operator=(const SideStream&) = delete;
  ~SideStream() { Wait(); }

  void Push(T& item) {
    std::unique_lock<std::mutex> lock(mutex_);
    room_.wait(lock, [this] { return pending_ < limit_; });
    queue_.push_back(&item);
    ++pending_;
    if (idle_ > 0) ready_.notify_one();
  }

  // Returns when fn has run for every item pushed.
  void Wait() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closed_ = true;
    }
    ready_.notify_all();
    for (auto& t : threads_) t.join();
    threads_.clear();
  }

 private:
  void Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
      ++idle_;
      ready_.wait(lock, [this] { return !queue_.empty() || closed_; });
      --idle_;
      if (queue_.empty()) return;
      T* item = queue_.front();
      queue_.pop_front();
      lock.unlock();
      fn_(*item);
      lock.lock();
      // Callers held at the limit go on once a quarter is done (all of
      // them: each holds back until there is room again).
      if (pending_-- == limit_ - limit_ / 4) room_.notify_all();
    }
  }

  std::function<void(T&)> fn_;
  const size_t limit_;
  std::mutex mutex_;
  std::condition_variable ready_;  // an item is queued, or no more come
  std::condition_variable room_;   // fewer than limit_ are pending
  std::deque<T*> queue_;
  size_t pending_ = 0;  // pushed and not yet done
  unsigned idle_ = 0;
  bool closed_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace kelvara

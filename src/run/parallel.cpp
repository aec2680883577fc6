#include "run/parallel.h"

#include <sched.h>

#include <algorithm>

namespace kelvara {

namespace {
unsigned jobs = 0;  // 0: not set, use the number of cores
}

void SetJobs(unsigned n) { jobs = n; }

unsigned Jobs() {
  if (jobs == 0) {
    // Asked in loops over every page, and each count of the cores reads a
    // file of the system's: counted once.
    static const unsigned cores = [] {
      unsigned n = std::thread::hardware_concurrency();
      return n == 0 ? 1 : n;
    }();
    return cores;
  }
  return jobs;
}

unsigned CpusAllowed() {
  static const unsigned cpus = [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 0u;
    return static_cast<unsigned>(CPU_COUNT(&set));
  }();
  return cpus;
}

size_t RangeSize(size_t n, size_t least) {
  // A few ranges per thread, so that a slow one does not hold up the rest.
  size_t ranges = static_cast<size_t>(Jobs()) * 4;
  size_t size = (n + ranges - 1) / ranges;
  return std::max<size_t>({size, least, 1});
}

namespace {

// Threads that run submitted tasks for the rest of the process.
class Pool {
 public:
  explicit Pool(unsigned threads) {
    for (unsigned t = 0; t < threads; ++t) std::thread([this] { Serve(); }).detach();
  }
  void Submit(const std::shared_ptr<std::function<void()>>& task, unsigned count) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (unsigned i = 0; i < count; ++i) tasks_.push_back(task);
    }
    if (count == 1) {
      ready_.notify_one();
    } else {
      ready_.notify_all();
    }
  }

 private:
  void Serve() {
    while (true) {
      std::shared_ptr<std::function<void()>> task;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [this] { return !tasks_.empty(); });
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      (*task)();
    }
  }
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::shared_ptr<std::function<void()>>> tasks_;
};

Pool& ThePool() {
  // Made once, on first use, and never destroyed: its threads live as long
  // as the process.
  static Pool* pool = new Pool(Jobs() > 1 ? Jobs() - 1 : 1);
  return *pool;
}

}  // namespace

namespace {

// The loops open now, oldest first, and the place of the newest.
std::mutex openMutex;
std::vector<ParallelLoop*> openLoops;
uint64_t opened = 0;
std::atomic<uint64_t> newestOpen{0};

}  // namespace

void ParallelLoop::Open() {
  std::lock_guard<std::mutex> lock(openMutex);
  this->opened = ++kelvara::opened;
  openLoops.push_back(this);
  newestOpen.store(this->opened, std::memory_order_release);
}

void ParallelLoop::Close() {
  std::lock_guard<std::mutex> lock(openMutex);
  openLoops.erase(std::find(openLoops.begin(), openLoops.end(), this));
  newestOpen.store(openLoops.empty() ? 0 : openLoops.back()->opened, std::memory_order_release);
}

void ParallelLoop::HelpNewer() const {
  if (newestOpen.load(std::memory_order_acquire) <= opened) return;
  // The newest loop with items left; its crew keeps it alive while this
  // thread is in it (its opener waits for the crew before it goes).
  ParallelLoop* newer = nullptr;
  {
    std::lock_guard<std::mutex> lock(openMutex);
    for (auto it = openLoops.rbegin(); it != openLoops.rend() && (*it)->opened > opened; ++it) {
      if ((*it)->next.load(std::memory_order_relaxed) < (*it)->n && (*it)->crew.Enter()) {
        newer = *it;
        break;
      }
    }
  }
  if (newer == nullptr) return;
  newer->Work(true);
  newer->crew.Leave();
}

void RunOnPool(const std::shared_ptr<std::function<void()>>& task, unsigned count) {
  ThePool().Submit(task, count);
}

void StartPool() {
  if (Jobs() <= 1) return;
  static std::once_flag started;
  std::call_once(started, [] { std::thread([] { (void)ThePool(); }).detach(); });
}

}  // namespace kelvara

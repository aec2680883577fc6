// Running independent per-item work on several threads.
#pragma once

#include <atomic>
#include <cstddef>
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

}  // namespace kelvara

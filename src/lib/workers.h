// Work spread over child processes, for conversions whose library keeps
// process-wide state and cannot run on several threads of one process.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kelvara {

// Computes fn(i) for every i in [0, n) in up to `processes` forked children,
// which see the parent's memory as it was at the fork. Results are taken
// while the children still work: item i is handed out as soon as it has
// arrived, and children take items in order, so a caller walking them in
// order rarely waits. An item whose child failed, or whose fn printed
// anything, comes back empty: the caller then computes it itself, in order,
// so what is printed stays in its place.
class ProcessMap {
 public:
  ProcessMap(size_t n, unsigned processes, std::function<std::string(size_t)> fn);
  ~ProcessMap();
  ProcessMap(const ProcessMap&) = delete;
  ProcessMap& operator=(const ProcessMap&) = delete;

  // Waits for item i; empty when its child failed or it printed something.
  std::optional<std::string> Take(size_t i);

 private:

  std::mutex mu_;
  std::condition_variable arrived_;
  std::vector<std::optional<std::string>> results_;
  std::vector<char> settled_;  // the item's result, or its absence, is known
  std::thread reader_;
};

}  // namespace kelvara

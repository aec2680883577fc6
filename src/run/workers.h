// Work spread over child processes, for conversions whose library keeps
// process-wide state and cannot run on several threads of one process.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kelvara {

struct WorkerProcs;

// Computes fn(i) for every i in [0, n) in up to `processes` forked children,
// which see the parent's memory as it was at the fork. Results are taken
// while the children still work: item i is handed out as soon as it has
// arrived, and children take items in order, so a caller walking them in
// order rarely waits. An item whose child failed, or whose fn printed
// anything, comes back empty: the caller then computes it itself, in order,
// so what is printed stays in its place.
class WorkerMap {
 public:
  WorkerMap(size_t n, unsigned processes, std::function<std::string(size_t)> fn);
  // The same with workers started afresh from the worker program (see
  // SetWorkerProgram), which neither copies nor shares this process's
  // memory: item i is sent to a worker as the bytes `input(i)` gives (pieces
  // that stay valid until the item is taken) and comes back as what the
  // worker's `job` made of them.
  WorkerMap(size_t n, unsigned processes, std::string job,
            std::function<std::vector<std::string_view>(size_t)> input);
  ~WorkerMap();
  WorkerMap(const WorkerMap&) = delete;
  WorkerMap& operator=(const WorkerMap&) = delete;

  // Waits for item i; empty when its child failed or it printed something.
  std::optional<std::string> Take(size_t i);
  // Stops sending items to workers (what was not sent comes back empty);
  // needed before the data `input` points to goes.
  void StopSending();

 private:
  std::mutex mu_;
  std::condition_variable arrived_;
  // Items are sent no further than `window_` past the last one asked for, so
  // results wait in memory only that far ahead of the caller. A feeder held
  // back is woken alone, once the caller is half a window nearer its item:
  // it then sends a run of items at once.
  struct Held {
    std::condition_variable turn;
    size_t item = SIZE_MAX;  // the item it waits to send; SIZE_MAX when not held
  };
  std::unique_ptr<Held[]> held_;
  size_t asked_ = 0;
  size_t window_ = SIZE_MAX;
  size_t processes_ = 0;
  bool stopping_ = false;
  bool WaitTurn(size_t i);
  std::vector<std::optional<std::string>> results_;
  std::vector<char> settled_;  // the item's result, or its absence, is known
  std::thread reader_;
  std::vector<std::thread> feeders_;

  std::vector<int> inputs_;  // the sockets items are sent to workers through

  void StartReader(WorkerProcs children, size_t n, unsigned processes);
};

// The program that can be started as a worker (this one, when its main
// function asks RunWorkerIfAsked first); without one, workers are forked.
void SetWorkerProgram(std::string path);
bool HaveWorkerProgram();

// What a worker does with one item's bytes.
using WorkerJob = std::function<std::string(std::string_view input)>;
// When this process was started as the worker for `job` (by WorkerMap),
// serves items until its input ends and returns true; otherwise false.
bool RunWorkerIfAsked(int argc, char** argv, const std::string& job, const WorkerJob& fn);

}  // namespace kelvara

// The rebuild task of watch mode: waits for a change, lets the burst settle,
// and rebuilds once.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "hotreload/build_gate.h"
#include "hotreload/watch.h"

namespace kelvara::hotreload {

// Rebuilds after the changes of one settled burst: each changed path once, in
// order of first arrival. A directory stands for everything below it (a
// rescan after lost events, or a tree that came back).
using Rebuild = std::function<BuildReport(const std::vector<std::string>& changed)>;

class RebuildTask {
 public:
  // A burst of changes is gathered until none has come for kQuiet (one
  // save's events come within microseconds of each other), for at most
  // kSettle after its first.
  static constexpr std::chrono::milliseconds kQuiet{3};
  static constexpr std::chrono::milliseconds kSettle{10};

  // Watches the trees and files and starts the task; the notifier's error
  // when it cannot be created. With a gate, each rebuild is announced on it.
  static Result<std::unique_ptr<RebuildTask>> Start(const std::vector<std::string>& dirs,
                                                    const std::vector<std::string>& files,
                                                    Rebuild rebuild,
                                                    std::shared_ptr<BuildGate> gate = nullptr,
                                                    WatchOptions options = {});
  static Result<std::unique_ptr<RebuildTask>> Start(const std::vector<std::string>& dirs,
                                                    const std::vector<std::string>& files,
                                                    std::function<void()> rebuild);
  // Stops watching and waits for a running rebuild to end.
  ~RebuildTask();

  FileWatcher& watcher() { return *watcher_; }

 private:
  RebuildTask(std::unique_ptr<FileWatcher> watcher, Rebuild rebuild,
              std::shared_ptr<BuildGate> gate);
  void Run();

  std::unique_ptr<FileWatcher> watcher_;
  Rebuild rebuild_;
  std::shared_ptr<BuildGate> gate_;
  std::thread task_;
};

}  // namespace kelvara::hotreload

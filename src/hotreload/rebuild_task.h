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
#include "hotreload/watch.h"

namespace kelvara::hotreload {

class RebuildTask {
 public:
  // How long a burst of changes is gathered before the rebuild.
  static constexpr std::chrono::milliseconds kSettle{10};

  // Watches the trees and files and starts the task; the notifier's error
  // when it cannot be created.
  static Result<std::unique_ptr<RebuildTask>> Start(const std::vector<std::string>& dirs,
                                                    const std::vector<std::string>& files,
                                                    std::function<void()> rebuild);
  // Stops watching and waits for a running rebuild to end.
  ~RebuildTask();

 private:
  RebuildTask(std::unique_ptr<FileWatcher> watcher, std::function<void()> rebuild);
  void Run();

  std::unique_ptr<FileWatcher> watcher_;
  std::function<void()> rebuild_;
  std::thread task_;
};

}  // namespace kelvara::hotreload

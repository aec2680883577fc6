/*
 * Turns bursts of file changes into single calls of the rebuild function, on a thread of its own.
 * Start opens the watcher and the constructor starts Run, which gathers paths from the watcher's
 * queue, rebuilds and waits again. Rebuilds never overlap, since they run on that one thread.
 */
#include "hotreload/rebuild_task.h"

#include <unordered_set>

namespace kelvara::hotreload {

Result<std::unique_ptr<RebuildTask>> RebuildTask::Start(const std::vector<std::string>& dirs,
                                                        const std::vector<std::string>& files,
                                                        Rebuild rebuild,
                                                        std::shared_ptr<BuildGate> gate,
                                                        WatchOptions options) {
  auto watcher = OpenFileWatcher(dirs, files, std::move(options));
  if (!watcher) return watcher.error();
  return std::unique_ptr<RebuildTask>(
      new RebuildTask(std::move(*watcher), std::move(rebuild), std::move(gate)));
}

Result<std::unique_ptr<RebuildTask>> RebuildTask::Start(const std::vector<std::string>& dirs,
                                                        const std::vector<std::string>& files,
                                                        std::function<void()> rebuild) {
  // Adapts a plain callback: the paths are ignored, the report is empty and no gate is told.
  return Start(dirs, files, [rebuild = std::move(rebuild)](const std::vector<std::string>&) {
    rebuild();
    return BuildReport{};
  });
}

RebuildTask::RebuildTask(std::unique_ptr<FileWatcher> watcher, Rebuild rebuild,
                         std::shared_ptr<BuildGate> gate)
    : watcher_(std::move(watcher)), rebuild_(std::move(rebuild)), gate_(std::move(gate)) {
  // Started in the body, once the members that Run uses are set.
  task_ = std::thread([this] { Run(); });
}

RebuildTask::~RebuildTask() {
  // Closing the queue ends Run's loop; the join must follow before the members it uses are
  // destroyed.
  watcher_->Changes().Close();
  task_.join();
}

void RebuildTask::Run() {
  ChangeQueue& changes = watcher_->Changes();
  while (auto first = changes.Take()) {
    auto until = std::chrono::steady_clock::now() + kSettle;
    // One save raises several events for the same path.
    std::vector<std::string> changed{std::move(*first)};
    std::unordered_set<std::string> seen{changed.front()};
    for (;;) {
      // With the last change 8 ms after the first, 2 ms are left and the wait is min(2, 3) = 2 ms.
      // A remainder under 1 ms truncates to 0 and takes only what is already queued.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      bool timedOut = false;
      auto next =
          left.count() > 0 ? changes.TakeFor(std::min(left, kQuiet), timedOut) : changes.TryTake();
      if (!next) break;
      if (seen.insert(*next).second) changed.push_back(std::move(*next));
    }
    // What came meanwhile, also past the limit.
    while (auto next = changes.TryTake()) {
      if (seen.insert(*next).second) changed.push_back(std::move(*next));
    }
    if (gate_) gate_->Begin();
    BuildReport report = rebuild_(changed);
    if (gate_) gate_->End(std::move(report));
  }
}

}  // namespace kelvara::hotreload

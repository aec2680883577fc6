#include "hotreload/rebuild_task.h"

namespace kelvara::hotreload {

Result<std::unique_ptr<RebuildTask>> RebuildTask::Start(const std::vector<std::string>& dirs,
                                                        const std::vector<std::string>& files,
                                                        std::function<void()> rebuild) {
  auto watcher = fileWatcher(dirs, files);
  if (!watcher) return watcher.error();
  return std::unique_ptr<RebuildTask>(new RebuildTask(std::move(*watcher), std::move(rebuild)));
}

RebuildTask::RebuildTask(std::unique_ptr<FileWatcher> watcher, std::function<void()> rebuild)
    : watcher_(std::move(watcher)), rebuild_(std::move(rebuild)) {
  task_ = std::thread([this] { Run(); });
}

RebuildTask::~RebuildTask() {
  watcher_->Changes().Close();
  task_.join();
}

void RebuildTask::Run() {
  ChangeQueue& changes = watcher_->Changes();
  // The paths themselves do not matter: any change rebuilds the whole site and
  // the build's own change detection picks the pages.
  while (changes.Take()) {
    std::this_thread::sleep_for(kSettle);
    while (changes.TryTake()) {
    }
    rebuild_();
  }
}

}  // namespace kelvara::hotreload

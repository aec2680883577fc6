// File-system change notification: the inotify notifier over directory trees
// and single files, and the forwarding task that turns its events into a
// queue of changed paths.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "hotreload/change_queue.h"

namespace kelvara::hotreload {

// Owns the notifier and its forwarding task; destroying it stops both.
class FileWatcher {
 public:
  virtual ~FileWatcher() = default;
  // The changed paths, one entry per forwarded event.
  virtual ChangeQueue& Changes() = 0;
};

// Creates the notifier, starts the forwarding task and registers every path
// of the trees below `dirs` and each of `files`. Registration failures are
// ignored; only a notifier that cannot be created is an error.
Result<std::unique_ptr<FileWatcher>> fileWatcher(const std::vector<std::string>& dirs,
                                                 const std::vector<std::string>& files);

}  // namespace kelvara::hotreload

// File-system change notification: the inotify notifier over directory trees
// and single files, and the forwarding task that turns its events into a
// queue of changed paths.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "hotreload/change_queue.h"

namespace kelvara::hotreload {

// Names of the markers the server writes into the output directory to learn
// when every earlier change has come through; forwarded despite the dot.
inline constexpr std::string_view kSyncPrefix = ".kelvara-sync-";

struct WatchOptions {
  // At most this many registrations, as if the system's limit were reached
  // there; 0: only the system's limit.
  size_t maxWatches = 0;
  // Once the limit is reached, trees are compared with their last scan this
  // often.
  std::chrono::milliseconds rescanEvery{1000};
};

// Owns the notifier and its forwarding task; destroying it stops both.
class FileWatcher {
 public:
  virtual ~FileWatcher() = default;
  // The changed paths, one entry per forwarded event.
  virtual ChangeQueue& Changes() = 0;
  // What an overflow of the notifier's queue does: every tree is registered
  // again and its root forwarded, standing for everything below it.
  virtual void Rescan() = 0;
};

// Creates the notifier, starts the forwarding task and registers every path
// of the trees below `dirs` and each of `files`. Registration failures are
// ignored; only a notifier that cannot be created is an error.
// A root or a single file that is removed and comes back is registered again
// and forwarded. When the system's limit of registrations is reached, this is
// said once and the trees are rescanned on a timer instead.
Result<std::unique_ptr<FileWatcher>> OpenFileWatcher(const std::vector<std::string>& dirs,
                                                     const std::vector<std::string>& files,
                                                     WatchOptions options = {});

}  // namespace kelvara::hotreload

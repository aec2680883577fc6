// Watch mode: rebuilding on changes and the development server with its
// hot-reload channel.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "hotreload/server_options.h"

namespace kelvara::hotreload {

// Starts watching the trees below `dirs` and the single `files` in the
// background and returns at once; every settled burst of changes calls
// `rebuild` once, on the watcher's own task. The error when the notifier
// cannot be created, and then nothing is started.
Error Watch(const std::vector<std::string>& dirs, const std::vector<std::string>& files,
            std::function<void()> rebuild);

// Serves `dir` on loopback and the addresses asked for until the server
// fails and returns that error. With hot reload on, HTML pages load the
// hot-reload client; the hot-reload routes answer either way.
Error ServeHTTP(const std::string& dir, const ServerOptions& options);

}  // namespace kelvara::hotreload

// Watch mode: rebuilding on changes and the development server with its
// hot-reload channel.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "hotreload/build_gate.h"
#include "hotreload/server_options.h"

namespace kelvara::hotreload {

// Rebuilds after a settled burst of changes (each changed path once; a
// directory stands for everything below it) and says what went wrong.
using Rebuild = std::function<BuildReport(const std::vector<std::string>& changed)>;

// Starts watching the trees below `dirs` and the single `files` in the
// background and returns at once; every settled burst of changes calls
// `rebuild` once, on the watcher's own task, announced on `gate` when one is
// given. The error when the notifier cannot be created, and then nothing is
// started.
Error Watch(const std::vector<std::string>& dirs, const std::vector<std::string>& files,
            Rebuild rebuild, std::shared_ptr<BuildGate> gate = nullptr);
Error Watch(const std::vector<std::string>& dirs, const std::vector<std::string>& files,
            std::function<void()> rebuild);

// Serves `dir` on loopback and the addresses asked for until the server
// fails and returns that error. With hot reload on, HTML pages load the
// hot-reload client; the hot-reload routes answer either way. With a gate in
// the options, the changes of each rebuild go out to the pages once it has
// ended, with its errors. `listening` is called with the bound port once the
// server listens.
Error ServeHTTP(const std::string& dir, const ServerOptions& options,
                std::function<void(unsigned short)> listening = nullptr);

}  // namespace kelvara::hotreload

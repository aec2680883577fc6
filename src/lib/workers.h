// Work spread over child processes, for conversions whose library keeps
// process-wide state and cannot run on several threads of one process.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kelvara {

// Computes fn(i) for every i in [0, n) in up to `processes` forked children,
// which see the parent's memory as it was at the fork. An item whose child
// failed, or whose fn printed anything, comes back empty: the caller then
// computes it itself, in order, so what is printed stays in its place.
std::vector<std::optional<std::string>> MapInProcesses(size_t n, unsigned processes,
                                                       const std::function<std::string(size_t)>& fn);

}  // namespace kelvara

// One HTTP connection: reads requests, routes them, writes the answers.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "hotreload/beast_types.h"
#include "hotreload/channel.h"
#include "hotreload/host_rule.h"
#include "hotreload/idle_set.h"

namespace kelvara::hotreload {

struct Routes {
  std::string dir;
  bool hotreload;
  Channel& channel;
  IdleSet& idle;
  HostRule hosts;
  // Resolved directories a served file must lie under.
  std::vector<std::string> trees;
  std::chrono::milliseconds idleTimeout;
  std::chrono::milliseconds requestTimeout;
};

// Serves requests on `socket` until the peer goes or a WebSocket takes over.
void StartHttpSession(tcp::socket&& socket, const Routes& routes);

}  // namespace kelvara::hotreload

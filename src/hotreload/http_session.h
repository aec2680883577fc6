// One HTTP connection: reads requests, routes them, writes the answers.
#pragma once

#include <string>

#include "hotreload/beast_types.h"
#include "hotreload/channel.h"

namespace kelvara::hotreload {

struct Routes {
  std::string dir;
  bool hotreload;
  Channel& channel;
};

// Serves requests on `socket` until the peer goes or a WebSocket takes over.
void StartHttpSession(tcp::socket&& socket, const Routes& routes);

}  // namespace kelvara::hotreload

// One browser's hot-reload connection.
#pragma once

#include "hotreload/beast_types.h"
#include "hotreload/channel.h"

namespace kelvara::hotreload {

// Completes the WebSocket handshake for `req` (already checked with
// CanUpgrade) on `socket`; the connection then joins `channel`.
void StartWebSocket(tcp::socket&& socket, Request req, Channel& channel);

}  // namespace kelvara::hotreload

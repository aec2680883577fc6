// Which names the server answers for. A page on another site can make the
// browser send requests here under that site's name (DNS rebinding); such a
// request carries the foreign name in its "Host" header and is refused.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelvara::hotreload {

struct HostRule {
  // Names given with --allow-host.
  std::vector<std::string> allowed;
  // The machine's own name: set when the server listens beyond loopback.
  std::string ownName;
};

// True for a "Host" header value (with or without its port) that names this
// server: an IP address, "localhost" or a name under ".localhost", the own
// name, or an allowed name; ASCII case is ignored. An absent header passes
// (every browser sends one).
bool HostAllowed(std::string_view host, const HostRule& rule);

// The one-line answer to a refused request, naming the option that allows
// the name.
std::string HostRefusal(std::string_view host);

}  // namespace kelvara::hotreload

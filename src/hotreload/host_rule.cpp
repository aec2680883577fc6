/*
 * Decides whether the server answers for the name in a Host header, and words the refusal when it
 * does not. HostName first reduces the value to a bare lower-case name, and HostAllowed tests that
 * against IP literals, localhost names, the server's own name and the allowed list.
 */
#include "hotreload/host_rule.h"

#include <arpa/inet.h>

#include <algorithm>

#include "base/utils.h"
#include "hotreload/http_text.h"

namespace kelvara::hotreload {
namespace {

std::string ToLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return out;
}

bool IsIpV4(const std::string& text) {
  in_addr a;
  // inet_pton wants all four decimal parts, so a short form such as "127.1" is treated as a name.
  return inet_pton(AF_INET, text.c_str(), &a) == 1;
}

bool IsIpV6(const std::string& text) {
  in6_addr a;
  return inet_pton(AF_INET6, text.c_str(), &a) == 1;
}

bool IsPort(std::string_view text) {
  // An empty text passes too, so "localhost:" reads as a host without a port.
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The name without its port, lower case and without a final dot; empty when
// the value is malformed.
std::string HostName(std::string_view host) {
  std::string name;
  if (!host.empty() && host[0] == '[') {
    size_t close = host.find(']');
    if (close == std::string_view::npos) return {};
    std::string_view after = host.substr(close + 1);
    if (!after.empty() && (after[0] != ':' || !IsPort(after.substr(1)))) return {};
    name = std::string(host.substr(1, close - 1));
    // The brackets are put back so that HostAllowed can tell an IPv6 address by its first
    // character.
    return IsIpV6(name) ? "[" + name + "]" : std::string();
  }
  size_t colon = host.find(':');
  if (colon != std::string_view::npos) {
    // An IPv6 address without brackets fails here: "::1" splits at its first colon and leaves
    // ":1", which is no port.
    if (!IsPort(host.substr(colon + 1))) return {};
    host = host.substr(0, colon);
  }
  name = ToLower(host);
  if (!name.empty() && name.back() == '.') name.pop_back();
  return name;
}

}  // namespace

bool HostAllowed(std::string_view host, const HostRule& rule) {
  host = TrimSpace(host);
  if (host.empty()) return true;
  std::string name = HostName(host);
  if (name.empty()) return false;
  if (name[0] == '[' || IsIpV4(name)) return true;
  // The dot in the suffix keeps a name like "notlocalhost" from matching.
  if (name == "localhost" || HasSuffix(name, ".localhost")) return true;
  if (!rule.ownName.empty() && EqualFold(name, rule.ownName)) return true;
  return std::any_of(rule.allowed.begin(), rule.allowed.end(),
                     [&](const std::string& a) { return EqualFold(name, a); });
}

std::string HostRefusal(std::string_view host) {
  std::string name = HostName(TrimSpace(host));
  // A malformed value has no name to show, so the message quotes it as received.
  if (name.empty()) name = std::string(TrimSpace(host));
  return "403 Forbidden: this server answers for localhost and IP addresses only; "
         "start it with --allow-host " +
         name + " to answer for that name";
}

}  // namespace kelvara::hotreload

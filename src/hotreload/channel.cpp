/*
 * Tracks the open connections, decides which messages a batch of changed paths calls for, and
 * checks whether a request may become a WebSocket. One mutex guards both the connection map and
 * the greeting, so a join, a broadcast and a greeting change never interleave. CanUpgrade goes
 * through the method, version and handshake headers first and ends with SameOrigin, which compares
 * the host cut out of the origin URL with the Host value.
 */
#include "hotreload/channel.h"

#include <optional>

#include "base/utils.h"
#include "hotreload/http_text.h"

namespace kelvara::hotreload {

void Channel::Add(std::shared_ptr<Connection> conn) {
  std::lock_guard lock(mu_);
  const Connection* key = conn.get();
  // Sent before the connection enters the map and under the same lock, so the greeting is queued
  // ahead of every broadcast.
  if (!greeting_.empty()) conn->Send(greeting_);
  conns_.emplace(key, std::move(conn));
}

void Channel::SetGreeting(std::string message) {
  std::lock_guard lock(mu_);
  greeting_ = std::move(message);
}

void Channel::Remove(const Connection* conn) {
  std::shared_ptr<Connection> gone;  // destroyed after the lock is released
  std::lock_guard lock(mu_);
  auto it = conns_.find(conn);
  if (it == conns_.end()) return;
  gone = std::move(it->second);
  conns_.erase(it);
}

void Channel::Broadcast(std::string_view message) {
  std::lock_guard lock(mu_);
  for (auto& [key, conn] : conns_) conn->Send(message);
}

size_t Channel::Size() {
  std::lock_guard lock(mu_);
  return conns_.size();
}

void Channel::Clear() {
  // Declared before the lock and so destroyed after it: the swapped-out connections are let go
  // with the mutex free, and a destructor that calls back into the channel cannot deadlock.
  std::unordered_map<const Connection*, std::shared_ptr<Connection>> gone;
  std::lock_guard lock(mu_);
  gone.swap(conns_);
}

std::vector<std::string_view> MessagesFor(const std::vector<std::string>& paths) {
  bool css = false, other = false;
  for (const std::string& p : paths) {
    (HasSuffix(p, ".css") ? css : other) = true;
  }
  if (css && other) return {"css", "page"};
  if (css) return {"css"};
  // An empty batch sets neither flag and also ends here.
  return {"page"};
}

namespace {

bool SchemeChar(char c, bool first) {
  bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return alpha;
  return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// The host (with port) of a URL; empty when the URL has no authority, no
// value when it does not parse.
std::optional<std::string_view> UrlHost(std::string_view url) {
  // Read as unsigned char so that bytes from 0x80 up do not turn negative and pass for control
  // characters.
  for (unsigned char c : url) {
    if (c < 0x20 || c == 0x7f || c == ' ') return std::nullopt;
  }
  size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::string_view();
  for (size_t i = 0; i < colon; ++i) {
    if (!SchemeChar(url[i], i == 0)) return std::string_view();  // a relative path
  }
  std::string_view rest = url.substr(colon + 1);
  if (!HasPrefix(rest, "//")) return std::string_view();
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  // An IPv6 literal has colons of its own, so only what follows the bracket may be a port.
  if (HasPrefix(authority, "[")) {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view after = authority.substr(close + 1);
    if (!after.empty() && after[0] != ':') return std::nullopt;
  }
  return authority;
}

}  // namespace

bool SameOrigin(std::string_view origin, std::string_view host) {
  auto originHost = UrlHost(origin);
  return originHost && EqualFold(*originHost, host);
}

bool CanUpgrade(const UpgradeRequest& req) {
  if (req.method != "GET" || req.version < 11) return false;
  auto any = [&](std::string_view name, auto&& pred) {
    for (std::string_view v : req.headers(name)) {
      if (pred(v)) return true;
    }
    return false;
  };
  if (!any("Connection", [](std::string_view v) { return HasToken(v, "upgrade"); })) return false;
  if (!any("Upgrade", [](std::string_view v) { return HasToken(v, "websocket"); })) return false;
  if (!any("Sec-WebSocket-Version", [](std::string_view v) { return TrimSpace(v) == "13"; })) {
    return false;
  }
  auto keys = req.headers("Sec-WebSocket-Key");
  // A key is the base64 form of 16 bytes: 24 characters.
  if (keys.empty() || TrimSpace(keys[0]).empty() || TrimSpace(keys[0]).size() > 24) return false;
  auto origins = req.headers("Origin");
  if (origins.empty()) return true;
  auto hosts = req.headers("Host");
  return SameOrigin(origins[0], hosts.empty() ? std::string_view() : hosts[0]);
}

}  // namespace kelvara::hotreload

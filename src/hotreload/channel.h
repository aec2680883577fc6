// The hot-reload channel: the set of open WebSocket connections behind one
// lock, the rule that turns a batch of output changes into messages, and the
// checks a handshake must pass.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kelvara::hotreload {

// One browser's connection. Send queues the message and returns at once, so
// a stalled browser never holds up the others.
class Connection {
 public:
  virtual ~Connection() = default;
  virtual void Send(std::string_view message) = 0;
};

class Channel {
 public:
  void Add(std::shared_ptr<Connection> conn);
  // Drops a connection whose send failed or whose peer went away.
  void Remove(const Connection* conn);
  // Queues the message on every connection. The lock guards the set only;
  // the network writes happen on each connection's own task.
  void Broadcast(std::string_view message);
  size_t Size();
  void Clear();
  // Sent to every connection as it joins, until changed (empty: nothing), so
  // a page opened while the last build failed learns of it too.
  void SetGreeting(std::string message);

 private:
  std::mutex mu_;
  std::string greeting_;
  std::unordered_map<const Connection*, std::shared_ptr<Connection>> conns_;
};

// The messages for one batch of changed output paths: "css" when every path
// is a stylesheet; "page" when none is; "css" and then "page" when the batch
// holds both, since a page swap keeps stylesheet links whose address did not
// change and so would leave the old styles in place.
std::vector<std::string_view> MessagesFor(const std::vector<std::string>& paths);

struct UpgradeRequest {
  std::string_view method;
  unsigned version = 11;  // 10 for HTTP/1.0, 11 for HTTP/1.1
  // Every value of a header, in order.
  std::function<std::vector<std::string_view>(std::string_view)> headers;
};

// The WebSocket handshake's demands on the request, and the same-origin
// check: no "Origin", or the host of the first "Origin" URL equal to "Host"
// (ASCII case ignored).
bool CanUpgrade(const UpgradeRequest& req);
bool SameOrigin(std::string_view origin, std::string_view host);

}  // namespace kelvara::hotreload

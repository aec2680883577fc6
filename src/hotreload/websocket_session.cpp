#include "hotreload/websocket_session.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <string>

namespace kelvara::hotreload {
namespace {

// Messages waiting for one WebSocket; only distinct texts wait, so the two
// real messages never come near it.
constexpr size_t kMaxQueued = 256;

// connection's own event loop; a message already waiting is not queued again.
class WsSession final : public Connection, public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(tcp::socket&& socket, Channel& channel) : ws_(std::move(socket)), channel_(channel) {}

  void Accept(Request req) {
    ws_.read_message_max(1024);
    ws_.write_buffer_bytes(1024);
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.erase(http::field::server); }));
    auto self = shared_from_this();
    auto held = std::make_shared<Request>(std::move(req));
    ws_.async_accept(*held, [self, held](beast::error_code ec) { self->OnAccept(ec); });
  }

  void Send(std::string_view message) override {
    net::post(ws_.get_executor(),
              [self = shared_from_this(), msg = std::string(message)]() mutable {
                self->Queue(std::move(msg));
              });
  }

 private:
  void OnAccept(beast::error_code ec) {
    if (ec) return;
    ws_.text(true);
    channel_.Add(shared_from_this());
    Read();
  }

  // The client sends nothing, but reading answers pings and closes and
  // notices a page that went away before the next broadcast does.
  void Read() {
    ws_.async_read(in_, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) {
        self->Drop();
        return;
      }
      self->in_.consume(self->in_.size());
      self->Read();
    });
  }

  void Queue(std::string msg) {
    if (dropped_) return;
    size_t waiting = writing_ ? 1 : 0;
    if (std::find(out_.begin() + waiting, out_.end(), msg) != out_.end()) return;
    // A peer this far behind has stopped reading altogether.
    if (out_.size() >= kMaxQueued) return Drop();
    out_.push_back(std::move(msg));
    if (!writing_) Write();
  }

  void Write() {
    writing_ = true;
    ws_.async_write(net::buffer(out_.front()),
                    [self = shared_from_this()](beast::error_code ec, size_t) {
                      self->writing_ = false;
                      if (ec) {
                        self->Drop();
                        return;
                      }
                      self->out_.pop_front();
                      if (!self->out_.empty()) self->Write();
                    });
  }

  void Drop() {
    if (dropped_) return;
    dropped_ = true;
    // A write in flight still reads its message; it ends once the socket is
    // closed.
    out_.erase(out_.begin() + (writing_ ? 1 : 0), out_.end());
    channel_.Remove(this);
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  websocket::stream<beast::tcp_stream> ws_;
  Channel& channel_;
  beast::flat_buffer in_;
  std::deque<std::string> out_;
  bool writing_ = false;
  bool dropped_ = false;
};

}  // namespace

void StartWebSocket(tcp::socket&& socket, Request req, Channel& channel) {
  std::make_shared<WsSession>(std::move(socket), channel)->Accept(std::move(req));
}

}  // namespace kelvara::hotreload

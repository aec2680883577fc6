// A small blocking HTTP and WebSocket client on Beast for tests against the
// development server on loopback. Every read is bounded by a socket timeout.
#pragma once

#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kelvara::hotreload::testing {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

using Headers = std::vector<std::pair<std::string, std::string>>;

// A loopback port free at the time of asking.
inline unsigned short FreePort() {
  net::io_context ioc;
  tcp::acceptor a(ioc, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
  return a.local_endpoint().port();
}

inline void BoundSocket(tcp::socket& s, int seconds = 5) {
  timeval tv{seconds, 0};
  setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(s.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

struct Response {
  int status = 0;
  http::response<http::string_body> raw;
  std::string body;
  bool chunked = false;
  std::string Header(const std::string& name) const {
    auto it = raw.find(name);
    return it == raw.end() ? std::string() : std::string(it->value());
  }
  bool Has(const std::string& name) const { return raw.find(name) != raw.end(); }
};

// One keep-alive connection.
class HttpClient {
 public:
  explicit HttpClient(unsigned short port) : socket_(ioc_) {
    socket_.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    BoundSocket(socket_);
  }

  // Empty status (0) when the server hung up or timed out.
  Response Request(const std::string& target, const Headers& headers = {},
                   http::verb method = http::verb::get) {
    http::request<http::string_body> req{method, target, 11};
    req.set(http::field::host, "127.0.0.1");
    for (const auto& [n, v] : headers) req.set(n, v);
    Response res;
    beast::error_code ec;
    http::write(socket_, req, ec);
    if (ec) return res;
    http::response_parser<http::string_body> parser;
    parser.body_limit(64 * 1024 * 1024);
    parser.skip(method == http::verb::head);
    http::read(socket_, buffer_, parser, ec);
    if (ec) return res;
    res.raw = parser.release();
    res.status = res.raw.result_int();
    res.body = res.raw.body();
    res.chunked = res.raw.chunked();
    return res;
  }
  Response Get(const std::string& target, const Headers& headers = {}) {
    return Request(target, headers);
  }

 private:
  net::io_context ioc_;
  tcp::socket socket_;
  beast::flat_buffer buffer_;
};

// Sends raw bytes and returns what comes back until the server closes the
// connection, the timeout passes, or `enough` bytes arrived.
inline std::string RawExchange(unsigned short port, const std::string& bytes, bool shutdownSend,
                               size_t enough = 1 << 20) {
  net::io_context ioc;
  tcp::socket s(ioc);
  s.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  BoundSocket(s, 3);
  beast::error_code ec;
  net::write(s, net::buffer(bytes), ec);
  if (shutdownSend) s.shutdown(tcp::socket::shutdown_send, ec);
  std::string got;
  char buf[4096];
  while (got.size() < enough) {
    size_t n = s.read_some(net::buffer(buf), ec);
    if (ec) break;
    got.append(buf, n);
  }
  return got;
}

class WsClient {
 public:
  explicit WsClient(unsigned short port) : ws_(ioc_), port_(port) {}

  beast::error_code Connect(const Headers& headers = {}) {
    beast::error_code ec;
    ws_.next_layer().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port_), ec);
    if (ec) return ec;
    BoundSocket(ws_.next_layer());
    ws_.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
      for (const auto& [n, v] : headers) req.set(n, v);
    }));
    ws_.handshake("127.0.0.1:" + std::to_string(port_), "/.kelvara.hotreload", ec);
    return ec;
  }
  // The next text message; empty on timeout or close.
  std::optional<std::string> Read() {
    beast::flat_buffer buf;
    beast::error_code ec;
    ws_.read(buf, ec);
    if (ec) return std::nullopt;
    return beast::buffers_to_string(buf.data());
  }
  void Close() {
    beast::error_code ec;
    ws_.close(websocket::close_code::going_away, ec);
  }
  // Drops the TCP connection without a closing handshake.
  void Abort() {
    beast::error_code ec;
    ws_.next_layer().close(ec);
  }
  tcp::socket& socket() { return ws_.next_layer(); }

 private:
  net::io_context ioc_;
  websocket::stream<tcp::socket> ws_;
  unsigned short port_;
};

}  // namespace kelvara::hotreload::testing

#include "hotreload/server.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <charconv>
#include <chrono>
#include <deque>
#include <thread>

#include "hotreload/assets.h"
#include "hotreload/file_service.h"
#include "hotreload/http_text.h"
#include "hotreload/injector.h"
#include "hotreload/watch.h"
#include "lib/utils.h"

namespace kelvara::hotreload {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using Request = http::request<http::string_body>;

constexpr std::string_view kSocketPath = "/.kelvara.hotreload";
constexpr std::string_view kScriptPath = "/.kelvara.hotreload.js";
constexpr auto kBroadcastSettle = std::chrono::milliseconds(16);
// Messages waiting for one WebSocket; only distinct texts wait, so the two
// real messages never come near it.
constexpr size_t kMaxQueued = 256;

std::string_view View(beast::string_view s) { return {s.data(), s.size()}; }

// A span of an open file as a response body, read in pieces as it is sent.
struct FileSpanBody {
  struct value_type {
    std::shared_ptr<OpenFile> file;
    uint64_t offset = 0;
    uint64_t length = 0;
  };
  static uint64_t size(const value_type& v) { return v.length; }

  class writer {
   public:
    using const_buffers_type = net::const_buffer;
    template <bool isRequest, class Fields>
    writer(http::header<isRequest, Fields>&, const value_type& body) : body_(body) {}
    void init(beast::error_code& ec) {
      pos_ = body_.offset;
      remain_ = body_.length;
      buf_.resize(std::min<uint64_t>(remain_, 64 * 1024));
      ec = {};
    }
    boost::optional<std::pair<const_buffers_type, bool>> get(beast::error_code& ec) {
      ec = {};
      if (remain_ == 0) return boost::none;
      size_t want = std::min<uint64_t>(remain_, buf_.size());
      ssize_t n;
      do {
        n = pread(body_.file->fd(), buf_.data(), want, off_t(pos_));
      } while (n < 0 && errno == EINTR);
      if (n <= 0) {
        // The file shrank while it was sent; the length promised can't be kept.
        ec = n < 0 ? beast::error_code(errno, beast::system_category())
                   : beast::error_code(http::error::partial_message);
        return boost::none;
      }
      pos_ += uint64_t(n);
      remain_ -= uint64_t(n);
      return {{net::const_buffer(buf_.data(), size_t(n)), remain_ > 0}};
    }

   private:
    const value_type& body_;
    uint64_t pos_ = 0;
    uint64_t remain_ = 0;
    std::vector<char> buf_;
  };
};

const std::string& ServedScript() {
  static const std::string script = std::string(kMorphdomScript) + std::string(kClientScript);
  return script;
}

// One open WebSocket. Messages are queued and written one at a time on the
// connection's own strand; a message already waiting is not queued again.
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

struct Routes {
  std::string dir;
  bool hotreload;
  Channel& channel;
};

std::vector<std::string_view> HeaderValues(const Request& req, std::string_view name) {
  std::vector<std::string_view> values;
  auto range = req.equal_range(beast::string_view(name.data(), name.size()));
  for (auto it = range.first; it != range.second; ++it) values.push_back(View(it->value()));
  return values;
}

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket&& socket, const Routes& routes)
      : stream_(std::move(socket)), routes_(routes) {}

  void Start() {
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->Read(); });
  }

 private:
  void Read() {
    parser_.emplace();
    parser_->header_limit(16 * 1024);
    parser_->body_limit(1024 * 1024);
    http::async_read(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, size_t) { self->OnRead(ec); });
  }

  void OnRead(beast::error_code ec) {
    if (ec == http::error::end_of_stream) return Close();
    if (ec) {
      if (ec.category() != http::make_error_code(http::error::bad_target).category()) return;
      if (ec == http::error::partial_message) return;
      // Answer a malformed request and hang up.
      Reply r = TextReply(ec == http::error::header_limit ? 431
                          : ec == http::error::body_limit ? 413
                                                          : 400,
                          ec == http::error::header_limit ? "431 Request Header Fields Too Large"
                          : ec == http::error::body_limit ? "413 Request Entity Too Large"
                                                          : "400 Bad Request");
      return Send(std::move(r), false, 11, false);
    }
    Request req = parser_->release();
    const bool head = req.method() == http::verb::head;
    Reply reply = Route(req);
    if (reply.status == 101) return;  // the WebSocket owns the connection now
    Send(std::move(reply), head, req.version(), req.keep_alive());
  }

  Reply Route(Request& req) {
    std::string_view target = View(req.target());
    std::string_view rawPath = target.substr(0, target.find('?'));
    std::string_view query;
    if (rawPath.size() < target.size()) query = target.substr(rawPath.size() + 1);
    auto path = PercentDecode(rawPath);
    if (!path || path->empty() || (*path)[0] != '/' || path->find('\0') != std::string::npos) {
      return TextReply(400, "400 Bad Request");
    }
    std::string clean = CleanUrlPath(*path);
    if (clean != *path) {
      std::string location = EscapePath(clean);
      if (!query.empty()) location += "?" + std::string(query);
      return Redirect(std::move(location));
    }
    if (*path == kSocketPath) return Upgrade(req);
    if (*path == kScriptPath) {
      Reply r;
      r.Set("Content-Type", "application/javascript");
      r.Set("Cache-Control", "no-store");
      r.body = ServedScript();
      return r;
    }
    Reply r =
        ServeFile(routes_.dir,
                  FileRequest{.method = View(req.method_string()),
                              .path = *path,
                              .query = query,
                              .header =
                                  [&req](std::string_view name) {
                                    return View(req[beast::string_view(name.data(), name.size())]);
                                  }},
                  FileServiceOptions{.wholeHtml = routes_.hotreload});
    r.headers.insert(r.headers.begin(), {"Cache-Control", "no-store"});
    if (routes_.hotreload) Injector::Apply(r);
    return r;
  }

  Reply Upgrade(Request& req) {
    UpgradeRequest up{.method = View(req.method_string()),
                      .version = req.version(),
                      .headers = [&req](std::string_view name) { return HeaderValues(req, name); }};
    if (!CanUpgrade(up)) return TextReply(500, "Can't upgrade.");
    auto ws = std::make_shared<WsSession>(stream_.release_socket(), routes_.channel);
    ws->Accept(std::move(req));
    Reply r;
    r.status = 101;
    return r;
  }

  template <class Body>
  void Fill(http::response<Body>& res, const Reply& r, unsigned version, bool keepAlive) {
    res.version(version);
    res.result(r.status);
    for (const auto& [name, value] : r.headers) res.insert(name, value);
    res.set(http::field::date, HttpDate(std::time(nullptr)));
    res.keep_alive(keepAlive);
  }

  void Send(Reply r, bool head, unsigned version, bool keepAlive) {
    const bool bodyless = head || r.status == 304 || r.status == 204;
    // HTTP/1.0 has no chunks: a body whose length was dropped is sent with
    // its length again.
    const bool withLength = r.contentLength || version < 11;
    if (bodyless) {
      http::response<http::empty_body> res;
      Fill(res, r, version, keepAlive);
      if (head && withLength && r.status != 304) res.content_length(r.BodySize());
      return Write(std::move(res));
    }
    if (r.file) {
      http::response<FileSpanBody> res;
      Fill(res, r, version, keepAlive);
      res.body() = {std::move(r.file), r.offset, r.length};
      if (withLength)
        res.content_length(res.body().length);
      else
        res.chunked(true);
      return Write(std::move(res));
    }
    http::response<http::string_body> res;
    Fill(res, r, version, keepAlive);
    res.body() = std::move(r.body);
    if (withLength)
      res.content_length(res.body().size());
    else
      res.chunked(true);
    Write(std::move(res));
  }

  template <class Body>
  void Write(http::response<Body>&& res) {
    auto sp = std::make_shared<http::response<Body>>(std::move(res));
    http::async_write(stream_, *sp, [self = shared_from_this(), sp](beast::error_code ec, size_t) {
      if (ec) return;
      if (!sp->keep_alive()) return self->Close();
      self->Read();
    });
  }

  void Close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  }

  beast::tcp_stream stream_;
  const Routes& routes_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
};

bool TransientAcceptError(const beast::error_code& ec) {
  return ec == net::error::no_descriptors || ec == net::error::no_buffer_space ||
         ec == net::error::no_memory || ec == net::error::connection_aborted ||
         ec.value() == ENFILE || ec == net::error::interrupted;
}

using WorkGuard = net::executor_work_guard<net::io_context::executor_type>;

int ThreadCount(const ServerOptions& options) {
  if (options.threads > 0) return options.threads;
  return std::clamp(int(std::thread::hardware_concurrency()), 4, 16);
}

// One event loop per request thread: a connection lives on one loop, so its
// handlers never contend with other threads'.
std::vector<std::unique_ptr<net::io_context>> MakeLoops(int n) {
  std::vector<std::unique_ptr<net::io_context>> loops;
  for (int i = 0; i < n; ++i) loops.push_back(std::make_unique<net::io_context>(1));
  return loops;
}

}  // namespace

struct Server::Impl {
  std::vector<std::unique_ptr<net::io_context>> loops;  // destroyed last
  Channel channel;
  ServerOptions options;
  Routes routes;
  std::unique_ptr<FileWatcher> watcher;
  std::thread broadcaster;
  tcp::acceptor acceptor{*loops[0]};
  net::steady_timer retry{*loops[0]};
  size_t nextLoop = 0;
  Error failure;

  Impl(const std::string& dir, ServerOptions opts, std::unique_ptr<FileWatcher> w)
      : loops(MakeLoops(ThreadCount(opts))),
        options(std::move(opts)),
        routes{dir, options.hotreload, channel},
        watcher(std::move(w)) {
    broadcaster = std::thread([this] { Broadcast(); });
  }

  ~Impl() {
    Stop();
    watcher->Changes().Close();
    broadcaster.join();
    channel.Clear();
  }

  void Stop() {
    for (auto& loop : loops) loop->stop();
  }

  // Gathers the changes of one rebuild and tells every page.
  void Broadcast() {
    ChangeQueue& changes = watcher->Changes();
    while (auto first = changes.Take()) {
      std::vector<std::string> batch{std::move(*first)};
      std::this_thread::sleep_for(kBroadcastSettle);
      while (auto next = changes.TryTake()) batch.push_back(std::move(*next));
      for (std::string_view msg : MessagesFor(batch)) channel.Broadcast(msg);
    }
  }

  Result<unsigned short> Listen() {
    const std::string where = "listen tcp " + options.host + ":" + options.port;
    unsigned short port = 0;
    auto [end, perr] =
        std::from_chars(options.port.data(), options.port.data() + options.port.size(), port);
    if (perr != std::errc() || end != options.port.data() + options.port.size()) {
      return Error(where + ": unknown port");
    }
    std::vector<tcp::endpoint> endpoints;
    if (options.host.empty()) {
      // Every interface: IPv6 and IPv4 on one socket, or IPv4 alone on a
      // system without IPv6.
      endpoints = {tcp::endpoint(tcp::v6(), port), tcp::endpoint(tcp::v4(), port)};
    } else {
      beast::error_code ec;
      auto address = net::ip::make_address(options.host, ec);
      if (ec) return Error(where + ": " + ec.message());
      endpoints = {tcp::endpoint(address, port)};
    }
    beast::error_code ec;
    for (const tcp::endpoint& endpoint : endpoints) {
      ec = Bind(endpoint);
      if (!ec) break;
      if (ec != net::error::address_family_not_supported &&
          ec != boost::system::errc::address_not_available) {
        break;
      }
    }
    if (ec) return Error(where + ": " + ec.message());
    return acceptor.local_endpoint().port();
  }

  beast::error_code Bind(const tcp::endpoint& endpoint) {
    beast::error_code ec;
    acceptor.open(endpoint.protocol(), ec);
    if (!ec && endpoint.protocol() == tcp::v6() && endpoint.address().is_unspecified()) {
      acceptor.set_option(net::ip::v6_only(false), ec);
    }
    // A restarted server binds the port at once, past connections of the
    // last one still in TIME_WAIT.
    if (!ec) acceptor.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec) {
      beast::error_code ignored;
      acceptor.close(ignored);
    }
    return ec;
  }

  void Accept() {
    net::io_context& loop = *loops[nextLoop++ % loops.size()];
    acceptor.async_accept(loop, [this](beast::error_code ec, tcp::socket socket) {
      if (!ec) {
        // Answers go out as they are written, header and body alike.
        beast::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        std::make_shared<HttpSession>(std::move(socket), routes)->Start();
        return Accept();
      }
      if (TransientAcceptError(ec)) {
        retry.expires_after(std::chrono::milliseconds(50));
        retry.async_wait([this](beast::error_code) { Accept(); });
        return;
      }
      failure = Error("accept: " + ec.message());
      Stop();
    });
  }

  Error Serve() {
    if (!acceptor.is_open()) return Error("the server is not listening");
    Accept();
    std::vector<WorkGuard> guards;
    std::vector<std::thread> pool;
    for (size_t i = 1; i < loops.size(); ++i) {
      guards.push_back(net::make_work_guard(*loops[i]));
      pool.emplace_back([this, i] { loops[i]->run(); });
    }
    loops[0]->run();
    Stop();
    for (auto& t : pool) t.join();
    if (failure) return failure;
    return Error("server stopped");
  }
};

Result<std::unique_ptr<Server>> Server::New(const std::string& dir, ServerOptions options) {
  auto watcher = fileWatcher({dir}, {});
  if (!watcher) return watcher.error();
  auto impl = std::make_unique<Impl>(dir, std::move(options), std::move(*watcher));
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Server::~Server() = default;
Result<unsigned short> Server::Listen() { return impl_->Listen(); }
Error Server::Serve() { return impl_->Serve(); }
Error Server::Run() {
  auto port = Listen();
  if (!port) return port.error();
  return Serve();
}
void Server::Stop() { impl_->Stop(); }
Channel& Server::channel() { return impl_->channel; }

}  // namespace kelvara::hotreload

/*
 * Runs one HTTP connection as a chain of asynchronous steps: Read waits for the first bytes,
 * ReadRequest parses the rest, OnRead has Route build a Reply, and Send frames it for Write, which
 * leads back to Read or to Close. The pending handlers hold the session by shared_ptr, so it goes
 * away when a step returns without starting another. Handlers run on the stream's executor; Start
 * and CloseIdle, called from elsewhere, get there through dispatch and post. A WebSocket upgrade
 * takes the socket out of the stream and ends the chain.
 */
#include "hotreload/http_session.h"

#include <ctime>
#include <memory>
#include <optional>

#include "hotreload/assets.h"
#include "hotreload/file_service.h"
#include "hotreload/file_span_body.h"
#include "hotreload/http_text.h"
#include "hotreload/injector.h"
#include "hotreload/websocket_session.h"

namespace kelvara::hotreload {
namespace {

constexpr std::string_view kSocketPath = "/.kelvara.hotreload";
constexpr std::string_view kScriptPath = "/.kelvara.hotreload.js";

const std::string& ServedScript() {
  static const std::string script = std::string(kMorphdomScript) + std::string(kClientScript);
  return script;
}

// A header may come on several lines, each giving one value here; the views point into `req` and
// last no longer than it does.
std::vector<std::string_view> HeaderValues(const Request& req, std::string_view name) {
  std::vector<std::string_view> values;
  auto range = req.equal_range(beast::string_view(name.data(), name.size()));
  for (auto it = range.first; it != range.second; ++it) values.push_back(View(it->value()));
  return values;
}

class HttpSession : public IdleConnection, public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket&& socket, const Routes& routes)
      : stream_(std::move(socket)), routes_(routes) {}
  // A loop destroyed with a read still pending drops the handler without running it, so the ticket
  // is given back here; the idle set must outlive the session.
  ~HttpSession() override { LeaveIdle(); }

  void Start() {
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->Read(); });
  }

  // The test runs on the session's executor, so a connection whose first bytes were handled before
  // it has idle_ at 0 and is left alone. Closing the socket fails the pending read, whose handler
  // then returns and lets go of the session.
  void CloseIdle() override {
    net::post(stream_.get_executor(), [self = shared_from_this()] {
      if (!self->idle_) return;
      beast::error_code ignored;
      self->stream_.socket().close(ignored);
    });
  }

 private:
  // Waits for the first bytes of the next request, within the idle time;
  // the connection may be closed meanwhile to free its descriptor.
  void Read() {
    // A parser serves a single message, so each request gets a new one, with its limits set again.
    parser_.emplace();
    parser_->header_limit(16 * 1024);
    parser_->body_limit(1024 * 1024);
    // A client may send its next request before it has the last answer; those bytes are in the
    // buffer already, and waiting for more could stall.
    if (buffer_.size() > 0) return ReadRequest();
    idle_ = routes_.idle.Enter(weak_from_this());
    stream_.expires_after(routes_.idleTimeout);
    stream_.async_read_some(buffer_.prepare(4096),
                            [self = shared_from_this()](beast::error_code ec, size_t n) {
                              // Comes before the error test so that the ticket also goes on a
                              // timeout or a close.
                              self->LeaveIdle();
                              if (ec) return;  // timed out, closed or gone
                              self->buffer_.commit(n);
                              self->ReadRequest();
                            });
  }

  void LeaveIdle() {
    // Tickets start at 1, so 0 means not waiting, and a second call does nothing.
    if (idle_ == 0) return;
    routes_.idle.Leave(idle_);
    idle_ = 0;
  }

  // The rest of the request, within the request time.
  void ReadRequest() {
    // One deadline covers header and body together; bytes that trickle in do not extend it.
    stream_.expires_after(routes_.requestTimeout);
    http::async_read(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, size_t) { self->OnRead(ec); });
  }

  void OnRead(beast::error_code ec) {
    if (ec == http::error::end_of_stream) return Close();
    if (ec) {
      // Only errors of the parser's own category are answered, and bad_target serves just to name
      // that category. A timeout or socket error ends the session silently, as does a peer that
      // hangs up in mid-request.
      if (ec.category() != http::make_error_code(http::error::bad_target).category()) return;
      if (ec == http::error::partial_message) return;
      // Answer a malformed request and hang up.
      Reply r = TextReply(ec == http::error::header_limit ? 431
                          : ec == http::error::body_limit ? 413
                                                          : 400,
                          ec == http::error::header_limit ? "431 Request Header Fields Too Large"
                          : ec == http::error::body_limit ? "413 Request Entity Too Large"
                                                          : "400 Bad Request");
      // The request may have failed before its version was read, so the answer goes out as
      // HTTP/1.1; the connection is not reused, since where a next request would begin is unknown.
      return Send(std::move(r), false, 11, false);
    }
    // Answers take as long as the client takes to read them.
    stream_.expires_never();
    // `req` has to live until Route returns, because the path, query and header values used there
    // are views into it.
    Request req = parser_->release();
    const bool head = req.method() == http::verb::head;
    Reply reply = Route(req);
    if (reply.status == 101) return;  // the WebSocket owns the connection now
    Send(std::move(reply), head, req.version(), req.keep_alive());
  }

  Reply Route(Request& req) {
    // Before any route, the WebSocket's included: a request for a name that
    // is not this machine's comes from a page that rebound its name here.
    std::string_view host = View(req[http::field::host]);
    if (!HostAllowed(host, routes_.hosts)) return TextReply(403, HostRefusal(host));
    std::string_view target = View(req.target());
    std::string_view rawPath = target.substr(0, target.find('?'));
    std::string_view query;
    // The path is shorter only when a '?' was found: "/a?x=1" gives the path "/a" and the query
    // "x=1".
    if (rawPath.size() < target.size()) query = target.substr(rawPath.size() + 1);
    auto path = PercentDecode(rawPath);
    if (!path || path->empty() || (*path)[0] != '/' || path->find('\0') != std::string::npos) {
      return TextReply(400, "400 Bad Request");
    }
    std::string clean = CleanUrlPath(*path);
    if (clean != *path) {
      // The cleaned path is decoded text and must be escaped again: a "%0A" in the request would
      // otherwise put a bare line feed into the header. The query was never decoded and goes back
      // as it came.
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
                  FileServiceOptions{.wholeHtml = routes_.hotreload, .trees = routes_.trees});
    r.headers.insert(r.headers.begin(), {"Cache-Control", "no-store"});
    if (routes_.hotreload) Injector::Apply(r);
    return r;
  }

  Reply Upgrade(Request& req) {
    UpgradeRequest up{.method = View(req.method_string()),
                      .version = req.version(),
                      .headers = [&req](std::string_view name) { return HeaderValues(req, name); }};
    if (!CanUpgrade(up)) return TextReply(500, "Can't upgrade.");
    // `up` refers to `req` and must not be used after this move. The 101 reply below is not sent;
    // it tells OnRead that the stream no longer has its socket.
    StartWebSocket(stream_.release_socket(), std::move(req), routes_.channel);
    Reply r;
    r.status = 101;
    return r;
  }

  template <class Body>
  void Fill(http::response<Body>& res, const Reply& r, unsigned version, bool keepAlive) {
    // The version is set before keep_alive, which chooses the "Connection" field by it: HTTP/1.1
    // has to say "close" to end, HTTP/1.0 "keep-alive" to go on.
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
      // A HEAD answer states the length its body would have had, without sending the body.
      if (head && withLength && r.status != 304) res.content_length(r.BodySize());
      return Write(std::move(res));
    }
    if (r.file) {
      http::response<FileSpanBody> res;
      Fill(res, r, version, keepAlive);
      res.body() = {std::move(r.file), std::move(r.spans)};
      if (withLength)
        res.content_length(FileSpanBody::size(res.body()));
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
    // The write refers to the message until it completes, so the handler keeps it alive through
    // `sp`.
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
  // Held by reference: the routes must outlive every session.
  const Routes& routes_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  uint64_t idle_ = 0;  // the ticket in the idle set while waiting
};

}  // namespace

void StartHttpSession(tcp::socket&& socket, const Routes& routes) {
  std::make_shared<HttpSession>(std::move(socket), routes)->Start();
}

}  // namespace kelvara::hotreload

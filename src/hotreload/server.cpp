#include "hotreload/server.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <thread>
#include <vector>

#include "hotreload/beast_types.h"
#include "hotreload/http_session.h"
#include "hotreload/watch.h"

namespace kelvara::hotreload {
namespace {

constexpr auto kBroadcastSettle = std::chrono::milliseconds(16);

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
        StartHttpSession(std::move(socket), routes);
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

#include "hotreload/server.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "base/utils.h"
#include "hotreload/beast_types.h"
#include "hotreload/file_service.h"
#include "hotreload/http_session.h"
#include "hotreload/watch.h"

namespace kelvara::hotreload {
namespace {

constexpr auto kBroadcastSettle = std::chrono::milliseconds(16);
// How long the end of a rebuild waits for its marker to come through the
// output watcher before the changes go out anyway (an output directory that
// is gone, or not watched).
constexpr auto kSyncWait = std::chrono::milliseconds(250);

bool TransientAcceptError(const beast::error_code& ec) {
  return ec == net::error::no_descriptors || ec == net::error::no_buffer_space ||
         ec == net::error::no_memory || ec == net::error::connection_aborted ||
         ec.value() == ENFILE || ec == net::error::interrupted;
}

// Idle connections closed at once when descriptors run out.
constexpr size_t kEvictedAtOnce = 16;

// A server holds a descriptor per connection: as many as the system lets
// this process have, not the customary soft limit of 1,024.
void RaiseOpenFileLimit() {
  rlimit lim;
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur >= lim.rlim_max) return;
  lim.rlim_cur = lim.rlim_max;
  setrlimit(RLIMIT_NOFILE, &lim);
}

std::string Shown(const net::ip::address& a) {
  return a.is_v6() ? "[" + a.to_string() + "]" : a.to_string();
}

std::string OwnHostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

// Where to listen: loopback, IPv4 and IPv6, then the addresses asked for;
// `required` is false for a loopback address the system may lack. A
// wildcard address covers loopback of its family (and "::" IPv4 too).
Result<std::vector<std::pair<net::ip::address, bool>>> ListenAddresses(
    const std::vector<std::string>& binds) {
  std::vector<net::ip::address> asked;
  for (const std::string& text : binds) {
    std::string bare = text.size() > 2 && text.front() == '[' && text.back() == ']'
                           ? text.substr(1, text.size() - 2)
                           : text;
    beast::error_code ec;
    auto address = net::ip::make_address(bare, ec);
    if (ec) return Error("--bind " + text + ": not an IP address");
    if (std::find(asked.begin(), asked.end(), address) == asked.end()) asked.push_back(address);
  }
  auto has = [&](auto pred) { return std::any_of(asked.begin(), asked.end(), pred); };
  const bool anyV6 = has([](const auto& a) { return a.is_v6() && a.is_unspecified(); });
  const bool anyV4 = anyV6 || has([](const auto& a) { return a.is_v4() && a.is_unspecified(); });
  std::vector<std::pair<net::ip::address, bool>> out;
  const auto v4 = net::ip::address(net::ip::address_v4::loopback());
  const auto v6 = net::ip::address(net::ip::address_v6::loopback());
  if (!anyV4 && std::find(asked.begin(), asked.end(), v4) == asked.end()) out.push_back({v4, true});
  if (!anyV6 && std::find(asked.begin(), asked.end(), v6) == asked.end()) {
    out.push_back({v6, false});
  }
  for (const auto& a : asked) {
    // A wildcard has it already.
    if (a.is_v4() && (anyV6 || (anyV4 && !a.is_unspecified()))) continue;
    if (a.is_v6() && anyV6 && !a.is_unspecified()) continue;
    out.push_back({a, true});
  }
  return out;
}

// The directories a served file may resolve into: the output directory and
// the project around it.
std::vector<std::string> ServedTrees(const std::string& dir, const std::string& project) {
  std::vector<std::string> trees{ResolvedDir(project.empty() ? dir : project)};
  std::string out = ResolvedDir(dir);
  if (out != trees[0]) trees.push_back(out);
  return trees;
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

// One listening socket and its accept loop.
struct Listener {
  tcp::acceptor acceptor;
  net::steady_timer retry;
  explicit Listener(net::io_context& loop) : acceptor(loop), retry(loop) {}
};

struct Server::Impl {
  std::vector<std::unique_ptr<net::io_context>> loops;  // destroyed last
  Channel channel;
  IdleSet idle;
  ServerOptions options;
  Routes routes;
  std::unique_ptr<FileWatcher> watcher;
  std::thread broadcaster;
  std::vector<std::unique_ptr<Listener>> listeners;
  size_t nextLoop = 0;
  Error failure;

  Impl(const std::string& dir, ServerOptions opts, std::unique_ptr<FileWatcher> w)
      : loops(MakeLoops(ThreadCount(opts))),
        options(std::move(opts)),
        routes{.dir = dir,
               .hotreload = options.hotreload,
               .channel = channel,
               .idle = idle,
               .hosts = {.allowed = options.allowHosts, .ownName = {}},
               .trees = ServedTrees(dir, options.project),
               .idleTimeout = options.idleTimeout,
               .requestTimeout = options.requestTimeout},
        watcher(std::move(w)) {
    if (options.gate) {
      options.gate->OnEnd([this](uint64_t ended) { Ended(ended); });
    }
    // What the pages were told before any rebuild, taken here so that a
    // rebuild ending before the task runs is not mistaken for it.
    BuildGate::State seeded;
    if (options.gate) seeded = options.gate->Snapshot();
    broadcaster =
        std::thread([this, seeded = std::move(seeded)]() mutable { Broadcast(std::move(seeded)); });
  }

  ~Impl() {
    if (options.gate) options.gate->OnEnd(nullptr);
    Stop();
    watcher->Changes().Close();
    broadcaster.join();
    channel.Clear();
    // Sessions still held by the loops leave the idle set as they go, so
    // the loops go while the rest of the server is there.
    listeners.clear();
    loops.clear();
  }

  void Stop() {
    for (auto& loop : loops) loop->stop();
  }

  // On the rebuild task, as a rebuild ends: a marker made and removed in the
  // output directory comes through the watcher after every change the build
  // made, so its arrival means they have all been gathered.
  void Ended(uint64_t ended) {
    std::string marker = routes.dir + "/" + std::string(kSyncPrefix) + std::to_string(ended);
    // Never through a link someone left at that name.
    int fd = open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      close(fd);
      unlink(marker.c_str());
    }
    // Wakes the broadcaster even when the marker could not be made.
    watcher->Changes().Put(std::string(kSyncPrefix) + std::to_string(ended));
  }

  // Gathers the changes of one rebuild and tells every page: once the rebuild
  // has ended (a barrier) when a gate announces rebuilds, else after the
  // changes settle.
  void Broadcast(BuildGate::State seeded) {
    using Clock = std::chrono::steady_clock;
    ChangeQueue& changes = watcher->Changes();
    std::vector<std::string> batch;
    auto firstAt = Clock::now();
    // Rebuilds that ended before the server was there told nobody.
    uint64_t told = seeded.ended;   // the last rebuild whose changes went out
    uint64_t ended = seeded.ended;  // the last rebuild whose end was announced
    uint64_t markerSeen = 0;        // the last marker that came through the watcher
    auto waitUntil = firstAt;
    std::vector<std::string> lastErrors = std::move(seeded.last.errors);
    if (!lastErrors.empty()) channel.SetGreeting(ErrorsMessage(lastErrors));
    bool held = false;  // the changes of a failed build, kept for a good one
    for (;;) {
      auto now = Clock::now();
      auto wait = std::chrono::milliseconds(1000);
      if (ended > told) {
        wait = std::chrono::duration_cast<std::chrono::milliseconds>(waitUntil - now);
      } else if (!batch.empty() && !held) {
        wait =
            std::chrono::duration_cast<std::chrono::milliseconds>(firstAt + kBroadcastSettle - now);
      }
      bool timedOut = false;
      auto path = changes.TakeFor(std::max(wait, std::chrono::milliseconds(0)), timedOut);
      if (!path && !timedOut) return;  // closed
      now = Clock::now();
      if (path) {
        if (auto n = SyncNumber(*path)) {
          if (path->find('/') != std::string::npos) {
            markerSeen = std::max(markerSeen, *n);
          } else if (*n > ended) {
            ended = *n;
            waitUntil = now + kSyncWait;
          }
          if (ended > told && markerSeen >= ended) waitUntil = now;
        } else {
          if (batch.empty()) firstAt = now;
          batch.push_back(std::move(*path));
        }
      }
      BuildGate::State state = options.gate ? options.gate->Snapshot() : BuildGate::State{};
      // Never in the middle of a build's writes, nor before its end is in.
      if (state.building || state.ended > ended) continue;
      if (ended > told) {
        if (now < waitUntil) continue;
        told = ended;
        const std::vector<std::string>& errors = state.last.errors;
        if (errors != lastErrors) {
          std::string msg = ErrorsMessage(errors);
          channel.SetGreeting(errors.empty() ? std::string() : msg);
          channel.Broadcast(msg);
        }
        // A build that brought new errors leaves the pages as they are under
        // the overlay; what it wrote goes out with the next build that brings
        // none. Errors that stay from build to build hold nothing back.
        held = std::any_of(errors.begin(), errors.end(), [&](const std::string& e) {
          return std::find(lastErrors.begin(), lastErrors.end(), e) == lastErrors.end();
        });
        lastErrors = errors;
        if (held) continue;
      } else if (batch.empty() || held || now < firstAt + kBroadcastSettle) {
        continue;
      }
      if (batch.empty()) continue;
      for (std::string_view msg : MessagesFor(batch)) channel.Broadcast(msg);
      batch.clear();
    }
  }

  // The number of a rebuild's marker (its path through the watcher, or the
  // name put into the queue directly).
  static std::optional<uint64_t> SyncNumber(std::string_view path) {
    std::string_view name = path.substr(path.rfind('/') + 1);
    if (!HasPrefix(name, kSyncPrefix)) return std::nullopt;
    name.remove_prefix(kSyncPrefix.size());
    uint64_t n = 0;
    auto [end, err] = std::from_chars(name.data(), name.data() + name.size(), n);
    if (err != std::errc() || end != name.data() + name.size()) return std::nullopt;
    return n;
  }

  Result<unsigned short> Listen() {
    const std::string where = "listen tcp :" + options.port;
    unsigned short port = 0;
    auto [end, perr] =
        std::from_chars(options.port.data(), options.port.data() + options.port.size(), port);
    if (perr != std::errc() || end != options.port.data() + options.port.size()) {
      return Error(where + ": unknown port");
    }
    auto addresses = ListenAddresses(options.binds);
    if (!addresses) return Error(where + ": " + addresses.error().message());
    bool beyondLoopback = false;
    for (const auto& [address, required] : *addresses) {
      // Every listener shares the port the first one got.
      unsigned short at = listeners.empty() ? port : listeners[0]->acceptor.local_endpoint().port();
      beast::error_code ec = Bind(tcp::endpoint(address, at));
      if (ec && !required &&
          (ec == net::error::address_family_not_supported ||
           ec == boost::system::errc::address_not_available)) {
        continue;  // no IPv6 loopback on this system
      }
      if (ec) {
        listeners.clear();
        return Error("listen tcp " + Shown(address) + ":" + std::to_string(at) + ": " +
                     ec.message());
      }
      beyondLoopback = beyondLoopback || !address.is_loopback();
    }
    if (listeners.empty()) return Error(where + ": no loopback address");
    if (beyondLoopback) routes.hosts.ownName = OwnHostName();
    return listeners[0]->acceptor.local_endpoint().port();
  }

  beast::error_code Bind(const tcp::endpoint& endpoint) {
    auto listener = std::make_unique<Listener>(*loops[0]);
    tcp::acceptor& acceptor = listener->acceptor;
    beast::error_code ec;
    acceptor.open(endpoint.protocol(), ec);
    if (!ec && endpoint.protocol() == tcp::v6()) {
      // "::" takes IPv4 too; an IPv6 address alone leaves IPv4 to its own
      // listener.
      acceptor.set_option(net::ip::v6_only(!endpoint.address().is_unspecified()), ec);
    }
    // A restarted server binds the port at once, past connections of the
    // last one still in TIME_WAIT.
    if (!ec) acceptor.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (!ec) listeners.push_back(std::move(listener));
    return ec;
  }

  void Accept(Listener& l) {
    net::io_context& loop = *loops[nextLoop++ % loops.size()];
    l.acceptor.async_accept(loop, [this, &l](beast::error_code ec, tcp::socket socket) {
      if (!ec) {
        // Answers go out as they are written, header and body alike.
        beast::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        StartHttpSession(std::move(socket), routes);
        return Accept(l);
      }
      if (TransientAcceptError(ec)) {
        // Out of descriptors: the longest idle connections make room for
        // the client waiting to be accepted.
        const bool freed = idle.CloseOldest(kEvictedAtOnce) > 0;
        l.retry.expires_after(freed ? std::chrono::milliseconds(1) : std::chrono::milliseconds(50));
        l.retry.async_wait([this, &l](beast::error_code) { Accept(l); });
        return;
      }
      failure = Error("accept: " + ec.message());
      Stop();
    });
  }

  Error Serve() {
    if (listeners.empty()) return Error("the server is not listening");
    for (auto& l : listeners) Accept(*l);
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
  RaiseOpenFileLimit();
  auto watcher = OpenFileWatcher({dir}, {});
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

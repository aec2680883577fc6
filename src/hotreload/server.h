// The development server: the output directory over HTTP, the hot-reload
// routes, and the broadcaster that tells open pages about output changes.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "hotreload/build_gate.h"
#include "hotreload/channel.h"
#include "hotreload/server_options.h"

namespace kelvara::hotreload {

class Server {
 public:
  // Watches `dir` and starts the broadcaster; the notifier's error when it
  // cannot be created.
  static Result<std::unique_ptr<Server>> New(const std::string& dir, ServerOptions options);
  ~Server();

  // Binds the listeners (reusing the address): loopback and the addresses
  // asked for, all on one port; the bound port.
  Result<unsigned short> Listen();
  // Serves until the listener fails (that error) or Stop is called.
  Error Serve();
  // Listen, then Serve.
  Error Run();
  void Stop();
  Channel& channel();

 private:
  struct Impl;
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace kelvara::hotreload

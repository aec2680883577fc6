// How the development server listens and whom it answers.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "hotreload/build_gate.h"

namespace kelvara::hotreload {

struct ServerOptions {
  // Addresses served besides loopback (127.0.0.1 and ::1, always served):
  // "0.0.0.0" or "::" for every interface, or one interface's address.
  std::vector<std::string> binds;
  std::string port = "8000";
  bool hotreload = true;
  // Names answered besides localhost, IP addresses and, when listening
  // beyond loopback, the machine's own name.
  std::vector<std::string> allowHosts;
  // The directory of the configuration: a served file must lie under it or
  // under the output directory once its links are followed. Empty: under the
  // output directory.
  std::string project;
  int threads = 0;  // request handling tasks; 0: one per core, at least 4
  // A connection waiting this long for a request is closed, and so is one
  // that takes this long to send a request once begun.
  std::chrono::milliseconds idleTimeout = std::chrono::seconds(60);
  std::chrono::milliseconds requestTimeout = std::chrono::seconds(10);
  // The rebuilds that write the output directory, when there are any: their
  // changes go out once each rebuild has ended, after its error lines.
  std::shared_ptr<BuildGate> gate;
};

}  // namespace kelvara::hotreload

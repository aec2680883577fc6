// A development server on a free loopback port over a scratch output tree.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "hotreload/server.h"
#include "support/temp_dir.h"

namespace kelvara::hotreload::testing {

class ServedSite {
 public:
  using Files = std::vector<std::pair<std::string, std::string>>;

  // `files` are in place before the server starts watching, so they cause
  // no broadcast.
  explicit ServedSite(bool hotreload, const Files& files = {}, std::string port = "0")
      : ServedSite(Options(hotreload, std::move(port)), files) {}
  // The project is the scratch directory around the output tree.
  explicit ServedSite(ServerOptions options, const Files& files = {}) {
    out_ = dir_.Mkdir("out");
    for (const auto& [rel, text] : files) Write(rel, text);
    options.threads = 4;
    if (options.project.empty()) options.project = dir_.path();
    auto server = Server::New(out_, std::move(options));
    if (!server) {
      ADD_FAILURE() << server.error().message();
      return;
    }
    server_ = std::move(*server);
    auto bound = server_->Listen();
    if (!bound) {
      ADD_FAILURE() << bound.error().message();
      return;
    }
    port_ = *bound;
    thread_ = std::thread([this] { server_->Serve(); });
  }
  ~ServedSite() { Shutdown(); }

  void Shutdown() {
    if (!server_) return;
    server_->Stop();
    if (thread_.joinable()) thread_.join();
    server_.reset();
  }

  // Writes an output file the way the build does: a dot-named temporary file
  // renamed into place.
  std::string Publish(const std::string& rel, const std::string& text) const {
    std::filesystem::path final = std::filesystem::path(out_) / rel;
    std::filesystem::path tmp = final.parent_path() / ("." + final.filename().string() + ".tmp");
    std::filesystem::create_directories(final.parent_path());
    std::ofstream(tmp, std::ios::binary) << text;
    std::filesystem::rename(tmp, final);
    return final.string();
  }

  static ServerOptions Options(bool hotreload, std::string port = "0") {
    ServerOptions options;
    options.port = std::move(port);
    options.hotreload = hotreload;
    return options;
  }

  const TempDir& dir() const { return dir_; }
  // Writes under the output directory.
  std::string Write(const std::string& rel, const std::string& text) const {
    return dir_.Write("out/" + rel, text);
  }
  unsigned short port() const { return port_; }
  Server& server() { return *server_; }

 private:
  TempDir dir_;
  std::string out_;
  std::unique_ptr<Server> server_;
  unsigned short port_ = 0;
  std::thread thread_;
};

}  // namespace kelvara::hotreload::testing

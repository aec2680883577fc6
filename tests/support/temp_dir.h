// A scratch directory for tests that touch real files, removed afterwards.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

namespace kelvara::hotreload::testing {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kelvara-hr-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

  // Writes `text` to the file at `rel`, creating its directories.
  std::string Write(const std::string& rel, const std::string& text) const {
    std::string p = *this / rel;
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
    return p;
  }
  // Writes `text` over the start of an existing file in one system call, so
  // the change raises its events all at once (no truncation: `text` must be
  // at least as long as what it replaces).
  std::string Overwrite(const std::string& rel, const std::string& text) const {
    std::string p = *this / rel;
    int fd = open(p.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd >= 0) {
      [[maybe_unused]] ssize_t n = pwrite(fd, text.data(), text.size(), 0);
      close(fd);
    }
    return p;
  }
  // Puts a new file in place the way editors and the build do: a dot-named
  // temporary file renamed over the name, one visible change.
  std::string Replace(const std::string& rel, const std::string& text) const {
    std::filesystem::path p = std::filesystem::path(*this / rel);
    std::filesystem::path tmp = p.parent_path() / ("." + p.filename().string() + ".swp");
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(tmp, std::ios::binary | std::ios::trunc) << text;
    std::filesystem::rename(tmp, p);
    return p.string();
  }
  std::string Mkdir(const std::string& rel) const {
    std::string p = *this / rel;
    std::filesystem::create_directories(p);
    return p;
  }

 private:
  std::string path_;
};

// Polls `done` until it holds or `limit` passes; the result of the last poll.
inline bool WaitFor(const std::function<bool()>& done,
                    std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace kelvara::hotreload::testing

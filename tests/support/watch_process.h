// `kelvara -w` as a process of its own, everything it prints kept in a log
// file; killed when the test is done with it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "support/testutil.h"

namespace kelvara::testing {

class WatchProcess {
 public:
  // Runs `kelvara -w -p PORT CONFIG` in `dir`, its standard output and error
  // in `log`; `inChild`, when given, runs in the new process before the
  // program starts (to set its limits).
  WatchProcess(const std::string& dir, const std::string& config, const std::string& port,
               const std::string& log, const std::function<void()>& inChild = {})
      : log_(log) {
    const std::string binary = KelvaraBinary();
    pid_ = fork();
    if (pid_ == 0) {
      if (inChild) inChild();
      int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(fd, STDOUT_FILENO);
      dup2(fd, STDERR_FILENO);
      if (chdir(dir.c_str()) != 0) _exit(126);
      execl(binary.c_str(), binary.c_str(), "-w", "-p", port.c_str(), config.c_str(), nullptr);
      _exit(127);
    }
  }
  ~WatchProcess() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  WatchProcess(const WatchProcess&) = delete;
  WatchProcess& operator=(const WatchProcess&) = delete;

  pid_t pid() const { return pid_; }
  // All it has printed so far.
  std::string Log() const { return ReadFile(log_); }
  bool Alive() const { return waitpid(pid_, nullptr, WNOHANG) == 0; }

 private:
  std::string log_;
  pid_t pid_ = -1;
};

}  // namespace kelvara::testing

/*
 * Runs a program without a shell and collects what it prints. FindProgram turns a name into a
 * path, which matters because posix_spawn itself does not search PATH. RunProgram then opens three
 * pipes, gives the child its ends, closes its own copies of them, and lets Pump serve all three at
 * once until they are closed. Only after that does it wait for the child, and the raw wait status
 * goes into ProgramResult, whose methods decode it.
 */
#include "base/subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/fd.h"
#include "base/utils.h"

extern char** environ;

namespace kelvara {

namespace {

std::string Reason(int err) {
  std::string reason = std::strerror(err);
  if (!reason.empty()) {
    // The text follows a prefix such as "start /x: ", so it begins in lower case. tolower is
    // undefined for negative values, hence the cast to unsigned char.
    reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  }
  return reason;
}

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  // stat follows symbolic links, so a link to a program counts. Directories carry execute bits
  // too, which is why the file type is checked. One execute bit of the three is enough, so the
  // start can still be refused to this user.
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

std::string Absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  std::array<char, 4096> cwd{};
  if (getcwd(cwd.data(), cwd.size()) == nullptr) return path;
  return JoinPath(cwd.data(), path);
}

struct Pipe {
  Fd read, write;
  bool Open() {
    int fds[2];
    // The child keeps only the copies made by dup2, which do not inherit the close-on-exec flag.
    // Without the flag it would also hold the write end of its own input and never see end of file
    // there.
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    read.Reset(fds[0]);
    write.Reset(fds[1]);
    return true;
  }
};

// Keeps SIGPIPE away from this thread while it writes to a program that may
// have closed its input; a signal raised meanwhile is consumed.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    // A SIGPIPE already pending belongs to someone else, so the destructor then leaves it alone.
    wasPending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~SigpipeGuard() {
    if (!wasPending_) {
      sigset_t set;
      sigemptyset(&set);
      sigaddset(&set, SIGPIPE);
      timespec zero{};
      // A zero timeout takes what is pending without waiting. This must come before the old mask
      // returns, or the signal would be delivered at that moment.
      while (sigtimedwait(&set, nullptr, &zero) == SIGPIPE) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }

 private:
  sigset_t old_;
  bool wasPending_ = false;
};

// Feeds `input` to `in` and drains `out` and `err` until both reach their end.
void Pump(Fd& in, Fd& out, Fd& err, std::string_view input, std::string& outText,
          std::string& errText) {
  size_t written = 0;
  if (input.empty()) in.Close();
  // POLLOUT promises only some room. A blocking write of a long input would stall here while the
  // child stalls on a full output pipe.
  if (in.get() >= 0) fcntl(in.get(), F_SETFL, fcntl(in.get(), F_GETFL) | O_NONBLOCK);
  std::array<char, 65536> buf{};
  while (in.get() >= 0 || out.get() >= 0 || err.get() >= 0) {
    std::array<pollfd, 3> fds{};
    nfds_t n = 0;
    int inAt = -1, outAt = -1, errAt = -1;
    // Only open descriptors are polled, packed from index 0. Each "At" index remembers the slot,
    // and -1 means not polled in this round.
    if (in.get() >= 0) fds[inAt = n++] = {in.get(), POLLOUT, 0};
    if (out.get() >= 0) fds[outAt = n++] = {out.get(), POLLIN, 0};
    if (err.get() >= 0) fds[errAt = n++] = {err.get(), POLLIN, 0};
    if (poll(fds.data(), n, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // An error event counts as well: when the child has closed its input, the write fails with
    // EPIPE and `in` is closed, without making the run a failure.
    if (inAt >= 0 && fds[inAt].revents != 0) {
      ssize_t w = write(in.get(), input.data() + written, input.size() - written);
      if (w > 0) written += static_cast<size_t>(w);
      if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) in.Close();
    }
    auto drain = [&](int at, Fd& fd, std::string& text) {
      // A hang-up without data also gets here; read then returns 0 and the descriptor is closed.
      // One read per round lets the other pipes have their turn.
      if (at < 0 || fds[at].revents == 0) return;
      ssize_t r = read(fd.get(), buf.data(), buf.size());
      if (r > 0) {
        text.append(buf.data(), static_cast<size_t>(r));
      } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
        fd.Close();
      }
    };
    drain(outAt, out, outText);
    drain(errAt, err, errText);
  }
}

}  // namespace

bool ProgramResult::Success() const { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

std::string ProgramResult::Failure() const {
  // WEXITSTATUS means something only for a normal exit, so the kind of ending is tested first.
  if (WIFEXITED(status)) return fmt::format("exit status {}", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    std::string name = strsignal(WTERMSIG(status));
    if (!name.empty())
      name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
    return "signal: " + name;
  }
  return fmt::format("wait status {}", status);
}

Result<std::string> FindProgram(std::string_view name) {
  std::string n(name);
  if (n.empty()) return Error("exec: no command");
  if (n.find('/') != std::string::npos) {
    if (IsExecutableFile(n)) return Absolute(n);
    return Error(fmt::format("exec: \"{}\": not an executable file", n));
  }
  const char* env = std::getenv("PATH");
  std::string_view path = env ? env : "";
  size_t start = 0;
  // The bound is inclusive so that an empty last entry counts: "/bin:" searches "/bin" and then
  // ".". An unset or empty PATH searches just the current directory.
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string_view::npos) end = path.size();
    std::string dir(path.substr(start, end - start));
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + n;
    if (IsExecutableFile(candidate)) return Absolute(candidate);
    start = end + 1;
  }
  return Error(fmt::format("exec: \"{}\": executable file not found in $PATH", n));
}

Result<ProgramResult> RunProgram(const std::string& path, const std::vector<std::string>& args,
                                 const std::string& dir, std::string_view input,
                                 bool combineOutput) {
  Pipe in, out, err;
  if (!in.Open() || !out.Open() || !err.Open()) return Error("pipe: " + Reason(errno));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in.read.get(), 0);
  posix_spawn_file_actions_adddup2(&actions, out.write.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, (combineOutput ? out : err).write.get(), 2);
  // The directory changes before the program is executed, so a relative `path` would be looked up
  // from `dir`.
  if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());

  // The child starts with no blocked signals and SIGPIPE at its default.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, pipeSig;
  sigemptyset(&none);
  sigemptyset(&pipeSig);
  sigaddset(&pipeSig, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &pipeSig);
  // Without these flags both signal sets above would be ignored.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  // posix_spawn returns the error number instead of setting errno, hence Reason(rc) below.
  int rc = posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // An output reaches its end only when the last write end is gone, so a copy kept here would make
  // Pump wait forever. Likewise, EPIPE needs the last read end of the input closed.
  in.read.Close();
  out.write.Close();
  err.write.Close();
  if (rc != 0) return Error(fmt::format("start {}: {}", path, Reason(rc)));

  ProgramResult result;
  {
    SigpipeGuard guard;
    Pump(in.write, out.read, err.read, input, result.out, result.err);
  }
  int status = 0;
  // Waiting comes after pumping, since a child blocked on a full pipe could not exit.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Error("wait: " + Reason(errno));
  }
  result.status = status;
  return result;
}

}  // namespace kelvara

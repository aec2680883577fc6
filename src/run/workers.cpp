#include "run/workers.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

#include "base/utils.h"

namespace kelvara {

namespace {

constexpr uint64_t kSkipped = ~uint64_t{0};  // a record for an item the parent redoes

bool WriteAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The child's loop: items k, k+processes, ... as records (index, length, bytes).
[[noreturn]] void RunChild(int fd, size_t n, unsigned k, unsigned processes,
                           const std::function<std::string(size_t)>& fn) {
  std::string batch;
  for (size_t i = k; i < n; i += processes) {
    uint64_t before = PrintCount();
    std::string out = fn(i);
    bool printed = PrintCount() != before;  // the parent redoes it and prints
    uint64_t head[2] = {i, printed ? kSkipped : out.size()};
    batch.append(reinterpret_cast<const char*>(head), sizeof head);
    if (!printed) batch.append(out);
    if (batch.size() >= (256 << 10)) {
      if (!WriteAll(fd, batch.data(), batch.size())) _exit(1);
      batch.clear();
    }
  }
  if (!WriteAll(fd, batch.data(), batch.size())) _exit(1);
  _exit(0);
}

}  // namespace

struct WorkerProcs {
  std::vector<int> fds;  // results come back through these
  std::vector<pid_t> pids;
  std::vector<int> inputs;  // items go out through these (started workers only)
};

namespace {

std::string& WorkerProgram() {
  static std::string program;
  return program;
}

std::string WorkerName(const std::string& job) { return "kelvara-worker-" + job; }

WorkerProcs Start(size_t n, unsigned processes, const std::function<std::string(size_t)>& fn) {
  WorkerProcs c;
  std::fflush(stdout);  // children must not inherit unwritten output
  for (unsigned k = 0; k < processes; ++k) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) break;
    pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      RunChild(fds[1], n, k, processes, fn);
    }
    close(fds[1]);
    if (pid < 0) {
      close(fds[0]);
      break;
    }
    c.pids.push_back(pid);
    c.fds.push_back(fds[0]);
  }
  return c;
}

// Starts `processes` workers from the worker program, each reading items
// from a socket on its standard input and answering on descriptor 3; what
// they print goes nowhere.
WorkerProcs Spawn(unsigned processes, const std::string& job) {
  WorkerProcs c;
  std::string name = WorkerName(job);
  char* argv[] = {name.data(), nullptr};
  for (unsigned k = 0; k < processes; ++k) {
    int in[2], out[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0) break;
    if (pipe2(out, O_CLOEXEC) != 0) {
      close(in[0]);
      close(in[1]);
      break;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[1], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 3);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int err = posix_spawn(&pid, WorkerProgram().c_str(), &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    close(in[1]);
    close(out[1]);
    if (err != 0) {
      close(in[0]);
      close(out[0]);
      break;
    }
    c.pids.push_back(pid);
    c.fds.push_back(out[0]);
    c.inputs.push_back(in[0]);
  }
  return c;
}

// Sends the items k, k+processes, ... to one worker as records (index,
// length, bytes), then ends its input. Stops when the worker is gone, or
// when `mayFeed` (which waits for the item's turn) says no more.
void Feed(int fd, size_t n, unsigned k, unsigned processes,
          const std::function<std::vector<std::string_view>(size_t)>& input,
          const std::function<bool(size_t)>& mayFeed) {
  for (size_t i = k; i < n; i += processes) {
    if (!mayFeed(i)) {
      shutdown(fd, SHUT_WR);
      return;
    }
    std::vector<std::string_view> pieces = input(i);
    uint64_t head[2] = {i, 0};
    std::vector<iovec> iov{{head, sizeof head}};
    for (std::string_view p : pieces) {
      head[1] += p.size();
      iov.push_back({const_cast<char*>(p.data()), p.size()});
    }
    size_t at = 0;  // the first piece not wholly sent
    while (at < iov.size()) {
      msghdr msg{};
      msg.msg_iov = &iov[at];
      msg.msg_iovlen = std::min<size_t>(iov.size() - at, IOV_MAX);
      ssize_t sent = sendmsg(fd, &msg, MSG_NOSIGNAL);
      if (sent < 0 && errno == EINTR) continue;
      if (sent < 0) {
        shutdown(fd, SHUT_WR);
        return;
      }
      for (auto left = static_cast<size_t>(sent); left > 0;) {
        size_t take = std::min(left, iov[at].iov_len);
        iov[at].iov_base = static_cast<char*>(iov[at].iov_base) + take;
        iov[at].iov_len -= take;
        left -= take;
        if (iov[at].iov_len == 0) ++at;
      }
      while (at < iov.size() && iov[at].iov_len == 0) ++at;
    }
  }
  shutdown(fd, SHUT_WR);
}

bool ReadFull(int fd, void* data, size_t size) {
  char* p = static_cast<char*>(data);
  while (size > 0) {
    ssize_t n = read(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Reads every child's records until all are done; `store(i, text)` gets each
// item (nullopt for a skipped one), `done(k)` each child that ended.
template <class Store, class Done>
void ReadAll(const WorkerProcs& c, Store&& store, Done&& done) {
  struct Reader {
    std::string buffer;
    size_t at = 0;
  };
  std::vector<Reader> readers(c.fds.size());
  std::vector<pollfd> polls;
  for (int fd : c.fds) polls.push_back({fd, POLLIN, 0});
  size_t open = polls.size();
  std::vector<char> buf(1 << 16);
  while (open > 0) {
    if (poll(polls.data(), polls.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (size_t k = 0; k < polls.size(); ++k) {
      if (polls[k].fd < 0 || !(polls[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t got = read(polls[k].fd, buf.data(), buf.size());
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        close(polls[k].fd);
        polls[k].fd = -1;
        --open;
        done(k);
        continue;
      }
      Reader& r = readers[k];
      r.buffer.append(buf.data(), static_cast<size_t>(got));
      while (r.buffer.size() - r.at >= 16) {
        uint64_t head[2];
        std::memcpy(head, r.buffer.data() + r.at, sizeof head);
        if (head[1] == kSkipped) {
          store(head[0], std::optional<std::string>());
          r.at += 16;
          continue;
        }
        if (r.buffer.size() - r.at - 16 < head[1]) break;
        store(head[0], std::optional<std::string>(r.buffer.substr(r.at + 16, head[1])));
        r.at += 16 + head[1];
      }
      if (r.at > (1 << 20)) {
        r.buffer.erase(0, r.at);
        r.at = 0;
      }
    }
  }
  for (auto& p : polls) {
    if (p.fd >= 0) {
      close(p.fd);
      p.fd = -1;
    }
  }
  for (pid_t pid : c.pids) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

}  // namespace

WorkerMap::WorkerMap(size_t n, unsigned processes, std::function<std::string(size_t)> fn)
    : results_(n), settled_(n, 0) {
  StartReader(Start(n, processes, fn), n, processes);
}

WorkerMap::WorkerMap(size_t n, unsigned processes, std::string job,
                     std::function<std::vector<std::string_view>(size_t)> input)
    : results_(n), settled_(n, 0) {
  window_ = 64 * static_cast<size_t>(processes);
  processes_ = processes;
  held_ = std::make_unique<Held[]>(processes);
  WorkerProcs c = Spawn(processes, job);
  inputs_ = c.inputs;
  for (unsigned k = 0; k < inputs_.size(); ++k) {
    feeders_.emplace_back([this, fd = inputs_[k], n, k, processes, input] {
      Feed(fd, n, k, processes, input, [this](size_t i) { return WaitTurn(i); });
    });
  }
  StartReader(std::move(c), n, processes);
}

bool WorkerMap::WaitTurn(size_t i) {
  std::unique_lock<std::mutex> lock(mu_);
  if (stopping_ || i < asked_ + window_) return !stopping_;
  Held& h = held_[i % processes_];
  h.item = i;
  h.turn.wait(lock, [&] { return stopping_ || h.item == SIZE_MAX; });
  return !stopping_;
}

void WorkerMap::StopSending() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  for (size_t k = 0; held_ && k < processes_; ++k) held_[k].turn.notify_one();
  for (int fd : inputs_) shutdown(fd, SHUT_WR);
  for (auto& t : feeders_) t.join();
  feeders_.clear();
  for (int fd : inputs_) close(fd);
  inputs_.clear();
}

void WorkerMap::StartReader(WorkerProcs c, size_t n, unsigned processes) {
  if (c.fds.size() < processes) {
    // Not every child started: the items of the missing ones are redone.
    for (size_t i = 0; i < n; ++i) {
      if (i % processes >= c.fds.size()) settled_[i] = 1;
    }
  }
  reader_ = std::thread([this, c = std::move(c), n, processes] {
    ReadAll(
        c,
        [&](uint64_t i, std::optional<std::string> text) {
          std::lock_guard<std::mutex> lock(mu_);
          if (i >= n) return;
          results_[i] = std::move(text);
          settled_[i] = 1;
          arrived_.notify_all();
        },
        [&](size_t k) {
          // What a child did not send before it ended is redone by the caller.
          std::lock_guard<std::mutex> lock(mu_);
          for (size_t i = k; i < n; i += processes) settled_[i] = 1;
          arrived_.notify_all();
        });
  });
}

WorkerMap::~WorkerMap() {
  StopSending();
  if (reader_.joinable()) reader_.join();
}

std::optional<std::string> WorkerMap::Take(size_t i) {
  std::unique_lock<std::mutex> lock(mu_);
  if (i + 1 > asked_) {
    asked_ = i + 1;
    // Only the feeders whose item is now well inside the window, not every
    // feeder on every item.
    for (size_t k = 0; held_ && k < processes_; ++k) {
      Held& h = held_[k];
      if (h.item != SIZE_MAX && h.item < asked_ + window_ / 2) {
        h.item = SIZE_MAX;
        h.turn.notify_one();
      }
    }
  }
  arrived_.wait(lock, [&] { return settled_[i] != 0; });
  return std::move(results_[i]);
}

void SetWorkerProgram(std::string path) { WorkerProgram() = std::move(path); }
bool HaveWorkerProgram() { return !WorkerProgram().empty(); }

bool RunWorkerIfAsked(int argc, char** argv, const std::string& job, const WorkerJob& fn) {
  if (argc != 1 || argv[0] != WorkerName(job)) return false;
  std::string batch, input;
  while (true) {
    uint64_t head[2];
    if (!ReadFull(0, head, sizeof head)) break;
    input.resize(head[1]);
    if (!ReadFull(0, input.data(), input.size())) break;
    uint64_t before = PrintCount();
    std::string out = fn(input);
    bool printed = PrintCount() != before;  // the parent redoes it and prints
    uint64_t answer[2] = {head[0], printed ? kSkipped : out.size()};
    batch.append(reinterpret_cast<const char*>(answer), sizeof answer);
    if (!printed) batch.append(out);
    // Answer at once when no more input is waiting, so the parent need not
    // wait for a whole batch.
    pollfd more{0, POLLIN, 0};
    if (batch.size() >= (256 << 10) || poll(&more, 1, 0) == 0) {
      if (!WriteAll(3, batch.data(), batch.size())) return true;
      batch.clear();
    }
  }
  (void)WriteAll(3, batch.data(), batch.size());
  return true;
}

}  // namespace kelvara

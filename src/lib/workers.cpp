#include "lib/workers.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "lib/utils.h"

namespace kelvara {

namespace {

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
    if (PrintCount() != before) continue;  // the parent redoes it and prints
    uint64_t head[2] = {i, out.size()};
    batch.append(reinterpret_cast<const char*>(head), sizeof head);
    batch.append(out);
    if (batch.size() >= (1 << 20)) {
      if (!WriteAll(fd, batch.data(), batch.size())) _exit(1);
      batch.clear();
    }
  }
  if (!WriteAll(fd, batch.data(), batch.size())) _exit(1);
  _exit(0);
}

// Splits what arrived from one child into records.
struct Reader {
  int fd = -1;
  std::string buffer;
  size_t at = 0;

  void Take(std::vector<std::optional<std::string>>& results) {
    while (buffer.size() - at >= 16) {
      uint64_t head[2];
      std::memcpy(head, buffer.data() + at, sizeof head);
      if (buffer.size() - at - 16 < head[1]) break;
      if (head[0] < results.size()) results[head[0]] = buffer.substr(at + 16, head[1]);
      at += 16 + head[1];
    }
    if (at > (1 << 20)) {
      buffer.erase(0, at);
      at = 0;
    }
  }
};

}  // namespace

std::vector<std::optional<std::string>> MapInProcesses(size_t n, unsigned processes,
                                                       const std::function<std::string(size_t)>& fn) {
  std::vector<std::optional<std::string>> results(n);
  std::fflush(stdout);  // children must not inherit unwritten output
  std::vector<Reader> readers;
  std::vector<pid_t> children;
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
    children.push_back(pid);
    readers.emplace_back().fd = fds[0];
  }
  std::vector<pollfd> polls;
  for (auto& r : readers) polls.push_back({r.fd, POLLIN, 0});
  size_t open = polls.size();
  char buf[1 << 16];
  while (open > 0) {
    if (poll(polls.data(), polls.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (size_t i = 0; i < polls.size(); ++i) {
      if (polls[i].fd < 0 || !(polls[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t got = read(polls[i].fd, buf, sizeof buf);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        close(polls[i].fd);
        polls[i].fd = -1;
        --open;
        continue;
      }
      readers[i].buffer.append(buf, static_cast<size_t>(got));
      readers[i].Take(results);
    }
  }
  for (auto& r : polls) {
    if (r.fd >= 0) close(r.fd);
  }
  for (pid_t pid : children) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  return results;
}

}  // namespace kelvara

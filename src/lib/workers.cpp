/*
 * Carries results from forked children to the caller over one pipe per child. The constructor
 * forks first and starts the reader thread afterwards; that thread splits the bytes into records
 * and fills results_ and settled_ under mu_. Take sleeps on arrived_ until its item is settled.
 * The destructor joins the thread, which ends after it has waited for the children.
 */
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

// Stands in the length field of a record, where no real text can be that long. No bytes follow
// such a record.
constexpr uint64_t kSkipped = ~uint64_t{0};  // a record for an item the parent redoes

// A write may take only part of the data, so the loop goes on from where it stopped and retries
// after a signal. With size 0 it succeeds without writing, as for a last batch that is empty.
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
  // With n = 7 and 3 processes, child 1 computes items 1 and 4.
  for (size_t i = k; i < n; i += processes) {
    uint64_t before = PrintCount();
    std::string out = fn(i);
    bool printed = PrintCount() != before;  // the parent redoes it and prints
    uint64_t head[2] = {i, printed ? kSkipped : out.size()};
    batch.append(reinterpret_cast<const char*>(head), sizeof head);
    if (!printed) batch.append(out);
    // Records are gathered up to 256 KiB to save system calls, so a finished item may wait in the
    // batch until later ones fill it.
    if (batch.size() >= (256 << 10)) {
      if (!WriteAll(fd, batch.data(), batch.size())) _exit(1);
      batch.clear();
    }
  }
  if (!WriteAll(fd, batch.data(), batch.size())) _exit(1);
  // _exit skips the exit handlers and the stdio buffers copied from the parent, which would
  // otherwise run or be written once more in each child.
  _exit(0);
}

struct Children {
  std::vector<int> fds;
  std::vector<pid_t> pids;
};

// Stops at the first pipe or fork that fails and returns the children started so far. Entry k of
// both vectors belongs to child k.
Children Start(size_t n, unsigned processes, const std::function<std::string(size_t)>& fn) {
  Children c;
  std::fflush(stdout);  // children must not inherit unwritten output
  for (unsigned k = 0; k < processes; ++k) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) break;
    pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      RunChild(fds[1], n, k, processes, fn);
    }
    // The parent must drop its writing end before the next fork. If it or a later child kept one
    // open, the reader would never see the end of this pipe.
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

// Reads every child's records until all are done; `store(i, text)` gets each
// item (nullopt for a skipped one), `done(k)` each child that ended.
template <class Store, class Done>
void ReadAll(const Children& c, Store&& store, Done&& done) {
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
        // poll ignores negative descriptors, so a finished child keeps its slot and the index k
        // stays its number.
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
        // The text has not arrived in full. The record stays in the buffer and is read again from
        // its head after the next read.
        if (r.buffer.size() - r.at - 16 < head[1]) break;
        store(head[0], std::optional<std::string>(r.buffer.substr(r.at + 16, head[1])));
        r.at += 16 + head[1];
      }
      // Consumed bytes are dropped only once they exceed 1 MiB, so that the rest is not moved
      // after every record.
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

ProcessMap::ProcessMap(size_t n, unsigned processes, std::function<std::string(size_t)> fn)
    : results_(n), settled_(n, 0) {
  Children c = Start(n, processes, fn);
  if (c.fds.size() < processes) {
    // Not every child started: the items of the missing ones are redone.
    for (size_t i = 0; i < n; ++i) {
      // With 4 processes of which 2 started, items 2, 3, 6 and 7 are settled without a text. No
      // lock is needed, as the reader thread does not exist yet.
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
          // Items already stored are marked again without harm: their texts stay, and only those
          // that never arrived remain empty.
          for (size_t i = k; i < n; i += processes) settled_[i] = 1;
          arrived_.notify_all();
        });
  });
}

ProcessMap::~ProcessMap() {
  if (reader_.joinable()) reader_.join();
}

// Moves the text out, so each item can be taken only once. i must be below n.
std::optional<std::string> ProcessMap::Take(size_t i) {
  std::unique_lock<std::mutex> lock(mu_);
  arrived_.wait(lock, [&] { return settled_[i] != 0; });
  return std::move(results_[i]);
}

}  // namespace kelvara

#include "hotreload/watch.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>

#include "base/utils.h"

namespace kelvara::hotreload {
namespace {

constexpr uint32_t kWatchMask = IN_MODIFY | IN_ATTRIB | IN_CREATE | IN_MOVED_TO | IN_DELETE |
                                IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF;
constexpr uint32_t kCreated = IN_CREATE | IN_MOVED_TO;
// A path that moved away no longer names what its registration watches, so it
// is dropped like a deleted one.
constexpr uint32_t kRemoved = IN_DELETE | IN_MOVED_FROM;

std::string Errno(std::string_view what, int err) {
  return std::string(what) + ": " + std::strerror(err);
}

std::string StripTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string Child(const std::string& dir, std::string_view name) {
  std::string path = dir;
  if (path.empty() || path.back() != '/') path.push_back('/');
  path.append(name);
  return path;
}

// Walks the tree below `root` without following links: the root first, then
// each directory's entries in byte order of their names, depth first. A
// directory that cannot be read is neither visited nor entered.
void WalkTree(const std::string& root, const std::function<void(const std::string&)>& visit) {
  struct stat st;
  if (lstat(root.c_str(), &st) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    visit(root);
    return;
  }
  DIR* dir = opendir(root.c_str());
  if (dir == nullptr) return;
  std::vector<std::string> names;
  while (dirent* e = readdir(dir)) {
    std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  closedir(dir);
  visit(root);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) WalkTree(Child(root, name), visit);
}

// One registration with the notifier. A watch descriptor stands for an inode,
// which may be registered as part of a tree, as a single file, and as the
// directory holding single files, all at once.
struct Registration {
  std::string path;
  bool tree = false;  // every event is forwarded
  bool file = false;  // a single file given by the caller
  // Single files in this directory, by name: their events are forwarded even
  // when the directory itself is not watched, so a file that an editor
  // replaces by renaming a new one over it is registered again.
  std::map<std::string, std::string, std::less<>> singles;
};

class InotifyWatcher final : public FileWatcher {
 public:
  InotifyWatcher(int fd, int stopFd) : fd_(fd), stopFd_(stopFd) {}

  ~InotifyWatcher() override {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(stopFd_, &one, sizeof one);
    queue_.Close();
    if (task_.joinable()) task_.join();
    close(fd_);
    close(stopFd_);
  }

  ChangeQueue& Changes() override { return queue_; }

  void Start(const std::vector<std::string>& dirs, const std::vector<std::string>& files) {
    // Registration happens after the task starts, under the same lock the task
    // takes for every event.
    std::lock_guard lock(mu_);
    task_ = std::thread([this] { Forward(); });
    for (const std::string& dir : dirs) {
      roots_.push_back(StripTrailingSlashes(dir));
      RegisterTree(roots_.back());
    }
    for (const std::string& file : files) RegisterSingle(file);
  }

 private:
  // watchAll: registers every path of a tree; failures are ignored.
  void RegisterTree(const std::string& root) {
    WalkTree(root, [this](const std::string& path) {
      if (Registration* r = Add(path)) r->tree = true;
    });
  }

  void RegisterSingle(const std::string& file) {
    singleFiles_.insert(file);
    if (Registration* r = Add(file)) r->file = true;
    if (Registration* parent = Add(DirName(file))) parent->singles[BaseName(file)] = file;
  }

  Registration* Add(const std::string& path) {
    int wd = inotify_add_watch(fd_, path.c_str(), kWatchMask);
    if (wd < 0) return nullptr;
    Registration& r = byWd_[wd];
    if (r.path != path) {
      if (!r.path.empty() && pathWd_[r.path] == wd) pathWd_.erase(r.path);
      r.path = path;
    }
    pathWd_[path] = wd;
    return &r;
  }

  // Drops the registrations of `path` and of everything below it.
  void Remove(const std::string& path) {
    const std::string below = Child(path, "");
    for (auto it = pathWd_.lower_bound(path); it != pathWd_.end();) {
      if (it->first != path && !HasPrefix(it->first, below)) break;
      int wd = it->second;
      it = pathWd_.erase(it);
      auto reg = byWd_.find(wd);
      if (reg == byWd_.end()) continue;
      if (!reg->second.singles.empty()) {
        reg->second.tree = reg->second.file = false;
        continue;  // still needed for the single files in it
      }
      inotify_rm_watch(fd_, wd);
      byWd_.erase(reg);
    }
  }

  void Forward() {
    alignas(inotify_event) char buf[64 * 1024];
    pollfd fds[2] = {{fd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    for (;;) {
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        Report(Errno("inotify", errno));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        continue;
      }
      if (fds[1].revents) return;
      ssize_t n = read(fd_, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        Report(Errno("inotify", errno));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        continue;
      }
      for (ssize_t off = 0; off < n;) {
        auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
        off += sizeof(inotify_event) + ev->len;
        std::string path;
        {
          std::lock_guard lock(mu_);
          path = Handle(*ev);
        }
        if (!path.empty() && !queue_.Put(std::move(path))) return;
      }
    }
  }

  static void Report(const std::string& message) {
    errhandle(Error(message));
    Print("", true);
  }

  // Applies one event to the registrations; returns the path to forward, or
  // the empty text when the event is dropped.
  std::string Handle(const inotify_event& ev) {
    if (ev.mask & IN_Q_OVERFLOW) {
      Report("inotify: event queue overflow, changes may have been missed");
      return Overflowed();
    }
    auto it = byWd_.find(ev.wd);
    if (it == byWd_.end()) return {};
    if (ev.mask & IN_IGNORED) return Forget(ev.wd);
    Registration& r = it->second;
    if (ev.len == 0) {
      if (!r.tree && !r.file) return {};
      return Checked(r.path, ev.mask, r.tree);
    }
    std::string_view name = ev.name;  // NUL-padded
    auto single = r.singles.find(name);
    if (r.tree) {
      std::string path = Child(r.path, name);
      if (single != r.singles.end() && (ev.mask & kCreated)) RegisterSingleAgain(single->second);
      return Checked(path, ev.mask, true);
    }
    if (single == r.singles.end()) return {};
    std::string path = single->second;
    if (BaseName(path)[0] == '.') return {};
    if (ev.mask & kCreated) RegisterSingleAgain(path);
    return path;
  }

  // Dot-names are dropped; new paths of a tree are registered, removed ones
  // unregistered.
  std::string Checked(std::string path, uint32_t mask, bool tree) {
    if (BaseName(path)[0] == '.') return {};
    if (tree && (mask & kCreated)) {
      RegisterTree(path);
    } else if (tree && (mask & kRemoved)) {
      if (!singleFiles_.contains(path)) Remove(path);
    }
    return path;
  }

  // Events were lost: directories created meanwhile are registered by walking
  // the trees again, and a change of the first root is forwarded so that
  // whatever was missed is rebuilt.
  std::string Overflowed() {
    for (const std::string& root : roots_) RegisterTree(root);
    for (const std::string& file : singleFiles_) RegisterSingleAgain(file);
    if (!roots_.empty()) return roots_.front();
    if (!singleFiles_.empty()) return *singleFiles_.begin();
    return {};
  }

  void RegisterSingleAgain(const std::string& file) {
    if (Registration* r = Add(file)) r->file = true;
  }

  // The kernel dropped a watch (its inode went away). A single file is
  // registered again under its name, which now may be a new file.
  std::string Forget(int wd) {
    auto it = byWd_.find(wd);
    std::string path = it->second.path;
    bool file = it->second.file;
    auto pw = pathWd_.find(path);
    if (pw != pathWd_.end() && pw->second == wd) pathWd_.erase(pw);
    byWd_.erase(it);
    if (file) RegisterSingleAgain(path);
    return {};
  }

  const int fd_;
  const int stopFd_;
  ChangeQueue queue_;
  std::mutex mu_;  // guards the registrations between Start and the task
  std::unordered_map<int, Registration> byWd_;
  std::map<std::string, int, std::less<>> pathWd_;
  std::set<std::string> singleFiles_;
  std::vector<std::string> roots_;
  std::thread task_;
};

}  // namespace

Result<std::unique_ptr<FileWatcher>> fileWatcher(const std::vector<std::string>& dirs,
                                                 const std::vector<std::string>& files) {
  int fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (fd < 0) return Error(Errno("inotify", errno));
  int stopFd = eventfd(0, EFD_CLOEXEC);
  if (stopFd < 0) {
    int err = errno;
    close(fd);
    return Error(Errno("eventfd", err));
  }
  auto watcher = std::make_unique<InotifyWatcher>(fd, stopFd);
  watcher->Start(dirs, files);
  return std::unique_ptr<FileWatcher>(std::move(watcher));
}

}  // namespace kelvara::hotreload

#include "hotreload/watch.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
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
  // Roots and single files reached through the entry of this name: the
  // nearest directory above each that exists. When the entry is made, the
  // path is followed further down; when it is the root or file itself, it is
  // registered again and forwarded.
  std::map<std::string, std::set<std::string>, std::less<>> leads;
};

// What a tree looked like at its last scan, for watching without the
// notifier.
struct Seen {
  int64_t mtimeNs;
  off_t size;
  ino_t ino;
  mode_t mode;
  bool operator==(const Seen&) const = default;
};
using Scan = std::map<std::string, Seen>;

class InotifyWatcher final : public FileWatcher {
 public:
  InotifyWatcher(int fd, int stopFd, WatchOptions options)
      : fd_(fd), stopFd_(stopFd), options_(options) {}

  ~InotifyWatcher() override {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(stopFd_, &one, sizeof one);
    queue_.Close();
    if (task_.joinable()) task_.join();
    close(fd_);
    close(stopFd_);
  }

  ChangeQueue& Changes() override { return queue_; }

  void Rescan() override {
    std::vector<std::string> paths;
    {
      std::lock_guard lock(mu_);
      paths = Overflowed();
    }
    for (std::string& p : paths) queue_.Put(std::move(p));
  }

  void Start(const std::vector<std::string>& dirs, const std::vector<std::string>& files) {
    // Registration happens after the task starts, under the same lock the task
    // takes for every event.
    std::lock_guard lock(mu_);
    task_ = std::thread([this] { Forward(); });
    for (const std::string& dir : dirs) {
      roots_.insert(StripTrailingSlashes(dir));
      RegisterTree(StripTrailingSlashes(dir));
      Anchor(StripTrailingSlashes(dir));
    }
    for (const std::string& file : files) {
      RegisterSingle(file);
      Anchor(file);
    }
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

  // Registers the nearest existing directory above `want` (a root or a single
  // file) with a lead to it.
  void Anchor(const std::string& want) {
    std::string child = want;
    std::string dir = DirName(want);
    for (;;) {
      if (Registration* r = Add(dir)) {
        r->leads[BaseName(child)].insert(want);
        return;
      }
      std::string up = DirName(dir);
      if (up == dir) return;
      child = dir;
      dir = up;
    }
  }

  // `want` exists again: registered as it was at the start.
  void Restore(const std::string& want) {
    if (roots_.contains(want)) RegisterTree(want);
    if (singleFiles_.contains(want)) RegisterSingle(want);
  }

  Registration* Add(const std::string& path) {
    if (options_.maxWatches && byWd_.size() >= options_.maxWatches && !pathWd_.contains(path)) {
      LimitReached();
      return nullptr;
    }
    int wd = inotify_add_watch(fd_, path.c_str(), kWatchMask);
    if (wd < 0) {
      if (errno == ENOSPC) LimitReached();
      return nullptr;
    }
    Registration& r = byWd_[wd];
    if (r.path != path) {
      if (!r.path.empty() && pathWd_[r.path] == wd) pathWd_.erase(r.path);
      r.path = path;
    }
    pathWd_[path] = wd;
    return &r;
  }

  // Some paths could not be registered: say so once, with the fix, and find
  // changes by scanning from now on.
  void LimitReached() {
    if (scanning_) return;
    scanning_ = true;
    Report(
        "inotify: the system's limit of watched files is reached; changes are found by rescanning "
        "every " +
        std::to_string(options_.rescanEvery.count()) +
        " ms instead. Raise the limit with: sudo sysctl fs.inotify.max_user_watches=524288");
    lastScan_ = ScanAll();
  }

  Scan ScanAll() const {
    Scan scan;
    for (const std::string& root : roots_) {
      WalkTree(root, [&](const std::string& path) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) return;
        int64_t ns = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        scan[path] = Seen{ns, st.st_size, st.st_ino, st.st_mode};
      });
    }
    for (const std::string& file : singleFiles_) {
      struct stat st;
      if (stat(file.c_str(), &st) != 0) continue;
      int64_t ns = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
      scan[file] = Seen{ns, st.st_size, st.st_ino, st.st_mode};
    }
    return scan;
  }

  // The paths that differ from the last scan (made, changed or gone).
  std::vector<std::string> ScanChanges() {
    Scan now = ScanAll();
    std::vector<std::string> changed;
    auto a = lastScan_.begin();
    auto b = now.begin();
    while (a != lastScan_.end() || b != now.end()) {
      if (b == now.end() || (a != lastScan_.end() && a->first < b->first)) {
        changed.push_back((a++)->first);
      } else if (a == lastScan_.end() || b->first < a->first) {
        changed.push_back((b++)->first);
      } else {
        if (!(a->second == b->second)) changed.push_back(b->first);
        ++a;
        ++b;
      }
    }
    std::erase_if(changed, [](const std::string& p) { return BaseName(p)[0] == '.'; });
    lastScan_ = std::move(now);
    return changed;
  }

  // Drops the registrations of `path` and of everything below it.
  void Remove(const std::string& path) {
    const std::string below = Child(path, "");
    for (auto it = pathWd_.lower_bound(path); it != pathWd_.end();) {
      if (it->first != path && !HasPrefix(it->first, below)) break;
      int wd = it->second;
      auto reg = byWd_.find(wd);
      if (reg == byWd_.end()) {
        it = pathWd_.erase(it);
        continue;
      }
      if (!reg->second.singles.empty() || !reg->second.leads.empty()) {
        reg->second.tree = reg->second.file = false;
        ++it;
        continue;  // still needed for the single files and roots it leads to
      }
      it = pathWd_.erase(it);
      inotify_rm_watch(fd_, wd);
      byWd_.erase(reg);
    }
  }

  void Forward() {
    alignas(inotify_event) char buf[64 * 1024];
    pollfd fds[2] = {{fd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    for (;;) {
      // Timed even before the limit is reached: it may be reached while this
      // task already waits.
      int ready = poll(fds, 2, int(options_.rescanEvery.count()));
      if (ready < 0) {
        if (errno == EINTR) continue;
        Report(Errno("inotify", errno));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        continue;
      }
      if (fds[1].revents) return;
      if (ready == 0) {
        if (!scanning_) continue;
        std::vector<std::string> changed;
        {
          std::lock_guard lock(mu_);
          changed = ScanChanges();
        }
        for (std::string& p : changed) {
          if (!queue_.Put(std::move(p))) return;
        }
        continue;
      }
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
        std::vector<std::string> paths;
        {
          std::lock_guard lock(mu_);
          paths = Handle(*ev);
        }
        for (std::string& p : paths) {
          if (!queue_.Put(std::move(p))) return;
        }
      }
    }
  }

  static void Report(const std::string& message) {
    errhandle(Error(message));
    Print("", true);
  }

  // Applies one event to the registrations; returns the paths to forward.
  std::vector<std::string> Handle(const inotify_event& ev) {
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
    if (HasPrefix(name, kSyncPrefix)) {
      if (!r.tree || !(ev.mask & kCreated)) return {};
      return {Child(r.path, name)};
    }
    std::vector<std::string> out;
    auto lead = r.leads.find(name);
    if (lead != r.leads.end() && (ev.mask & (kCreated | IN_DELETE | IN_MOVED_FROM))) {
      out = Followed(r, lead, ev.mask);
    }
    auto single = r.singles.find(name);
    if (r.tree) {
      std::string path = Child(r.path, name);
      if (single != r.singles.end() && (ev.mask & kCreated)) RegisterSingleAgain(single->second);
      for (std::string& p : Checked(path, ev.mask, true)) out.push_back(std::move(p));
      return out;
    }
    if (single == r.singles.end()) return out;
    std::string path = single->second;
    if (BaseName(path)[0] == '.') return out;
    if (ev.mask & kCreated) RegisterSingleAgain(path);
    out.push_back(path);
    return out;
  }

  // An entry on the way to roots or single files was made or went away.
  std::vector<std::string> Followed(Registration& r,
                                    std::map<std::string, std::set<std::string>>::iterator lead,
                                    uint32_t mask) {
    std::vector<std::string> out;
    if (!(mask & kCreated)) {
      // A root or file going away is a change; what leads to it stays.
      for (const std::string& want : lead->second) {
        if (BaseName(want) == lead->first && !Exists(want)) out.push_back(want);
      }
      return out;
    }
    std::set<std::string> wants = std::move(lead->second);
    r.leads.erase(lead);  // `r` may move while registering below
    for (const std::string& want : wants) {
      if (Exists(want)) {
        Restore(want);
        out.push_back(want);
      }
      Anchor(want);
    }
    return out;
  }

  // Dot-names are dropped; new paths of a tree are registered, removed ones
  // unregistered.
  std::vector<std::string> Checked(std::string path, uint32_t mask, bool tree) {
    if (BaseName(path)[0] == '.') {
      // A dot-directory is walked by the build like any other: one made now
      // is watched, and forwarded for all that is in it.
      struct stat st {};
      if (!tree || !(mask & kCreated) || lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return {};
      RegisterTree(path);
      return {path};
    }
    if (tree && (mask & kCreated)) {
      RegisterTree(path);
    } else if (tree && (mask & kRemoved)) {
      if (!singleFiles_.contains(path) && !roots_.contains(path)) Remove(path);
    }
    return {path};
  }

  // Events were lost: the trees are walked and registered again, and every
  // root and single file is forwarded so that whatever was missed is rebuilt.
  std::vector<std::string> Overflowed() {
    std::vector<std::string> out;
    for (const std::string& root : roots_) {
      RegisterTree(root);
      Anchor(root);
      out.push_back(root);
    }
    for (const std::string& file : singleFiles_) {
      RegisterSingleAgain(file);
      Anchor(file);
      out.push_back(file);
    }
    return out;
  }

  void RegisterSingleAgain(const std::string& file) {
    if (Registration* r = Add(file)) r->file = true;
  }

  // The kernel dropped a watch (its inode went away). A single file is
  // registered again under its name, which now may be a new file; the roots
  // and files it led to are anchored higher up.
  std::vector<std::string> Forget(int wd) {
    auto it = byWd_.find(wd);
    std::string path = it->second.path;
    bool file = it->second.file;
    std::set<std::string> wants;
    for (auto& [name, set] : it->second.leads) wants.insert(set.begin(), set.end());
    auto pw = pathWd_.find(path);
    if (pw != pathWd_.end() && pw->second == wd) pathWd_.erase(pw);
    byWd_.erase(it);
    if (file) RegisterSingleAgain(path);
    std::vector<std::string> out;
    for (const std::string& want : wants) {
      Anchor(want);
      // Made again before the new anchor saw it.
      if (Exists(want) && !pathWd_.contains(want)) {
        Restore(want);
        out.push_back(want);
      }
    }
    return out;
  }

  const int fd_;
  const int stopFd_;
  const WatchOptions options_;
  ChangeQueue queue_;
  std::mutex mu_;  // guards the registrations between Start and the task
  std::unordered_map<int, Registration> byWd_;
  std::map<std::string, int, std::less<>> pathWd_;
  std::set<std::string> singleFiles_;
  std::set<std::string> roots_;
  std::atomic<bool> scanning_{false};
  Scan lastScan_;
  std::thread task_;
};

}  // namespace

Result<std::unique_ptr<FileWatcher>> OpenFileWatcher(const std::vector<std::string>& dirs,
                                                     const std::vector<std::string>& files,
                                                     WatchOptions options) {
  int fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (fd < 0) return Error(Errno("inotify", errno));
  int stopFd = eventfd(0, EFD_CLOEXEC);
  if (stopFd < 0) {
    int err = errno;
    close(fd);
    return Error(Errno("eventfd", err));
  }
  auto watcher = std::make_unique<InotifyWatcher>(fd, stopFd, options);
  watcher->Start(dirs, files);
  return std::unique_ptr<FileWatcher>(std::move(watcher));
}

}  // namespace kelvara::hotreload

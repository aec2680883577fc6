#include "base/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/fd.h"
#include "base/page_cache.h"
#include "base/utils.h"

namespace kelvara {

namespace {

std::atomic<unsigned> tempCounter{0};

// A fresh dot-name beside `path`, so watchers of the output ignore it.
std::string TempPathFor(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  static const pid_t pid = getpid();
  return fmt::format("{}.{}.kelvara-{}-{}", dir, name, pid, tempCounter++);
}

Error WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error(std::strerror(errno));
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return Error();
}

// Moves a finished temporary file into place, or removes it on failure.
Error Commit(const std::string& tmp, const std::string& path, Error err) {
  if (!err && rename(tmp.c_str(), path.c_str()) != 0) err = SysError("rename", path, errno);
  if (err) unlink(tmp.c_str());
  return err;
}

}  // namespace

Error SysError(std::string_view op, std::string_view path, int err) {
  std::string reason = std::strerror(err);
  if (!reason.empty())
    reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  return Error(fmt::format("{} {}: {}", op, path, reason));
}

Error ReadFile(const std::string& path, std::string& text) {
  text.clear();
  Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return SysError("open", path, errno);
  struct stat st {};
  if (fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    text.reserve(static_cast<size_t>(st.st_size));
  }
  char buf[65536];
  while (true) {
    ssize_t n = read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return SysError("read", path, errno);
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  DropRead(fd.get());
  return Error();
}

namespace {

// The rest of ReadFileRange once the file is open and `got` bytes of `max`
// are read into text[start...].
Error ReadRangeFrom(int fd, const std::string& path, size_t offset, size_t max, size_t size,
                    std::string& text, size_t start, size_t got) {
  while (got < max) {
    ssize_t n = pread(fd, text.data() + start + got, max - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      text.resize(start + got);
      return SysError("read", path, errno);
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  text.resize(start + got);
  if (offset + got >= size) DropRead(fd);
  return Error();
}

// Opens `path` for ReadFileRange: the descriptor (or the error), the file's
// size and how much of `max` there is to read.
Fd OpenRange(const std::string& path, size_t offset, size_t& max, size_t& size, bool& regular,
             Error& err) {
  size = 0;
  Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    err = SysError("open", path, errno);
    return fd;
  }
  struct stat st {};
  if (fstat(fd.get(), &st) == 0) size = static_cast<size_t>(st.st_size);
  // A regular file holds no more than its size says; other files are read
  // up to `max`.
  regular = S_ISREG(st.st_mode);
  if (regular) max = std::min(max, size > offset ? size - offset : 0);
  return fd;
}

}  // namespace

Error ReadFileRange(const std::string& path, size_t offset, size_t max, std::string& text,
                    size_t& size) {
  Error err;
  bool regular = false;
  Fd fd = OpenRange(path, offset, max, size, regular, err);
  if (fd.get() < 0) return err;
  size_t start = text.size();
  text.resize(start + max);
  return ReadRangeFrom(fd.get(), path, offset, max, size, text, start, 0);
}

Error ReadFileSpan(const std::string& path, size_t offset, size_t max, std::string& text) {
  Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return SysError("open", path, errno);
  size_t start = text.size();
  text.resize(start + max);
  return ReadRangeFrom(fd.get(), path, offset, max, offset + max, text, start, 0);
}

bool ReadStartIfCached(const std::string& path, size_t max, std::string& text, size_t& size,
                       Error& err) {
  bool regular = false;
  Fd fd = OpenRange(path, 0, max, size, regular, err);
  if (fd.get() < 0) return true;
  size_t start = text.size();
  text.resize(start + max);
  size_t got = 0;
  if (regular && max > 0) {
    iovec iov{text.data() + start, max};
    ssize_t n = preadv2(fd.get(), &iov, 1, 0, RWF_NOWAIT);
    if (n < 0 && errno == EAGAIN) {
      text.resize(start);
      return false;  // the kernel reads it meanwhile
    }
    if (n > 0) got = static_cast<size_t>(n);
  }
  err = ReadRangeFrom(fd.get(), path, 0, max, size, text, start, got);
  return true;
}

TreeStat::~TreeStat() {
  if (fd_ >= 0) close(fd_);
}

void TreeStat::Open(const std::string& root) {
  if (fd_ >= 0) close(fd_);
  fd_ = open(root.empty() ? "." : root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

namespace {
// A relative path of plain names, which means the same below the directory
// as joined to its path.
bool PlainRelative(std::string_view rel) {
  if (rel.empty() || rel.front() == '/' || rel.back() == '/') return false;
  size_t start = 0;
  while (start <= rel.size()) {
    size_t end = rel.find('/', start);
    if (end == std::string_view::npos) end = rel.size();
    std::string_view name = rel.substr(start, end - start);
    if (name.empty() || name == "." || name == "..") return false;
    start = end + 1;
  }
  return true;
}
}  // namespace

int TreeStat::Stat(std::string_view rel, const std::string& full, struct stat& st) const {
  if (fd_ >= 0 && rel.size() < 4096 && PlainRelative(rel)) {
    char buf[4096];
    rel.copy(buf, rel.size());
    buf[rel.size()] = 0;
    return fstatat(fd_, buf, &st, 0);
  }
  return stat(full.c_str(), &st);
}

Error MakeDirs(const std::string& path) {
  if (path.empty()) return Error();
  // Making it at once is the common case, and cheaper than looking first.
  if (mkdir(path.c_str(), 0755) == 0) return Error();
  if (errno == ENOENT || errno == ENOTDIR) {  // a parent is missing, or is no directory
    size_t slash = path.find_last_not_of('/');
    slash = slash == std::string::npos ? std::string::npos : path.rfind('/', slash);
    if (slash != std::string::npos && slash > 0) {
      if (Error err = MakeDirs(path.substr(0, slash))) return err;
    }
    if (mkdir(path.c_str(), 0755) == 0) return Error();
  }
  int err = errno;
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Error();  // there already, or made meanwhile
    return SysError("mkdir", path, ENOTDIR);
  }
  return SysError("mkdir", path, err);
}

Error WriteFileAtomic(const std::string& path, std::string_view data) {
  std::string tmp = TempPathFor(path);
  Fd fd(open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (fd.get() < 0) return SysError("open", path, errno);
  Error err = WriteAll(fd.get(), data.data(), data.size());
  if (err) err = Error("write " + path + ": " + err.message());
  if (close(fd.release()) != 0 && !err) err = SysError("close", path, errno);
  return Commit(tmp, path, std::move(err));
}

}  // namespace kelvara

// ---- writing beneath an open root ----

namespace kelvara {

namespace {

std::atomic<bool> noOpenat2{false};

bool PlainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

// `rel` split into its names; empty when it is not made of plain names.
std::vector<std::string> Names(std::string_view rel) {
  std::vector<std::string> names;
  size_t start = 0;
  while (start <= rel.size()) {
    size_t end = rel.find('/', start);
    if (end == std::string_view::npos) end = rel.size();
    std::string_view name = rel.substr(start, end - start);
    if (!PlainName(name)) return {};
    names.emplace_back(name);
    start = end + 1;
  }
  return names;
}

// Opens the directory `rel` beneath `root` without following any link: the
// kernel's own confined lookup where there is one, else name by name.
int OpenDirBeneath(int root, std::string_view rel) {
  if (rel.empty()) return openat(root, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  std::string path(rel);
  if (!noOpenat2.load(std::memory_order_relaxed)) {
    open_how how{};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    long fd = syscall(SYS_openat2, root, path.c_str(), &how, sizeof how);
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return static_cast<int>(fd);
    noOpenat2.store(true, std::memory_order_relaxed);
  }
  std::vector<std::string> names = Names(rel);
  if (names.empty()) {
    errno = EINVAL;
    return -1;
  }
  Fd dir(openat(root, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  for (const std::string& name : names) {
    if (dir.get() < 0) return -1;
    dir.Reset(openat(dir.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  return dir.release();
}

std::string_view Parent(std::string_view rel) {
  size_t slash = rel.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : rel.substr(0, slash);
}

std::string_view Leaf(std::string_view rel) {
  size_t slash = rel.rfind('/');
  return slash == std::string_view::npos ? rel : rel.substr(slash + 1);
}

std::string TempName(std::string_view name) {
  static const pid_t pid = getpid();
  return fmt::format(".{}.kelvara-{}-{}", name, pid, tempCounter++);
}

Error CommitAt(int dir, const std::string& tmp, std::string_view name, const std::string& shown,
               Error err) {
  std::string target(name);
  if (!err && renameat(dir, tmp.c_str(), dir, target.c_str()) != 0) {
    err = SysError("rename", shown, errno);
  }
  if (err) unlinkat(dir, tmp.c_str(), 0);
  return err;
}

}  // namespace

void SetNameByNameLookup(bool on) { noOpenat2.store(on); }

bool IsTempName(std::string_view name, int* pid) {
  if (name.size() < 3 || name[0] != '.') return false;
  size_t at = name.rfind(".kelvara-");
  if (at == std::string_view::npos || at == 0) return false;
  std::string_view tail = name.substr(at + 9);
  size_t dash = tail.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash + 1 == tail.size()) return false;
  auto digits = [](std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (!digits(tail.substr(0, dash)) || !digits(tail.substr(dash + 1)) || dash > 9) return false;
  if (pid) *pid = std::stoi(std::string(tail.substr(0, dash)));
  return true;
}

OutTree::~OutTree() {
  if (fd_ >= 0) close(fd_);
}

bool OutTree::StillThere() const {
  struct stat opened {
  }, named{};
  if (fd_ < 0 || fstat(fd_, &opened) != 0 || stat(root_.c_str(), &named) != 0) return false;
  return opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

Error OutTree::Open(const std::string& root) {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  root_ = root;
  if (Error err = kelvara::MakeDirs(root)) return err;
  fd_ = open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) return SysError("open", root, errno);
  return Error();
}

int OutTree::OpenDir(std::string_view rel, Error& err) const {
  int dir = OpenDirBeneath(fd_, rel);
  if (dir >= 0) return dir;
  const int code = errno;
  // Name what stands in the way: a link is never followed.
  std::string at = root_;
  Fd walk(openat(fd_, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  for (const std::string& name : Names(rel)) {
    at = JoinPath(at, name);
    struct stat st {};
    if (walk.get() < 0 || fstatat(walk.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) break;
    if (S_ISLNK(st.st_mode)) {
      err = Error(fmt::format("{} is a link where a directory is needed; it is not followed", at));
      errno = ELOOP;
      return -1;
    }
    if (!S_ISDIR(st.st_mode)) {
      err = SysError("open", at, ENOTDIR);
      errno = ENOTDIR;
      return -1;
    }
    walk.Reset(openat(walk.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  err = SysError("open", JoinPath(root_, std::string(rel)), code);
  errno = code;
  return -1;
}

Error OutTree::MakeDirs(std::string_view rel, bool* existed) const {
  if (existed) *existed = false;
  if (fd_ < 0) return Error("the output directory is not open");
  if (rel.empty()) {
    if (existed) *existed = true;
    return Error();
  }
  // Made in its parent at once, the common case in a fresh output; mkdirat
  // never follows a link at the name, it finds the name taken.
  Error err;
  Fd parent(OpenDir(Parent(rel), err));
  if (parent.get() < 0) {
    if (errno != ENOENT) return err;
    if (Error parentErr = MakeDirs(Parent(rel))) return parentErr;
    parent.Reset(OpenDir(Parent(rel), err));
    if (parent.get() < 0) return err;
  }
  std::string name(Leaf(rel));
  if (mkdirat(parent.get(), name.c_str(), 0755) == 0) return Error();
  if (errno != EEXIST) return SysError("mkdir", JoinPath(root_, std::string(rel)), errno);
  // There already, or made meanwhile: it must be a directory, not a link.
  Fd dir(OpenDir(rel, err));
  if (dir.get() < 0) return err;
  if (existed) *existed = true;
  return Error();
}

Error OutTree::MakeNext(DirRun& run, std::string_view rel, bool* existed) const {
  *existed = false;
  std::string_view up = Parent(rel);
  if (rel.empty() || fd_ < 0 || !PlainName(Leaf(rel))) return MakeDirs(rel, existed);
  if (run.parent_.get() < 0 || up != run.parentRel_) {
    Error err;
    run.parent_.Reset(OpenDir(up, err));
    run.parentRel_.assign(up);
    // A parent to make first (or in the way): the whole way, as MakeDirs.
    if (run.parent_.get() < 0) return MakeDirs(rel, existed);
  }
  std::string name(Leaf(rel));
  if (mkdirat(run.parent_.get(), name.c_str(), 0755) == 0) return Error();
  if (errno != EEXIST) return SysError("mkdir", JoinPath(root_, std::string(rel)), errno);
  // There already: it must be a directory, not a link.
  Error err;
  Fd dir(OpenDir(rel, err));
  *existed = dir.get() >= 0;
  return err;
}

void OutTree::MakeEach(const std::vector<std::string>& rels,
                       const std::function<void(size_t, Error, bool)>& done) const {
  DirRun run;
  for (size_t i = 0; i < rels.size(); ++i) {
    bool existed = false;
    Error err = MakeNext(run, rels[i], &existed);
    done(i, std::move(err), existed);
  }
}

Error OutTree::EnsureDirs(std::string_view rel) const {
  if (fd_ >= 0) {
    Fd dir(OpenDirBeneath(fd_, rel));
    if (dir.get() >= 0) return Error();
  }
  return MakeDirs(rel);
}

// The parent directory of the file `rel`, opened for `verb` (write,
// remove), or -1 with the error; `shown` is the path for messages.
int OutTree::OpenParent(std::string_view rel, std::string_view verb, std::string& shown,
                        Error& err) const {
  if (fd_ < 0) {
    err = Error("the output directory is not open");
    return -1;
  }
  shown = JoinPath(root_, std::string(rel));
  if (!PlainName(Leaf(rel))) {
    err = Error(fmt::format("{} {}: not a file name", verb, shown));
    return -1;
  }
  return OpenDir(Parent(rel), err);
}

Error OutTree::Write(std::string_view rel, std::string_view data) const {
  std::string shown;
  Error err;
  Fd dir(OpenParent(rel, "write", shown, err));
  if (dir.get() < 0) return err;
  return WriteAt(dir.get(), Leaf(rel), shown, data);
}

namespace {

// How a new file is given its name: an unnamed file linked in by its handle
// (AT_EMPTY_PATH, which needs a capability on some kernels), or through its
// /proc/self/fd entry; or the named form, a dot-name renamed into place.
std::atomic<WriteWay> writeWay{WriteWay::kLinkHandle};

bool Removed(int dir) {
  struct stat st {};
  return fstat(dir, &st) != 0 || st.st_nlink == 0;
}

// Gives the unnamed file `fd` the name `name` in `dir`, the way `way` says:
// 0 or -1 with errno.
int LinkUnnamed(int fd, int dir, const std::string& name, WriteWay way) {
  if (way == WriteWay::kLinkHandle) return linkat(fd, "", dir, name.c_str(), AT_EMPTY_PATH);
  char path[40];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  return linkat(AT_FDCWD, path, dir, name.c_str(), AT_SYMLINK_FOLLOW);
}

// The file `name` written as an unnamed file in `dir` and linked in, so that
// it is never seen half-written and no temporary name is made and renamed.
// Unwritten (`*done` false, nothing left behind) when the name is taken or
// the system offers no way to do it; the caller writes the named form then.
Error WriteUnnamed(int dir, std::string_view name, const std::string& shown, std::string_view data,
                   bool* done) {
  *done = false;
  WriteWay way = writeWay.load(std::memory_order_relaxed);
  if (way == WriteWay::kNamed) return Error();
  Fd fd(openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
  if (fd.get() < 0) {
    // Not offered by this file system (or kernel): never asked again.
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) writeWay.store(WriteWay::kNamed);
    return Error();  // other failures are the named form's to report
  }
  if (WriteAll(fd.get(), data.data(), data.size())) return Error();
  const std::string target(name);
  while (LinkUnnamed(fd.get(), dir, target, way) != 0) {
    // ENOENT is what a refused handle link and a missing /proc both give;
    // a directory removed meanwhile gives it too, and the named form
    // reports that.
    if (errno != ENOENT || Removed(dir)) return Error();
    way = way == WriteWay::kLinkHandle ? WriteWay::kLinkProc : WriteWay::kNamed;
    writeWay.store(way);
    if (way == WriteWay::kNamed) return Error();
  }
  *done = true;
  DropWritten(fd.get());
  if (close(fd.release()) != 0) return SysError("close", shown, errno);
  return Error();
}

}  // namespace

void SetWriteWay(WriteWay way) { writeWay.store(way); }

WriteWay CurrentWriteWay() { return writeWay.load(); }

Error OutTree::WriteNew(std::string_view rel, std::string_view data) const {
  std::string shown;
  Error err;
  Fd dir(OpenParent(rel, "write", shown, err));
  if (dir.get() < 0) return err;
  bool done = false;
  err = WriteUnnamed(dir.get(), Leaf(rel), shown, data, &done);
  if (done) return err;
  return WriteAt(dir.get(), Leaf(rel), shown, data);
}

Error OutTree::WriteAt(int dir, std::string_view name, const std::string& shown,
                       std::string_view data) const {
  std::string tmp = TempName(name);
  Fd fd(openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (fd.get() < 0) return SysError("open", shown, errno);
  Error err = WriteAll(fd.get(), data.data(), data.size());
  if (err) err = Error("write " + shown + ": " + err.message());
  if (!err) DropWritten(fd.get());
  if (close(fd.release()) != 0 && !err) err = SysError("close", shown, errno);
  return CommitAt(dir, tmp, name, shown, std::move(err));
}

namespace {

// Whether the regular file `name` in `dir` holds exactly `data`; its time set
// to now when it does and `touch` asks for it.
bool HoldsAt(int dir, const std::string& name, std::string_view data, bool touch) {
  Fd fd(openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<size_t>(st.st_size) != data.size()) {
    return false;
  }
  char buf[65536];
  size_t at = 0;
  while (at < data.size()) {
    ssize_t n = read(fd.get(), buf, std::min(sizeof buf, data.size() - at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || std::memcmp(buf, data.data() + at, static_cast<size_t>(n)) != 0) return false;
    at += static_cast<size_t>(n);
  }
  return !touch || futimens(fd.get(), nullptr) == 0;
}

}  // namespace

Error OutTree::Update(std::string_view rel, std::string_view data, bool touch) const {
  std::string shown;
  Error err;
  Fd dir(OpenParent(rel, "write", shown, err));
  if (dir.get() < 0) return err;
  if (HoldsAt(dir.get(), std::string(Leaf(rel)), data, touch)) return Error();
  return WriteAt(dir.get(), Leaf(rel), shown, data);
}

Result<size_t> OutTree::UpdateCopy(const std::string& from, std::string_view rel) const {
  std::string shown;
  Error err;
  Fd dir(OpenParent(rel, "write", shown, err));
  if (dir.get() < 0) return err;
  struct stat src {};
  if (lstat(from.c_str(), &src) == 0 && S_ISREG(src.st_mode) && src.st_size <= (16 << 20)) {
    std::string text;
    if (!ReadFile(from, text) && text.size() == static_cast<size_t>(src.st_size) &&
        HoldsAt(dir.get(), std::string(Leaf(rel)), text, false)) {
      return text.size();
    }
  }
  return CopyAt(dir.get(), Leaf(rel), shown, from);
}

Result<size_t> OutTree::Copy(const std::string& from, std::string_view rel) const {
  std::string shown;
  Error err;
  Fd dir(OpenParent(rel, "write", shown, err));
  if (dir.get() < 0) return err;
  return CopyAt(dir.get(), Leaf(rel), shown, from);
}

Result<size_t> OutTree::CopyAt(int dir, std::string_view leaf, const std::string& shown,
                               const std::string& from) const {
  const std::string name(leaf);
  struct stat st {};
  if (lstat(from.c_str(), &st) != 0) return SysError("lstat", from, errno);
  std::string tmp = TempName(name);
  if (S_ISLNK(st.st_mode)) {
    char target[PATH_MAX + 1];
    ssize_t n = readlink(from.c_str(), target, PATH_MAX);
    if (n < 0) return SysError("readlink", from, errno);
    std::string want(target, static_cast<size_t>(n));
    ssize_t m = readlinkat(dir, name.c_str(), target, PATH_MAX);
    if (m >= 0 && std::string(target, static_cast<size_t>(m)) == want) return size_t{1};
    if (symlinkat(want.c_str(), dir, tmp.c_str()) != 0) return SysError("symlink", shown, errno);
    if (Error e = CommitAt(dir, tmp, name, shown, Error())) return e;
    return size_t{1};
  }
  Fd in(open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return SysError("open", from, errno);
  Fd out(openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (out.get() < 0) return SysError("open", shown, errno);
  size_t copied = 0;
  Error err;
  while (true) {
    ssize_t n = sendfile(out.get(), in.get(), nullptr, 1 << 30);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = SysError("copy", from, errno);
      break;
    }
    if (n == 0) break;
    copied += static_cast<size_t>(n);
  }
  if (close(out.release()) != 0 && !err) err = SysError("close", shown, errno);
  if (Error e = CommitAt(dir, tmp, name, shown, std::move(err))) return e;
  return copied;
}

Error OutTree::Remove(std::string_view rel) const {
  std::string shown;
  Error err;
  Fd dir(OpenParent(rel, "remove", shown, err));
  if (dir.get() < 0) return err;
  std::string name(Leaf(rel));
  if (unlinkat(dir.get(), name.c_str(), 0) != 0 && errno != ENOENT) {
    return SysError("remove", shown, errno);
  }
  return Error();
}

size_t OutTree::RemoveLeftovers(std::string_view rel) const {
  if (fd_ < 0) return 0;
  Error err;
  Fd path(OpenDir(rel, err));
  if (path.get() < 0) return 0;
  int fd = openat(path.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return 0;
  }
  static const pid_t self = getpid();
  size_t removed = 0;
  while (dirent* e = readdir(dir)) {
    int pid = 0;
    if (!IsTempName(e->d_name, &pid) || pid == self || pid <= 0) continue;
    // The writer is gone: its file will never be finished.
    if (kill(pid, 0) == 0 || errno != ESRCH) continue;
    if (unlinkat(dirfd(dir), e->d_name, 0) == 0) ++removed;
  }
  closedir(dir);
  return removed;
}

}  // namespace kelvara

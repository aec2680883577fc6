#include "base/fs.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "base/fd.h"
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
  return Error();
}

Error ReadFileRange(const std::string& path, size_t offset, size_t max, std::string& text,
                    size_t& size) {
  size = 0;
  Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return SysError("open", path, errno);
  struct stat st {};
  if (fstat(fd.get(), &st) == 0) size = static_cast<size_t>(st.st_size);
  // A regular file holds no more than its size says; other files are read
  // up to `max`.
  if (S_ISREG(st.st_mode)) max = std::min(max, size > offset ? size - offset : 0);
  size_t start = text.size();
  text.resize(start + max);
  size_t got = 0;
  while (got < max) {
    ssize_t n =
        pread(fd.get(), text.data() + start + got, max - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      text.resize(start + got);
      return SysError("read", path, errno);
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  text.resize(start + got);
  return Error();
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

namespace {

// Whether the regular file at `path` holds exactly `data`.
bool Holds(const std::string& path, std::string_view data) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (static_cast<size_t>(st.st_size) != data.size()) return false;
  Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return false;
  char buf[65536];
  size_t at = 0;
  while (at < data.size()) {
    ssize_t n = read(fd.get(), buf, std::min(sizeof buf, data.size() - at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    if (std::memcmp(buf, data.data() + at, static_cast<size_t>(n)) != 0) return false;
    at += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

Error UpdateFile(const std::string& path, std::string_view data, bool touch) {
  if (Holds(path, data) && (!touch || utimensat(AT_FDCWD, path.c_str(), nullptr, 0) == 0)) {
    return Error();
  }
  return WriteFileAtomic(path, data);
}

Result<size_t> UpdateCopy(const std::string& from, const std::string& to) {
  struct stat src {
  }, dst{};
  if (lstat(from.c_str(), &src) == 0 && S_ISREG(src.st_mode) && lstat(to.c_str(), &dst) == 0 &&
      S_ISREG(dst.st_mode) && src.st_size == dst.st_size && src.st_size <= (16 << 20)) {
    std::string text;
    if (!ReadFile(from, text) && text.size() == static_cast<size_t>(src.st_size) &&
        Holds(to, text)) {
      return text.size();
    }
  }
  return CopyFile(from, to);
}

Result<size_t> CopyFile(const std::string& from, const std::string& to) {
  struct stat st {};
  if (lstat(from.c_str(), &st) != 0) return SysError("lstat", from, errno);
  if (S_ISLNK(st.st_mode)) {
    char target[PATH_MAX + 1];
    ssize_t n = readlink(from.c_str(), target, PATH_MAX);
    if (n < 0) return SysError("readlink", from, errno);
    std::string want(target, static_cast<size_t>(n));
    ssize_t m = readlink(to.c_str(), target, PATH_MAX);
    if (m >= 0 && std::string(target, static_cast<size_t>(m)) == want) return size_t{1};
    std::string tmp = TempPathFor(to);
    if (symlink(want.c_str(), tmp.c_str()) != 0) return SysError("symlink", to, errno);
    if (Error err = Commit(tmp, to, Error())) return err;
    return size_t{1};
  }
  Fd in(open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return SysError("open", from, errno);
  std::string tmp = TempPathFor(to);
  Fd out(open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (out.get() < 0) return SysError("open", to, errno);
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
  if (close(out.release()) != 0 && !err) err = SysError("close", to, errno);
  if (Error e = Commit(tmp, to, std::move(err))) return e;
  return copied;
}

}  // namespace kelvara

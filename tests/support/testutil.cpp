/*
 * Backs tests with real files and real child processes: scratch trees with controlled ages and
 * permissions, and programs run to completion with their output captured. RunKelvara only picks
 * the binary and puts it in front of the arguments; RunProgram does the fork, the optional change
 * of user and the collection of results. A test of permissions calls UnprivilegedOwner once its
 * files are in place, since only what exists then changes hands, and passes the result on as the
 * user; -1 means no switch in both places.
 */
#include "support/testutil.h"

#include <fcntl.h>
#include <grp.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace kelvara::testing {

TempDir::TempDir() {
  char tmpl[] = "/tmp/kelvara-test-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Restore permissions tests may have taken away, so removal works.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // The mode is restored before the iterator advances, because advancing is what opens the
    // directory. Links are left out since chmod follows them and could alter something outside the
    // tree.
    if (it->is_directory(ec) && !it->is_symlink(ec)) chmod(it->path().c_str(), 0755);
  }
  chmod(path_.c_str(), 0755);
  std::filesystem::remove_all(path_, ec);
}

void WriteFile(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool Exists(const std::string& path) {
  struct stat st {};
  // lstat looks at the link itself, so a dangling symbolic link counts as existing.
  return lstat(path.c_str(), &st) == 0;
}

void DropFromCache(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  // Dirty pages cannot be dropped from the cache, so they are written out before the advice is
  // given.
  fdatasync(fd);
  posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  close(fd);
}

void SetMtime(const std::string& path, long long sec, long nsec) {
  struct timespec times[2];
  times[0].tv_sec = sec;
  times[0].tv_nsec = nsec;
  times[1] = times[0];
  utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

void AgeTree(const std::string& dir, long long sec) {
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // is_directory follows links, so a link to a directory is skipped too; directories keep their
    // own times.
    if (!it->is_directory(ec)) SetMtime(it->path().string(), sec);
  }
}

long long MtimeNs(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return -1;
  return st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
}

namespace {

std::string Slurp(int fd) {
  std::string out;
  char buf[65536];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

}  // namespace

RunResult RunProgram(const std::vector<std::string>& argv, const std::string& cwd, int user) {
  // Standard output and error go to temporary files, so neither pipe can fill.
  char outName[] = "/tmp/kelvara-out-XXXXXX";
  char errName[] = "/tmp/kelvara-err-XXXXXX";
  int outFd = mkstemp(outName), errFd = mkstemp(errName);
  RunResult r;
  pid_t pid = fork();
  if (pid == 0) {
    // The user goes last: after setuid the process would no longer have the right to change its
    // groups.
    if (user >= 0 && (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(user)) != 0 ||
                      setuid(static_cast<uid_t>(user)) != 0)) {
      _exit(126);
    }
    if (chdir(cwd.c_str()) != 0) _exit(126);
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    dup2(outFd, 1);
    dup2(errFd, 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // Death by a signal maps above 128: SIGKILL, 9, gives 137, while a plain exit with 3 stays 3.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // The child wrote through the same open file descriptions, so the offsets stand where it stopped
  // and must go back to 0 before reading.
  lseek(outFd, 0, SEEK_SET);
  lseek(errFd, 0, SEEK_SET);
  r.out = Slurp(outFd);
  r.err = Slurp(errFd);
  close(outFd);
  close(errFd);
  unlink(outName);
  unlink(errName);
  return r;
}

std::string KelvaraBinary() {
  const char* other = std::getenv("KELVARA_TEST_BINARY");
  return other && *other ? other : KELVARA_BINARY;
}

RunResult RunKelvara(const std::vector<std::string>& args, const std::string& cwd, int user) {
  std::vector<std::string> argv{KelvaraBinary()};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv, cwd, user);
}

int UnprivilegedOwner(const std::string& dir) {
  if (geteuid() != 0) return -1;
  constexpr int kNobody = 65534;
  std::error_code ec;
  if (lchown(dir.c_str(), kNobody, kNobody) != 0) throw std::runtime_error("lchown failed");
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (lchown(it->path().c_str(), kNobody, kNobody) != 0)
      throw std::runtime_error("lchown failed");
  }
  return kNobody;
}

}  // namespace kelvara::testing

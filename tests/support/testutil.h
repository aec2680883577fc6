// Helpers for tests that build real sites: temporary directories, files with
// chosen modification times, and runs of the kelvara binary.
#pragma once

#include <string>
#include <vector>

namespace kelvara::testing {

// A fresh directory under /tmp, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() joined with `rel`.
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

// Writes `text` to `path`, creating parent directories.
void WriteFile(const std::string& path, const std::string& text);
std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);
// Sets the modification time (seconds since the epoch, plus nanoseconds).
void SetMtime(const std::string& path, long long sec, long nsec = 0);
// Sets the modification time of every file below `dir` (not following links):
// files written just before a build count as possibly changed again by the
// build after it; aged ones do not.
void AgeTree(const std::string& dir, long long sec);
long long MtimeNs(const std::string& path);
// Leaves the file out of the page cache, where the file system allows it.
void DropFromCache(const std::string& path);

struct RunResult {
  int status = -1;
  std::string out;  // standard output
  std::string err;  // standard error
};

// The kelvara binary tests run: the one built, or KELVARA_TEST_BINARY when
// set (a long property run on a copy while the build tree is rebuilt).
std::string KelvaraBinary();
// Runs the kelvara binary with `args` in the directory `cwd`; with `user`,
// as that user (the caller being root).
RunResult RunKelvara(const std::vector<std::string>& args, const std::string& cwd = ".",
                     int user = -1);
// Runs any program with arguments (no shell).
RunResult RunProgram(const std::vector<std::string>& argv, const std::string& cwd = ".",
                     int user = -1);

// File permissions do not bind root. A test of them run as root gives its
// directory (and everything in it) to an unprivileged user and runs kelvara
// as that user: returns the user, or -1 when not run as root.
int UnprivilegedOwner(const std::string& dir);

}  // namespace kelvara::testing

#include "site/stale_outputs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/fs.h"
#include "base/utils.h"

namespace kelvara {

namespace {

// The directories opened on the way down, closed on the way out.
struct DirChain {
  std::vector<int> fds;
  ~DirChain() {
    for (int fd : fds) close(fd);
  }
};

}  // namespace

Result<Removal> RemoveOutput(const OutTree& out, std::string_view rel, BuildRecord::Kind kind) {
  const std::string& root = out.root();
  if (!BuildRecord::ValidOutputPath(rel)) return Removal::kLeft;
  std::vector<std::string> names = Split(rel, "/");
  DirChain chain;
  int top = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (top < 0) {
    if (errno == ENOENT) return Removal::kGone;
    return SysError("open", root, errno);
  }
  chain.fds.push_back(top);
  for (size_t i = 0; i + 1 < names.size(); ++i) {
    int fd =
        openat(chain.fds.back(), names[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      // Missing, or a link or a file where a directory was: nothing of ours.
      return errno == ENOENT ? Removal::kGone : Removal::kLeft;
    }
    chain.fds.push_back(fd);
  }
  struct stat st {};
  if (fstatat(chain.fds.back(), names.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? Removal::kGone : Removal::kLeft;
  }
  bool ours = kind == BuildRecord::Kind::kLink ? S_ISLNK(st.st_mode) : S_ISREG(st.st_mode);
  if (!ours) return Removal::kLeft;
  if (Error err = out.Remove(rel)) return err;
  // The directories it leaves empty, deepest first; the first that is not
  // empty ends it.
  for (size_t i = names.size() - 1; i-- > 0;) {
    if (unlinkat(chain.fds[i], names[i].c_str(), AT_REMOVEDIR) != 0) break;
  }
  return Removal::kRemoved;
}

}  // namespace kelvara

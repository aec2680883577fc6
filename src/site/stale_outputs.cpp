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

namespace {

// Opens the directories down to the parent of `rel` and looks at its last
// name: kRemoved when it is ours to remove.
Result<Removal> Look(const OutTree& out, std::string_view rel, BuildRecord::Kind kind,
                     DirChain& chain, std::vector<std::string>& names) {
  const std::string& root = out.root();
  if (!BuildRecord::ValidOutputPath(rel)) return Removal::kLeft;
  names = Split(rel, "/");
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
  return ours ? Removal::kRemoved : Removal::kLeft;
}

}  // namespace

Result<Removal> CheckRemoval(const OutTree& out, std::string_view rel, BuildRecord::Kind kind) {
  DirChain chain;
  std::vector<std::string> names;
  auto looked = Look(out, rel, kind, chain, names);
  if (!looked || *looked != Removal::kRemoved) return looked;
  if (faccessat(chain.fds.back(), ".", W_OK | X_OK, 0) != 0) {
    return SysError("remove", JoinPath(out.root(), std::string(rel)), errno);
  }
  return Removal::kRemoved;
}

Result<Removal> RemoveOutput(const OutTree& out, std::string_view rel, BuildRecord::Kind kind) {
  DirChain chain;
  std::vector<std::string> names;
  auto looked = Look(out, rel, kind, chain, names);
  if (!looked || *looked != Removal::kRemoved) return looked;
  if (Error err = out.Remove(rel)) return err;
  // The directories it leaves empty, deepest first; the first that is not
  // empty ends it.
  for (size_t i = names.size() - 1; i-- > 0;) {
    if (unlinkat(chain.fds[i], names[i].c_str(), AT_REMOVEDIR) != 0) break;
  }
  return Removal::kRemoved;
}

}  // namespace kelvara

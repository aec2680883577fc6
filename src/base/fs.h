// File-system helpers: whole-file reads, directory creation, and output
// written so that nothing is lost or half-written.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/fd.h"

namespace kelvara {

// The status of files below one directory, looked up from the directory
// itself instead of from the start of the whole path each time.
class TreeStat {
 public:
  TreeStat() = default;
  TreeStat(const TreeStat&) = delete;
  TreeStat& operator=(const TreeStat&) = delete;
  ~TreeStat();
  // Opens `root` (a missing one is fine: paths are then looked up whole).
  void Open(const std::string& root);
  // stat() of `full`, which is JoinPath(root, rel); 0 or -1 with errno.
  int Stat(std::string_view rel, const std::string& full, struct stat& st) const;

 private:
  int fd_ = -1;
};

// "op path: reason" from errno, in the system's usual lower-case form.
Error SysError(std::string_view op, std::string_view path, int err);

// Reads a whole file. On a failure part-way, `text` holds what was read.
Error ReadFile(const std::string& path, std::string& text);
// Reads up to `max` bytes of a file from `offset`, appending them to `text`;
// `size` gets the file's size. On a failure part-way, `text` holds what was read.
Error ReadFileRange(const std::string& path, size_t offset, size_t max, std::string& text,
                    size_t& size);
// Reads the `max` bytes of a file from `offset`, where its status said they
// are (fewer if it has shrunk since), appending them to `text`: the status
// is not looked up again. On a failure part-way, `text` holds what was read.
Error ReadFileSpan(const std::string& path, size_t offset, size_t max, std::string& text);
// ReadFileRange from the start, if the page cache holds the file's start:
// true once read (or failed), false, with nothing read, when the read would
// wait for the disk.
bool ReadStartIfCached(const std::string& path, size_t max, std::string& text, size_t& size,
                       Error& err);
// Creates a directory and its missing parents with mode 0755 (before umask).
Error MakeDirs(const std::string& path);
// Writes `data` to `path` through a temporary file (a dot-name in the same
// directory) renamed into place; a link at `path` is replaced, never followed.
Error WriteFileAtomic(const std::string& path, std::string_view data);

// A directory tree written through a handle on its root: every directory
// and file beneath it is reached name by name without following a link, so
// whatever links stand in the tree (copied from a source, or put there by
// someone else) nothing is written, replaced or removed outside it. Paths
// are relative to the root, made of plain names.
class OutTree {
 public:
  OutTree() = default;
  OutTree(const OutTree&) = delete;
  OutTree& operator=(const OutTree&) = delete;
  ~OutTree();
  // Makes `root` if missing (links on the way to it are the user's own) and
  // opens it.
  Error Open(const std::string& root);
  bool IsOpen() const { return fd_ >= 0; }
  // Whether the root's path still names the directory opened (it was not
  // removed or replaced since).
  bool StillThere() const;
  const std::string& root() const { return root_; }

  // Makes the directory `rel` and its missing parents (mode 0755 before the
  // umask); `existed` tells whether it was there already. A link or a file
  // where a directory is needed is an error.
  Error MakeDirs(std::string_view rel, bool* existed = nullptr) const;
  // The parent directory a run of MakeNext calls keeps open.
  class DirRun {
   public:
    void Close() {
      parent_.Close();
      parentRel_.clear();
    }

   private:
    friend class OutTree;
    Fd parent_;
    std::string parentRel_;
  };
  // MakeDirs of `rel`, one of a run of directories: the parent directory is
  // kept open in `run` from one call to the next while it is the same (a run
  // of directories side by side costs one call each).
  Error MakeNext(DirRun& run, std::string_view rel, bool* existed) const;
  // MakeNext of each of `rels` in turn; `done(i, error, existed)` after each.
  void MakeEach(const std::vector<std::string>& rels,
                const std::function<void(size_t, Error, bool)>& done) const;
  // As MakeDirs, for a directory that is most likely there already: looked
  // up first.
  Error EnsureDirs(std::string_view rel) const;
  // As WriteFileAtomic, beneath the root: a link at `rel` is replaced.
  Error Write(std::string_view rel, std::string_view data) const;
  // As Write, for a file that most likely is not there yet (the first
  // build of an output): written unnamed and linked in where the system
  // allows it, which costs one directory change instead of two; a file
  // found there is replaced as Write does.
  Error WriteNew(std::string_view rel, std::string_view data) const;
  // As Write, but when the regular file at `rel` already holds exactly
  // `data`, only its modification time is set to now (rewriting a file costs
  // far more than reading it), or, without `touch`, nothing is done.
  Error Update(std::string_view rel, std::string_view data, bool touch = true) const;
  // Copies a source file's bytes to `rel`, or re-creates a symbolic link with
  // the same target text; (bytes copied, error). A link already there with
  // the same target is up to date; another one is replaced.
  Result<size_t> Copy(const std::string& from, std::string_view rel) const;
  // As Copy, but a regular file at `rel` that already holds the same bytes
  // is left as it is (a file of up to 16 MiB is compared).
  Result<size_t> UpdateCopy(const std::string& from, std::string_view rel) const;
  // Removes the file or link at `rel` (a link is removed, not followed).
  Error Remove(std::string_view rel) const;
  // Removes the temporary files of a writer process that is gone from the
  // directory `rel`; how many.
  size_t RemoveLeftovers(std::string_view rel) const;

 private:
  // The directory `rel` opened beneath the root, or -1 with the error.
  int OpenDir(std::string_view rel, Error& err) const;
  int OpenParent(std::string_view rel, std::string_view verb, std::string& shown, Error& err) const;
  // Write and Copy of the file `name` in the open directory `dir`.
  Error WriteAt(int dir, std::string_view name, const std::string& shown,
                std::string_view data) const;
  Result<size_t> CopyAt(int dir, std::string_view name, const std::string& shown,
                        const std::string& from) const;
  int fd_ = -1;
  std::string root_;
};

// Looks paths beneath an OutTree up name by name even where the kernel can
// confine a lookup itself: older kernels take this way, and tests use it to
// see that it holds as well.
void SetNameByNameLookup(bool on);

// How WriteNew names a new file. It starts with the first and steps down
// for good when the system refuses one; tests set it to try each.
enum class WriteWay {
  kLinkHandle,  // an unnamed file linked in by its descriptor
  kLinkProc,    // an unnamed file linked in through /proc/self/fd
  kNamed,       // a temporary dot-name renamed into place
};
void SetWriteWay(WriteWay way);
WriteWay CurrentWriteWay();

// Whether a name is one of the temporary files a writer makes beside its
// target, and the writer's process id.
bool IsTempName(std::string_view name, int* pid = nullptr);

}  // namespace kelvara

// File-system helpers: whole-file reads, directory creation, and output
// written so that nothing is lost or half-written.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "base/error.h"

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
// Creates a directory and its missing parents with mode 0755 (before umask).
Error MakeDirs(const std::string& path);
// Writes `data` to `path` through a temporary file (a dot-name in the same
// directory) renamed into place; a link at `path` is replaced, never followed.
Error WriteFileAtomic(const std::string& path, std::string_view data);
// As WriteFileAtomic, but when the regular file at `path` already holds
// exactly `data`, only its modification time is set to now (rewriting a file
// costs far more than reading it), or, without `touch`, nothing is done.
Error UpdateFile(const std::string& path, std::string_view data, bool touch = true);
// Copies a file's bytes, or re-creates a symbolic link with the same target
// text; (bytes copied, error). A link already there with the same target is
// up to date; another one is replaced.
Result<size_t> CopyFile(const std::string& from, const std::string& to);
// As CopyFile, but a regular file at `to` that already holds the same bytes
// is left as it is (a file of up to 16 MiB is compared).
Result<size_t> UpdateCopy(const std::string& from, const std::string& to);

}  // namespace kelvara

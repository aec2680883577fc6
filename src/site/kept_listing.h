// The directory listings of the last walk, kept beside the configuration
// file: a directory that still has the same identity, size and times has the
// same entries, so the next walk takes them from here instead of reading it.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/kept_file.h"

namespace kelvara {

class ListingCache {
 public:
  ListingCache();
  // Where the listings of the site configured by `configPath` are kept.
  static std::string PathFor(const std::string& configPath);

  struct Entry {
    std::string_view name;
    bool dir = false;
  };
  using Entries = std::vector<Entry>;

  // Reads kept listings; a missing, foreign or damaged file gives none.
  void Load(const std::string& path);
  // The entries kept for the directory at `path`, in the order they were
  // added, when it still has `stamp`; they are kept for the next walk too.
  // Names point into the cache.
  bool Take(std::string_view path, const FileStamp& stamp, Entries& entries);

  // Keeps the entries of the directory at `path` for the next walk, unless
  // it changed so recently (against `now`) that a change in the same clock
  // tick could go unseen.
  void Add(std::string_view path, const FileStamp& stamp, const Entries& entries, int64_t now);
  // Writes what was added when it differs from what was loaded. Errors are
  // ignored: the listings only save time.
  void Save(const std::string& path);

 private:
  struct Dir {
    FileStamp stamp;
    uint32_t count = 0;
    size_t first = 0;         // its first entry in entries_
    std::string_view record;  // all of it as saved
  };
  KeptBytes loaded_;
  std::unordered_map<std::string_view, Dir> dirs_;
  Entries entries_;  // every directory's, read once when loaded
  std::string next_;
};

}  // namespace kelvara

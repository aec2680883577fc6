// The walk of the source tree: which files there are, in walk order.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/kept_file.h"
#include "site/kept_listing.h"

namespace kelvara {

struct SourceFile;

// Walk order, where every directory's entries come in byte order of their
// names and a directory's contents take its place: paths compared byte by
// byte with each '/' below every other byte.
bool WalkLess(std::string_view a, std::string_view b);

// A file the walk found: made and looked at on a worker, in the room kept
// for it, then made into pages in walk order.
struct FoundFile {
  void* room = nullptr;
  const std::string* dir = nullptr;  // its directory's relative path
  std::string_view name;
  std::atomic<bool> made{false};  // the file is there and looked at
  // Taken by the thread that looks at it: the stream's, or the one that
  // needs it next and finds it not taken yet.
  std::atomic<bool> taken{false};
  bool Take() { return !taken.exchange(true, std::memory_order_acq_rel); }
  SourceFile& file() const { return *static_cast<SourceFile*>(room); }
};

// The source tree walked without following links. A directory unchanged
// since the last walk gives the entries it had then; files are handed on as
// directories are listed; the walk order is put together at the end.
class Walker {
 public:
  // Gets the relative path of a file's directory and its name (both empty
  // for a root that is a file), which stay in place until the walker goes.
  using Visit = std::function<FoundFile*(const std::string& dir, std::string_view name)>;
  using Failed = std::function<void(const std::string& dir, Error err)>;
  // `keptIn` is the directory the listings are kept in: writing them changes
  // it, so its own listing is read every time.
  Walker(Visit visit, Failed failed, ListingCache& listings, const std::string& keptIn,
         int64_t now);

  // Walks the directory `root`.
  void Walk(const std::string& root);
  // Takes a root that is a file.
  void One();
  // The files in walk order.
  std::vector<FoundFile*> Order() const;

 private:
  struct Item {
    FoundFile* file;  // null for a directory
    size_t dir;       // the directory's entries in dirs_
  };
  using Entries = ListingCache::Entries;

  void Read(const std::string& dir, const std::string& relDir, size_t node);
  // The entries of a directory in name order; names point into `names` or
  // into the kept listings.
  bool List(const std::string& dir, std::string& names, Entries& entries);
  bool ReadDir(const std::string& dir, std::string& names, Entries& entries);
  void Emit(size_t node, std::vector<FoundFile*>& out) const;

  Visit visit_;
  Failed failed_;
  ListingCache& listings_;
  const int64_t now_;
  FileStamp keptIn_;
  std::vector<std::vector<Item>> dirs_;
  std::deque<std::string> rels_;   // directories' relative paths
  std::deque<std::string> names_;  // names read from directories
};

}  // namespace kelvara

// The page headers of the last build, kept beside the configuration file: a
// source file that still has the same identity, size and times is not opened
// again to learn its header; its header processors are handed the same first
// bytes of it instead.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/kept_file.h"

namespace kelvara {

class HeadCache {
 public:
  // Where the cache of the site configured by `configPath` is kept.
  static std::string PathFor(const std::string& configPath);

  struct Entry {
    FileStamp stamp;
    std::string_view head;
    size_t begin = 0, end = 0;  // where the entry lies in the file
  };

  // Reads a kept cache; a missing, foreign or damaged file gives an empty one.
  void Load(const std::string& path);
  // The entry kept for the page of `source` made by the rule with `ruleKey`,
  // when the file still has `stamp`; null otherwise. Safe to call from
  // several threads.
  const Entry* Find(std::string_view source, uint64_t ruleKey, const FileStamp& stamp) const;

  // The next cache is made in walk order of entries kept as they were and
  // of new ones; while it matches the loaded one, nothing is copied.
  void Keep(const Entry& entry);
  // Adds a head, unless the file changed so recently (against `now`, in
  // nanoseconds since the epoch) that a write in the same clock tick could
  // go unseen.
  void Add(std::string_view source, uint64_t ruleKey, const FileStamp& stamp, std::string_view head,
           int64_t now);
  // Writes the next cache when it differs from the loaded one. Errors are
  // ignored: the cache only saves time.
  void Save(const std::string& path);

 private:
  // The next cache stops being a prefix of the loaded one.
  void Diverge();
  // The next cache is made of pieces of the loaded one (kept entries, next
  // to each other mostly) and of `fresh_` (new entries), put together only
  // when it is written.
  struct Piece {
    bool fresh = false;
    size_t begin = 0, end = 0;
  };
  void AddPiece(bool fresh, size_t begin, size_t end);
  std::vector<Piece> pieces_;
  std::string fresh_;

  KeptBytes loaded_;
  // The loaded entries, found through an open-addressing table of their
  // keys' hashes (keys point into loaded_): one lookup per file of the site.
  struct Slot {
    uint64_t hash = 0;
    uint32_t entry = 0;  // index + 1; 0 for a free slot
  };
  std::vector<Entry> entries_;
  std::vector<std::string_view> keys_;
  std::vector<Slot> slots_;
  // False when a key repeats.
  bool Index();
  void Discard();
  size_t same_ = 0;  // the next cache is loaded_[0, same_) while not diverged
  bool diverged_ = false;
};

// A stable key for a rule's text under its pattern.
uint64_t RuleKey(std::string_view pattern, std::string_view ruleText);

}  // namespace kelvara

/*
 * Carries directory listings from one walk to the next, looked up by path and stamp. Load parses
 * the records into dirs_ and entries_, whose paths and names are views into loaded_. Take hands
 * out a listing and also copies its raw record to next_, Add encodes a new one there, and Save
 * writes next_ when it differs. A directory neither taken nor added drops out. Load resets next_,
 * so it has to come before both.
 */
#include "site/kept_listing.h"

#include <cstdio>

#include "base/fs.h"
#include "base/utils.h"

namespace kelvara {

namespace {

constexpr std::string_view kMagic = "kelvara listings 2\n";

// A name a directory listing can hold, as the walk takes it: one plain
// name, no hidden file.
bool WalkableName(std::string_view name, bool dir) {
  if (name.empty() || name == "." || name == "..") return false;
  if (name.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) return false;
  // The dot rule is for files alone: ".git" passes as a directory but is refused as a file.
  return dir || name[0] != '.';
}

// One entry: whether it is a directory, then its name.
bool ReadEntry(KeptReader& in, ListingCache::Entry& entry) {
  uint8_t dir = 0;
  uint32_t len = 0;
  if (!in.Get(dir) || dir > 1 || !in.Get(len) || !in.Bytes(len, entry.name)) return false;
  entry.dir = dir == 1;
  return WalkableName(entry.name, entry.dir);
}

}  // namespace

ListingCache::ListingCache() : next_(NewKept(kMagic)) {}

std::string ListingCache::PathFor(const std::string& configPath) {
  return JoinPath(DirName(configPath), ".kelvara-listing");
}

void ListingCache::Load(const std::string& path) {
  loaded_.clear();
  dirs_.clear();
  entries_.clear();
  next_ = NewKept(kMagic);
  if (!LoadKept(path, kMagic, loaded_)) return;
  KeptReader in(loaded_.view(), KeptStart(kMagic));
  while (!in.done()) {
    size_t start = in.pos();
    uint32_t pathLen = 0;
    std::string_view dirPath;
    Dir dir;
    bool ok =
        in.Get(pathLen) && in.Bytes(pathLen, dirPath) && in.Get(dir.stamp) && in.Get(dir.count);
    // All directories share entries_, so an index is stored: it stays right when the vector grows
    // and moves its elements.
    dir.first = entries_.size();
    Entry entry;
    for (uint32_t i = 0; ok && i < dir.count; ++i) {
      ok = ReadEntry(in, entry);
      entries_.push_back(entry);
    }
    if (ok) {
      // The record spans the path length through the last entry, so Take can append it without
      // encoding it again.
      dir.record = loaded_.view().substr(start, in.pos() - start);
      // The walk lists each directory once: a repeated one is a forged file.
      ok = dirs_.emplace(dirPath, dir).second;
    }
    if (!ok) {
      dirs_.clear();  // damaged: trust none of it
      entries_.clear();
      loaded_.clear();
      return;
    }
  }
}

bool ListingCache::Take(std::string_view path, const FileStamp& stamp, Entries& entries) {
  auto it = dirs_.find(path);
  if (it == dirs_.end() || !(it->second.stamp == stamp)) return false;
  const Dir& dir = it->second;
  auto first = entries_.begin() + static_cast<std::ptrdiff_t>(dir.first);
  entries.assign(first, first + dir.count);
  // Each call appends the record, so take a directory once per walk: a second copy would make the
  // next Load refuse the whole file.
  next_ += dir.record;
  return true;
}

void ListingCache::Add(std::string_view path, const FileStamp& stamp, const Entries& entries,
                       int64_t now) {
  if (stamp.Recent(now)) return;
  PutValue(next_, static_cast<uint32_t>(path.size()));
  next_ += path;
  PutValue(next_, stamp);
  PutValue(next_, static_cast<uint32_t>(entries.size()));
  for (const Entry& entry : entries) {
    PutValue(next_, static_cast<uint8_t>(entry.dir ? 1 : 0));
    PutValue(next_, static_cast<uint32_t>(entry.name.size()));
    next_ += entry.name;
  }
}

void ListingCache::Save(const std::string& path) {
  // The checksum is the same when the records are.
  if (loaded_.size() == next_.size() && loaded_.view().substr(KeptStart(kMagic)) ==
                                            std::string_view(next_).substr(KeptStart(kMagic))) {
    return;
  }
  if (next_.size() <= KeptStart(kMagic)) {
    // No listing is left to write, so the old file goes, but only if this cache loaded something
    // from it.
    if (!loaded_.empty()) (void)std::remove(path.c_str());
    return;
  }
  (void)SaveKept(path, kMagic, next_);
}

}  // namespace kelvara

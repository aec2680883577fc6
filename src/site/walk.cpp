/*
 * Walks a source tree and hands each file to a callback as soon as its directory is listed. A
 * directory's entries come from the kept listings or, failing that, from the disk, sorted by name
 * and kept for the next walk. Files are therefore visited before the contents of sibling
 * directories; a tree of slots linked by index records where each belongs, and a final pass reads
 * it in walk order. Both entry points expect a fresh walker, as the final pass starts at slot 0.
 */
#include "site/walk.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/fs.h"

namespace kelvara {

bool WalkLess(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    // As 0, the slash puts "a/z.md" before "a-b.md" (0 against 45). Unsigned bytes keep non-ASCII
    // names after ASCII ones.
    unsigned char x = a[i] == '/' ? 0 : static_cast<unsigned char>(a[i]);
    unsigned char y = b[i] == '/' ? 0 : static_cast<unsigned char>(b[i]);
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

namespace {

// Names in one directory mostly share a long start: the eight bytes after
// it, packed into a number, settle most comparisons.
void SortByName(ListingCache::Entries& items) {
  if (items.size() < 2) return;
  std::string_view first = items[0].name;
  size_t common = first.size();
  for (const auto& it : items) {
    size_t i = 0, n = std::min(common, it.name.size());
    while (i < n && it.name[i] == first[i]) ++i;
    common = i;
  }
  struct Keyed {
    uint64_t head;
    uint32_t index;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(items.size());
  for (size_t k = 0; k < items.size(); ++k) {
    std::string_view name = items[k].name;
    uint64_t head = 0;
    // The first byte lands highest, so number order is byte order. For "post-1.md" and
    // "post-10.md" the common start is "post-1", and '.' (46) against '0' (48) decides. Short
    // names are padded with zeros.
    for (size_t i = common; i < common + 8; ++i) {
      head = (head << 8) | (i < name.size() ? static_cast<unsigned char>(name[i]) : 0);
    }
    keyed.push_back({head, static_cast<uint32_t>(k)});
  }
  std::sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
    if (a.head != b.head) return a.head < b.head;
    return items[a.index].name < items[b.index].name;
  });
  ListingCache::Entries sorted;
  sorted.reserve(items.size());
  for (const Keyed& k : keyed) sorted.push_back(items[k.index]);
  items = std::move(sorted);
}

}  // namespace

Walker::Walker(Visit visit, Failed failed, ListingCache& listings, const std::string& keptIn,
               int64_t now)
    : visit_(std::move(visit)), failed_(std::move(failed)), listings_(listings), now_(now) {
  struct stat st {};
  if (stat(keptIn.c_str(), &st) == 0) keptIn_ = FileStamp::Of(st);
}

void Walker::Walk(const std::string& root) {
  dirs_.emplace_back();
  Read(root, rels_.emplace_back(), 0);
}

void Walker::One() { dirs_.push_back({Item{visit_(rels_.emplace_back(), {}), 0}}); }

std::vector<FoundFile*> Walker::Order() const {
  std::vector<FoundFile*> out;
  if (!dirs_.empty()) Emit(0, out);
  return out;
}

void Walker::Read(const std::string& dir, const std::string& relDir, size_t node) {
  // A deque does not move its strings as it grows, so views into this one survive the recursion
  // below.
  std::string& names = names_.emplace_back();
  Entries entries;
  if (!List(dir, names, entries)) return;
  struct Subdir {
    size_t child;
    size_t item;
    std::string_view name;
  };
  std::vector<Subdir> subdirs;
  dirs_[node].reserve(entries.size());
  for (const auto& entry : entries) {
    if (entry.dir) {
      // Children are linked by index because growing dirs_ can move its elements.
      size_t child = dirs_.size();
      dirs_.emplace_back();
      subdirs.push_back({child, dirs_[node].size(), entry.name});
      dirs_[node].push_back({nullptr, child});
    } else {
      dirs_[node].push_back({visit_(relDir, entry.name), 0});
    }
  }
  for (const Subdir& sub : subdirs) {
    std::string path = dir;
    path.append("/").append(sub.name);
    // A kept listing saves reading a directory, never changes what is in it:
    // an entry it calls a directory that is not one (a link to another
    // tree, say) is taken for what it is.
    struct stat st {};
    // When lstat fails, Read still runs and reports a directory it cannot open. A hidden
    // non-directory is not visited; its slot keeps pointing at an empty child, which adds nothing
    // to the order.
    if (lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
      if (sub.name[0] != '.') dirs_[node][sub.item] = {visit_(relDir, sub.name), 0};
      continue;
    }
    std::string& rel = rels_.emplace_back(relDir);
    if (!rel.empty()) rel.push_back('/');
    rel.append(sub.name);
    Read(path, rel, sub.child);
  }
}

bool Walker::List(const std::string& dir, std::string& names, Entries& entries) {
  struct stat st {};
  bool stamped = lstat(dir.c_str(), &st) == 0;
  FileStamp stamp = stamped ? FileStamp::Of(st) : FileStamp();
  // Device and inode identify the directory however its path is spelled, and whatever its times
  // are now.
  stamped = stamped && !(stamp.dev == keptIn_.dev && stamp.ino == keptIn_.ino);
  if (stamped && listings_.Take(dir, stamp, entries)) return true;
  if (!ReadDir(dir, names, entries)) return false;
  // The stamp dates from before the read, so a change made during it is not hidden behind a newer
  // stamp.
  if (stamped) listings_.Add(dir, stamp, entries, now_);
  return true;
}

bool Walker::ReadDir(const std::string& dir, std::string& names, Entries& entries) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) {
    failed_(dir, SysError("open", dir, errno));
    return false;
  }
  struct Found {
    size_t at, len;
    bool dir;
  };
  std::vector<Found> found;
  while (dirent* e = readdir(d)) {
    const char* name = e->d_name;
    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
    bool isDir = e->d_type == DT_DIR;
    // Some filesystems give no type. With lstat, a link to a directory counts as a file.
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      isDir = lstat((dir + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    // Hidden files are not walked; hidden directories are.
    if (!isDir && name[0] == '.') continue;
    size_t len = std::strlen(name);
    // Offsets are stored because appending can reallocate names; views are made once it is
    // complete.
    found.push_back({names.size(), len, isDir});
    names.append(name, len);
  }
  closedir(d);
  entries.clear();
  entries.reserve(found.size());
  for (const Found& f : found) {
    entries.push_back({std::string_view(names).substr(f.at, f.len), f.dir});
  }
  SortByName(entries);
  return true;
}

void Walker::Emit(size_t node, std::vector<FoundFile*>& out) const {
  for (const Item& it : dirs_[node]) {
    // A null file marks a directory, so visit_ must not return null.
    if (it.file) {
      out.push_back(it.file);
    } else {
      Emit(it.dir, out);
    }
  }
}

}  // namespace kelvara

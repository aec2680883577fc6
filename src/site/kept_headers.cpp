/*
 * Stores the first bytes of pages in one file and finds them again by source, rule key and file
 * stamp. Load splits the file into records whose keys and heads are views into loaded_, and
 * indexes them by hash. Keep and Add then describe the next file as byte ranges of loaded_ and
 * fresh_, which Save joins. Load resets all of this, so it comes before Keep and Add, and entries
 * from Find do not outlive the next Load.
 */
#include "site/kept_headers.h"

#include <cstdio>
#include <cstring>
#include <functional>

#include "base/fs.h"
#include "base/utils.h"

namespace kelvara {

namespace {

constexpr std::string_view kMagic = "kelvara page headers 2\n";
// Longer heads are cheaper to read again than to keep.
constexpr size_t kMaxHead = 64 << 10;

std::string LookupKey(std::string_view source, uint64_t ruleKey) {
  std::string key(source);
  PutValue(key, ruleKey);
  return key;
}

}  // namespace

std::string HeadCache::PathFor(const std::string& configPath) {
  return JoinPath(DirName(configPath), ".kelvara-headers");
}

void HeadCache::Load(const std::string& path) {
  entries_.clear();
  keys_.clear();
  slots_.clear();
  loaded_.clear();
  pieces_.clear();
  fresh_.clear();
  diverged_ = false;
  same_ = 0;
  if (!LoadKept(path, kMagic, loaded_)) return;
  KeptReader in(loaded_.view(), KeptStart(kMagic));
  // Room for as many entries as the file can hold (each takes at least its
  // lengths and stamp): reserved, not touched, it costs no memory, and the
  // entries are not copied as the lists grow.
  const size_t most = loaded_.size() / (2 * sizeof(uint32_t) + sizeof(FileStamp));
  entries_.reserve(most);
  keys_.reserve(most);
  while (!in.done()) {
    uint32_t keyLen = 0, headLen = 0;
    std::string_view key;
    Entry e;
    e.begin = in.pos();
    if (!in.Get(keyLen) || !in.Bytes(keyLen, key) || !in.Get(e.stamp) || !in.Get(headLen) ||
        !in.Bytes(headLen, e.head)) {
      return Discard();  // damaged: trust none of it
    }
    e.end = in.pos();
    entries_.push_back(e);
    keys_.push_back(key);
  }
  if (!Index()) return Discard();
  // No record is kept yet, so a Save with no Keep before it finds the prefix shorter than loaded_
  // and drops the old records.
  same_ = KeptStart(kMagic);
}

void HeadCache::Discard() {
  entries_.clear();
  keys_.clear();
  slots_.clear();
  loaded_.clear();
}

bool HeadCache::Index() {
  // With a power of two a mask can wrap the index, and as at most half the slots fill, probing
  // ends at a free one. For 20 entries, size goes 16, 32, 64.
  size_t size = 16;
  while (size < 2 * entries_.size()) size *= 2;
  slots_.assign(size, Slot());
  for (size_t i = 0; i < keys_.size(); ++i) {
    uint64_t h = std::hash<std::string_view>()(keys_[i]);
    size_t at = h & (size - 1);
    for (; slots_[at].entry != 0; at = (at + 1) & (size - 1)) {
      // The build writes each key once: a repeated one is a forged file.
      if (slots_[at].hash == h && keys_[slots_[at].entry - 1] == keys_[i]) return false;
    }
    slots_[at] = {h, static_cast<uint32_t>(i + 1)};
  }
  return true;
}

const HeadCache::Entry* HeadCache::Find(std::string_view source, uint64_t ruleKey,
                                        const FileStamp& stamp) const {
  if (entries_.empty()) return nullptr;
  std::string key = LookupKey(source, ruleKey);
  uint64_t h = std::hash<std::string_view>()(key);
  size_t mask = slots_.size() - 1;
  for (size_t at = h & mask; slots_[at].entry != 0; at = (at + 1) & mask) {
    const Slot& slot = slots_[at];
    if (slot.hash != h || keys_[slot.entry - 1] != key) continue;
    const Entry& e = entries_[slot.entry - 1];
    // Keys are unique, so a stamp that differs ends the search.
    return e.stamp == stamp ? &e : nullptr;
  }
  return nullptr;
}

// Turns the prefix matched so far into the first piece, so it must run before another piece is
// added or the order is lost.
void HeadCache::Diverge() {
  if (diverged_) return;
  diverged_ = true;
  if (same_ > KeptStart(kMagic)) AddPiece(false, KeptStart(kMagic), same_);
}

// Joins touching ranges of the same buffer: kept records at 200-260 and 260-300 become one piece,
// 200-300.
void HeadCache::AddPiece(bool fresh, size_t begin, size_t end) {
  if (!pieces_.empty() && pieces_.back().fresh == fresh && pieces_.back().end == begin) {
    pieces_.back().end = end;
  } else {
    pieces_.push_back({fresh, begin, end});
  }
}

// The offsets refer to loaded_, so the entry must come from this cache since its last Load.
// Entries kept in file order just move same_ on; a skipped or reordered one starts the piece list.
void HeadCache::Keep(const Entry& entry) {
  if (!diverged_ && entry.begin == same_) {
    same_ = entry.end;
    return;
  }
  Diverge();
  AddPiece(false, entry.begin, entry.end);
}

void HeadCache::Add(std::string_view source, uint64_t ruleKey, const FileStamp& stamp,
                    std::string_view head, int64_t now) {
  if (stamp.Recent(now)) return;
  if (head.size() > kMaxHead) return;
  Diverge();
  size_t begin = fresh_.size();
  std::string key = LookupKey(source, ruleKey);
  // Load reads the fields in this same order, so the two must change together.
  PutValue(fresh_, static_cast<uint32_t>(key.size()));
  fresh_ += key;
  PutValue(fresh_, stamp);
  PutValue(fresh_, static_cast<uint32_t>(head.size()));
  fresh_ += head;
  AddPiece(true, begin, fresh_.size());
}

void HeadCache::Save(const std::string& path) {
  if (!diverged_) {
    if (same_ == loaded_.size()) return;  // the same entries as loaded
    // Records were dropped from the end: the shorter prefix becomes the only piece, or there is
    // none if no record was kept.
    Diverge();
  }
  if (pieces_.empty()) {
    (void)std::remove(path.c_str());
    return;
  }
  size_t size = KeptStart(kMagic);
  for (const Piece& piece : pieces_) size += piece.end - piece.begin;
  std::string next = NewKept(kMagic);
  next.reserve(size);
  for (const Piece& piece : pieces_) {
    std::string_view from = piece.fresh ? std::string_view(fresh_) : loaded_.view();
    next.append(from.substr(piece.begin, piece.end - piece.begin));
  }
  (void)SaveKept(path, kMagic, next);
}

uint64_t RuleKey(std::string_view pattern, std::string_view ruleText) {
  uint64_t h = 14695981039346656037ull;  // FNV-1a
  auto mix = [&h](std::string_view s) {
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  };
  mix(pattern);
  // The zero byte marks where the pattern ends: without it "ab" with "c" and "a" with "bc" would
  // hash alike.
  mix(std::string_view("\0", 1));
  mix(ruleText);
  return h;
}

}  // namespace kelvara

/*
 * Keeps the heads of source files between builds in one binary file beside the config, so that an
 * unchanged file's head can be taken from there. Load reads that file into one buffer and indexes
 * its records, and Find looks them up. For the next build, Keep carries a found entry over, Add
 * appends a new one, and Save writes the result. Entries point into the loaded buffer, so they
 * last only until the next Load.
 */
#include "lib/head_cache.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>

#include "lib/fs.h"
#include "lib/utils.h"

namespace kelvara {

namespace {

constexpr std::string_view kMagic = "kelvara page headers 1\n";
// Files changed within this much of the build are read again next time.
constexpr int64_t kRacyNs = 2'000'000'000;
// Longer heads are cheaper to read again than to keep.
constexpr size_t kMaxHead = 64 << 10;

template <class T>
void Put(std::string& out, T value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// Reads fixed-size values and byte runs off a buffer; any overrun fails.
class Reader {
 public:
  Reader(std::string_view data, size_t pos) : data_(data), pos_(pos) {}
  bool done() const { return pos_ == data_.size(); }
  size_t pos() const { return pos_; }
  template <class T>
  bool Get(T& value) {
    // The subtraction cannot wrap round: Load checks the magic before starting behind it, and each
    // later step is checked.
    if (data_.size() - pos_ < sizeof value) return false;
    std::memcpy(&value, data_.data() + pos_, sizeof value);
    pos_ += sizeof value;
    return true;
  }
  bool Bytes(uint32_t n, std::string_view& out) {
    if (data_.size() - pos_ < n) return false;
    out = data_.substr(pos_, n);
    pos_ += n;
    return true;
  }

 private:
  std::string_view data_;
  size_t pos_;
};

// The rule key always fills the last eight bytes, so two different pairs never give the same key.
std::string LookupKey(std::string_view source, uint64_t ruleKey) {
  std::string key(source);
  Put(key, ruleKey);
  return key;
}

int64_t Nanos(const struct timespec& ts) {
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

}  // namespace

FileStamp FileStamp::Of(const struct stat& st) {
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
          static_cast<uint64_t>(st.st_size), Nanos(st.st_mtim), Nanos(st.st_ctim)};
}

std::string HeadCache::PathFor(const std::string& configPath) {
  return JoinPath(DirName(configPath), ".kelvara-headers");
}

void HeadCache::Load(const std::string& path) {
  entries_.clear();
  keys_.clear();
  slots_.clear();
  loaded_.clear();
  next_.clear();
  diverged_ = false;
  same_ = 0;
  if (ReadFile(path, loaded_) || loaded_.compare(0, kMagic.size(), kMagic) != 0) {
    loaded_.clear();
    return;
  }
  Reader in(loaded_, kMagic.size());
  while (!in.done()) {
    uint32_t keyLen = 0, headLen = 0;
    std::string_view key;
    Entry e;
    e.begin = in.pos();
    if (!in.Get(keyLen) || !in.Bytes(keyLen, key) || !in.Get(e.stamp) || !in.Get(headLen) ||
        !in.Bytes(headLen, e.head)) {
      entries_.clear();  // damaged: trust none of it
      keys_.clear();
      loaded_.clear();
      return;
    }
    e.end = in.pos();
    entries_.push_back(e);
    keys_.push_back(key);
  }
  Index();
  same_ = kMagic.size();
}

// The size is a power of two and at least twice the entry count (9 entries give 32 slots), so a
// mask can wrap the probe and each probe meets an empty slot. Slots hold the index plus one, as 0
// means empty.
void HeadCache::Index() {
  size_t size = 16;
  while (size < 2 * entries_.size()) size *= 2;
  slots_.assign(size, Slot());
  for (size_t i = 0; i < keys_.size(); ++i) {
    uint64_t h = std::hash<std::string_view>()(keys_[i]);
    size_t at = h & (size - 1);
    while (slots_[at].entry != 0) at = (at + 1) & (size - 1);
    slots_[at] = {h, static_cast<uint32_t>(i + 1)};  // a repeated key: the first one is found
  }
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
    // A changed file is a miss; later records with the same key are not tried.
    return e.stamp == stamp ? &e : nullptr;
  }
  return nullptr;
}

void HeadCache::Diverge() {
  if (diverged_) return;
  diverged_ = true;
  next_.reserve(loaded_.size() + (1 << 16));
  if (same_ == 0) {
    next_ = kMagic;
  } else {
    next_.assign(loaded_, 0, same_);
  }
}

// While entries are kept in file order, only same_ moves and nothing is copied. With records at
// 23..100 and 100..180, keeping both ends at 180, the loaded size, and Save writes nothing;
// keeping just the second starts a copy, as 100 is not 23.
void HeadCache::Keep(const Entry& entry) {
  if (!diverged_ && entry.begin == same_) {
    same_ = entry.end;
    return;
  }
  Diverge();
  next_.append(loaded_, entry.begin, entry.end - entry.begin);
}

void HeadCache::Add(std::string_view source, uint64_t ruleKey, const FileStamp& stamp,
                    std::string_view head, int64_t now) {
  // With now at 10 s, a stamp of 8.5 s is refused and one of 8 s is taken.
  if (stamp.ctimeNs > now - kRacyNs || stamp.mtimeNs > now - kRacyNs) return;
  if (head.size() > kMaxHead) return;
  Diverge();
  std::string key = LookupKey(source, ruleKey);
  Put(next_, static_cast<uint32_t>(key.size()));
  next_ += key;
  Put(next_, stamp);
  Put(next_, static_cast<uint32_t>(head.size()));
  next_ += head;
}

void HeadCache::Save(const std::string& path) {
  if (!diverged_) {
    if (same_ == loaded_.size()) return;  // the same entries as loaded
    // Only entries at the end were dropped, so the copied prefix is the whole new file.
    Diverge();
  }
  if (next_.size() <= kMagic.size()) {
    (void)std::remove(path.c_str());
    return;
  }
  (void)WriteFileAtomic(path, next_);
}

int64_t NowNanos() {
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  return Nanos(ts);
}

// Part of the saved key, so it must give the same value in every run. The zero byte keeps "ab"
// with "c" apart from "a" with "bc".
uint64_t RuleKey(std::string_view pattern, std::string_view ruleText) {
  uint64_t h = 14695981039346656037ull;  // FNV-1a
  auto mix = [&h](std::string_view s) {
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  };
  mix(pattern);
  mix(std::string_view("\0", 1));
  mix(ruleText);
  return h;
}

}  // namespace kelvara

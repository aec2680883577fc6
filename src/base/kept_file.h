// What the files a build keeps for the next one are made of: the stamp that
// tells a file or directory is unchanged, and fixed-size values read and
// written in the machine's own layout (the files never leave the machine).
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace kelvara {

// What tells that a file is unchanged since it was read: any write changes
// its change time, and a file put in its place has another identity.
struct FileStamp {
  uint64_t dev = 0;
  uint64_t ino = 0;
  uint64_t size = 0;
  int64_t mtimeNs = 0;
  int64_t ctimeNs = 0;

  static FileStamp Of(const struct stat& st);
  bool operator==(const FileStamp&) const = default;
  // Whether the file changed so shortly before `now` (nanoseconds since the
  // epoch) that a write in the same clock tick could go unseen: what is
  // learnt of such a file is not kept.
  bool Recent(int64_t now) const;
};

// The wall clock in nanoseconds since the epoch, as file times count.
int64_t NowNanos();

template <class T>
void PutValue(std::string& out, T value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// A kept file on disk: its magic line, a checksum of everything after the
// checksum, then the records. Only a regular file of bounded size whose
// magic and checksum agree is used; anything else is as if there were none,
// so a damaged, foreign or hostile file costs one read at most and never
// changes what a build makes.
constexpr uint64_t kMaxKeptSize = uint64_t(1) << 30;

// Where the records begin.
inline size_t KeptStart(std::string_view magic) { return magic.size() + sizeof(uint64_t); }

// A buffer to add records to: the magic line and room for the checksum.
std::string NewKept(std::string_view magic);

// Reads the kept file at `path` into `data` (the whole file, records from
// KeptStart on); false, with `data` empty, when it is missing, not a regular
// file, too large, foreign or damaged.
bool LoadKept(const std::string& path, std::string_view magic, std::string& data);
// The same, giving the stamp of the file read.
bool LoadKept(const std::string& path, std::string_view magic, std::string& data, FileStamp& stamp);

// The bytes of a kept file as loaded, read only: the file mapped into
// memory, which takes no copy and none of the fresh memory a copy would
// need (kept files are replaced by renaming a new file into place, never
// changed in place, so the mapping holds the file as it was loaded), or a
// copy where it cannot be mapped.
class KeptBytes {
 public:
  KeptBytes() = default;
  KeptBytes(const KeptBytes&) = delete;
  KeptBytes& operator=(const KeptBytes&) = delete;
  KeptBytes(KeptBytes&& other) noexcept { *this = std::move(other); }
  KeptBytes& operator=(KeptBytes&& other) noexcept;
  ~KeptBytes() { clear(); }
  std::string_view view() const { return bytes_; }
  size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  void clear();

 private:
  friend bool LoadKept(const std::string& path, std::string_view magic, KeptBytes& data);
  void* map_ = nullptr;
  size_t mapped_ = 0;
  std::string copy_;
  std::string_view bytes_;
};
// LoadKept into read-only bytes.
bool LoadKept(const std::string& path, std::string_view magic, KeptBytes& data);

// Fills in the checksum of `data` (made by NewKept or loaded) and writes it
// whole in place of the file at `path`.
Error SaveKept(const std::string& path, std::string_view magic, std::string& data);

// Fills in the checksum of `data`, the new content of the kept file at
// `path` read as `stamp`, and writes in place only the bytes from `begin` to
// `end` (nothing else differs), then the checksum. Fails, writing nothing,
// when the file is no longer the one read (another identity, size or time,
// or a second link to it). A write cut short leaves a file whose checksum
// fails, which is as if there were none; after an error the caller saves
// `data` whole.
Error PatchKept(const std::string& path, std::string_view magic, std::string& data,
                const FileStamp& stamp, size_t begin, size_t end);

// Reads fixed-size values and byte runs off a buffer; any overrun fails.
class KeptReader {
 public:
  KeptReader(std::string_view data, size_t pos) : data_(data), pos_(pos) {}
  bool done() const { return pos_ == data_.size(); }
  size_t pos() const { return pos_; }
  template <class T>
  bool Get(T& value) {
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

}  // namespace kelvara

/*
 * Loads, checks and writes kept files: a magic prefix, an eight-byte checksum, then records.
 * Loading checks the file's type and size, takes its bytes by reading or mapping, and reports
 * success only once magic and checksum agree. Saving puts the checksum into the caller's buffer,
 * then replaces the whole file or patches a range in place; patching needs the stamp that loading
 * gave.
 */
#include "base/kept_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "base/fd.h"
#include "base/fs.h"

namespace kelvara {

namespace {

// Files changed within this much of the build are looked at again next time.
constexpr int64_t kRacyNs = 2'000'000'000;

int64_t Nanos(const struct timespec& ts) {
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// A 64-bit checksum, eight bytes at a step: it tells a damaged file, it is
// no defence against one made to look right (whoever can write the file can
// write its checksum too).
uint64_t Checksum(std::string_view data) {
  // The length is part of the seed because the tail is padded with zeros: "abc" and "abc\0" give
  // the same tail word but start from different states.
  uint64_t h = 0x9E3779B97F4A7C15ull ^ data.size();
  auto mix = [&h](uint64_t w) {
    h ^= w;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 32;
  };
  size_t i = 0;
  for (; i + 8 <= data.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, data.data() + i, 8);
    mix(w);
  }
  uint64_t tail = 0;
  std::memcpy(&tail, data.data() + i, data.size() - i);
  mix(tail);
  mix(0x2545F4914F6CDD1Dull);
  return h;
}

uint64_t StoredChecksum(std::string_view data, std::string_view magic) {
  uint64_t stored = 0;
  std::memcpy(&stored, data.data() + magic.size(), sizeof stored);
  return stored;
}

// Opens the kept file at `path` for reading and takes its status: false
// unless it is a regular file of a size a kept file can have.
bool OpenKept(const std::string& path, std::string_view magic, Fd& fd, struct stat& st) {
  // Never a link, and never a pipe or device that would hang the build.
  fd.Reset(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  // fstat looks at the open descriptor, not the path, so the file checked is the file read even if
  // the path is replaced meanwhile.
  if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const uint64_t size = uint64_t(st.st_size);
  // The lower bound guarantees that the checksum field exists, which StoredChecksum relies on when
  // it copies without a check.
  return size >= KeptStart(magic) && size <= kMaxKeptSize;
}

// Whether the bytes read start with the magic and match their checksum.
bool Intact(std::string_view bytes, std::string_view magic) {
  return bytes.substr(0, magic.size()) == magic &&
         StoredChecksum(bytes, magic) == Checksum(bytes.substr(KeptStart(magic)));
}

}  // namespace

std::string NewKept(std::string_view magic) {
  std::string data(magic);
  data.append(sizeof(uint64_t), '\0');
  return data;
}

bool LoadKept(const std::string& path, std::string_view magic, std::string& data) {
  FileStamp stamp;
  return LoadKept(path, magic, data, stamp);
}

bool LoadKept(const std::string& path, std::string_view magic, std::string& data,
              FileStamp& stamp) {
  data.clear();
  Fd fd;
  struct stat st;
  if (!OpenKept(path, magic, fd, st)) return false;
  const uint64_t size = uint64_t(st.st_size);
  data.resize(size);
  size_t done = 0;
  while (done < size) {
    ssize_t n = pread(fd.get(), data.data() + done, size - done, off_t(done));
    if (n < 0 && errno == EINTR) continue;
    // Zero means the file ended before the size fstat gave; done then falls short and the load
    // fails.
    if (n <= 0) break;
    done += size_t(n);
  }
  if (done != size || !Intact(data, magic)) {
    data.clear();
    return false;
  }
  stamp = FileStamp::Of(st);
  return true;
}

KeptBytes& KeptBytes::operator=(KeptBytes&& other) noexcept {
  if (this == &other) return *this;
  clear();
  map_ = std::exchange(other.map_, nullptr);
  mapped_ = std::exchange(other.mapped_, 0);
  // A short string keeps its characters inside the object, so moving copy_ can change their
  // address and the view must be rebuilt. A mapping stays where it is, so its view carries over.
  // This has to be settled before the move empties other.copy_.
  const bool copied = !other.copy_.empty() && other.bytes_.data() == other.copy_.data();
  copy_ = std::move(other.copy_);
  bytes_ = copied ? std::string_view(copy_) : other.bytes_;
  other.copy_.clear();
  other.bytes_ = {};
  return *this;
}

void KeptBytes::clear() {
  if (map_) munmap(map_, mapped_);
  map_ = nullptr;
  mapped_ = 0;
  copy_.clear();
  copy_.shrink_to_fit();
  bytes_ = {};
}

bool LoadKept(const std::string& path, std::string_view magic, KeptBytes& data) {
  data.clear();
  Fd fd;
  struct stat st;
  if (!OpenKept(path, magic, fd, st)) return false;
  const uint64_t size = uint64_t(st.st_size);
  // The size is at least KeptStart, so never the zero length mmap refuses. The pages are filled up
  // front since Intact reads them all, and the mapping outlives the descriptor.
  void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd.get(), 0);
  if (map != MAP_FAILED) {
    data.map_ = map;
    data.mapped_ = size;
    data.bytes_ = std::string_view(static_cast<const char*>(map), size);
  } else {
    FileStamp stamp;
    // This overload opens the path afresh and does its own Intact check, hence the direct return
    // below.
    if (!LoadKept(path, magic, data.copy_, stamp)) return false;
    data.bytes_ = data.copy_;
    return true;
  }
  if (!Intact(data.bytes_, magic)) {
    data.clear();
    return false;
  }
  return true;
}

Error SaveKept(const std::string& path, std::string_view magic, std::string& data) {
  // The buffer must hold at least KeptStart bytes, as NewKept provides; substr throws on a shorter
  // one.
  uint64_t sum = Checksum(std::string_view(data).substr(KeptStart(magic)));
  std::memcpy(data.data() + magic.size(), &sum, sizeof sum);
  return WriteFileAtomic(path, data);
}

Error PatchKept(const std::string& path, std::string_view magic, std::string& data,
                const FileStamp& stamp, size_t begin, size_t end) {
  // Offsets count from the start of the file: with a 16-byte magic the checksum fills 16 to 24, so
  // begin must be 24 or more. An empty range is allowed and rewrites just the checksum.
  if (begin < KeptStart(magic) || begin > end || end > data.size()) {
    return Error("kept file patch out of range: " + path);
  }
  Fd fd(open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (fd.get() < 0) return SysError("open", path, errno);
  struct stat st;
  if (fstat(fd.get(), &st) != 0) return SysError("stat", path, errno);
  // Equal sizes matter because the patch neither grows nor truncates the file.
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || !(FileStamp::Of(st) == stamp) ||
      uint64_t(st.st_size) != data.size()) {
    return Error("kept file changed since it was read: " + path);
  }
  // The sum covers all the records, not just the patched range, so `data` must hold the full new
  // content.
  uint64_t sum = Checksum(std::string_view(data).substr(KeptStart(magic)));
  std::memcpy(data.data() + magic.size(), &sum, sizeof sum);
  auto put = [&](size_t from, size_t to) -> Error {
    while (from < to) {
      ssize_t n = pwrite(fd.get(), data.data() + from, to - from, off_t(from));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return SysError("write", path, n < 0 ? errno : EIO);
      from += size_t(n);
    }
    return Error();
  };
  if (Error err = put(begin, end)) return err;
  if (Error err = put(magic.size(), KeptStart(magic))) return err;
  // release gives up ownership first, so the descriptor is not closed a second time by fd; close
  // itself can report a late write error.
  if (close(fd.release()) != 0) return SysError("close", path, errno);
  return Error();
}

FileStamp FileStamp::Of(const struct stat& st) {
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
          static_cast<uint64_t>(st.st_size), Nanos(st.st_mtim), Nanos(st.st_ctim)};
}

bool FileStamp::Recent(int64_t now) const {
  // With now at 10 s, a change at 8.5 s is recent and one at exactly 8 s is not. Times later than
  // now count as recent too.
  return ctimeNs > now - kRacyNs || mtimeNs > now - kRacyNs;
}

int64_t NowNanos() {
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  return Nanos(ts);
}

}  // namespace kelvara

#include "base/kept_file.h"

#include <ctime>

namespace kelvara {

namespace {

// Files changed within this much of the build are looked at again next time.
constexpr int64_t kRacyNs = 2'000'000'000;

int64_t Nanos(const struct timespec& ts) {
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

}  // namespace

FileStamp FileStamp::Of(const struct stat& st) {
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
          static_cast<uint64_t>(st.st_size), Nanos(st.st_mtim), Nanos(st.st_ctim)};
}

bool FileStamp::Recent(int64_t now) const {
  return ctimeNs > now - kRacyNs || mtimeNs > now - kRacyNs;
}

int64_t NowNanos() {
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  return Nanos(ts);
}

}  // namespace kelvara

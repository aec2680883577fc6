/*
 * Converts between Unix seconds and calendar fields. A Time stores its instant in UTC; the offset
 * is subtracted when fields come in through FromCivil and added when they are read through
 * civil(). The other builders here end in FromUnix, which brings the nanoseconds into range. Local
 * zone lookups and calendar fields are remembered per thread, so no locking is needed.
 */
#include "base/time.h"

#include <fmt/format.h>

#include <chrono>
#include <climits>

namespace kelvara {

namespace {
constexpr int64_t kZeroUnix = -62135596800;  // 0001-01-01T00:00:00Z

// Rounds down where plain division rounds toward zero: FloorDiv(-1, 900) is -1, not 0.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
}  // namespace

// Howard Hinnant's civil calendar algorithms.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so the leap day comes last and January and February belong to
  // the year before.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // The fraction gives the days before a month counted from March: 0 for March, 31 for April, 61
  // for May.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Leap days are taken out before dividing by 365. On the last day of an era, 146096 - 100 + 4 -
  // 1 = 145999 gives year 399; without the last term it would be 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

Time::Time() : sec_(kZeroUnix), nsec_(0), offset_(0), zone_("UTC") {}

Time Time::FromUnix(int64_t sec, int32_t nsec, int32_t offset, std::string zone) {
  Time t;
  // Before and Equal compare the fields directly, so each instant needs a single form: nsec -1
  // becomes 999999999 of the second before.
  t.sec_ = sec + FloorDiv(nsec, 1000000000);
  t.nsec_ = static_cast<int32_t>(nsec - FloorDiv(nsec, 1000000000) * 1000000000);
  t.offset_ = offset;
  t.zone_ = std::move(zone);
  return t;
}

Time Time::UnixLocal(int64_t sec, int32_t nsec) {
  // Zone transitions fall on quarter hours since 1970: remember the last
  // quarter hour looked up, since file times come in runs.
  struct Memo {
    int64_t quarter = INT64_MIN;
    int32_t offset = 0;
    std::string zone;
  };
  thread_local Memo memo;
  const int64_t quarter = FloorDiv(sec, 900);
  if (sec >= 0 && quarter == memo.quarter) return FromUnix(sec, nsec, memo.offset, memo.zone);
  time_t tt = static_cast<time_t>(sec);
  struct tm tm {};
  // Fails when the year does not fit into tm; the time is then shown in UTC.
  if (localtime_r(&tt, &tm) == nullptr) return FromUnix(sec, nsec, 0, "UTC");
  memo = {quarter, static_cast<int32_t>(tm.tm_gmtoff), tm.tm_zone ? tm.tm_zone : ""};
  return FromUnix(sec, nsec, memo.offset, memo.zone);
}

Time Time::Now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return FromTimespec(ts);
}

Time Time::FromCivil(int64_t year, int month, int day, int hour, int minute, int second,
                     int32_t nsec, int32_t offset, std::string zone) {
  int64_t m0 = static_cast<int64_t>(month) - 1;
  // Month 0 gives m0 = -1, which becomes December of the year before. The day is simply added as a
  // count, so day 32 runs on into the next month.
  year += FloorDiv(m0, 12);
  m0 -= FloorDiv(m0, 12) * 12;
  int64_t days = DaysFromCivil(year, static_cast<unsigned>(m0 + 1), 1) + (day - 1);
  int64_t sec = days * 86400 + int64_t{hour} * 3600 + int64_t{minute} * 60 + second - offset;
  return FromUnix(sec, nsec, offset, std::move(zone));
}

bool Time::IsZero() const { return sec_ == kZeroUnix && nsec_ == 0; }

Civil Time::civil() const {
  int64_t local = sec_ + offset_;
  // A listing formats each date twice or more, one date after another: the
  // last one worked out on this thread is kept.
  thread_local struct {
    bool valid = false;
    int64_t local = 0;
    Civil civil{};
  } last;
  // The fields depend on the shifted seconds alone, so times of different offsets can share the
  // entry.
  if (last.valid && last.local == local) return last.civil;
  int64_t days = FloorDiv(local, 86400);
  int64_t rem = local - days * 86400;
  Civil c{};
  unsigned m = 0, d = 0;
  CivilFromDays(days, c.year, m, d);
  c.month = static_cast<int>(m);
  c.day = static_cast<int>(d);
  c.hour = static_cast<int>(rem / 3600);
  c.minute = static_cast<int>(rem / 60 % 60);
  c.second = static_cast<int>(rem % 60);
  // days % 7 lies in -6..6, and adding 11 keeps it positive. Day 0 gives 4, Thursday; day -1 gives
  // 3.
  c.weekday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  c.yday = static_cast<int>(days - DaysFromCivil(c.year, 1, 1)) + 1;
  last = {true, local, c};
  return c;
}

std::string Time::Rfc3339Nano() const {
  Civil c = civil();
  std::string out = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", c.year, c.month, c.day,
                                c.hour, c.minute, c.second);
  if (nsec_ != 0) {
    // Leading zeros carry the place value: 50000000 becomes "050000000" and is trimmed to "05".
    std::string frac = fmt::format("{:09d}", nsec_);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  if (offset_ == 0) {
    out += "Z";
  } else {
    int off = offset_ < 0 ? -offset_ : offset_;
    out += fmt::format("{}{:02d}:{:02d}", offset_ < 0 ? '-' : '+', off / 3600, off / 60 % 60);
  }
  return out;
}

}  // namespace kelvara

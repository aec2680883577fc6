// Time: an instant to the nanosecond with the UTC offset and zone name it is
// shown in. Comparisons look only at the instant.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace kelvara {

// Broken-down calendar fields of a Time in its own offset.
struct Civil {
  int64_t year;
  int month;    // 1..12
  int day;      // 1..31
  int hour;     // 0..23
  int minute;   // 0..59
  int second;   // 0..59
  int weekday;  // 0 = Sunday
  int yday;     // 1..366
};

class Time {
 public:
  // The zero time: January 1, year 1, 00:00:00 UTC.
  Time();

  static Time FromUnix(int64_t sec, int32_t nsec, int32_t offset, std::string zone);
  static Time UnixUTC(int64_t sec, int32_t nsec = 0) { return FromUnix(sec, nsec, 0, "UTC"); }
  // The instant shown in the machine's local zone.
  static Time UnixLocal(int64_t sec, int32_t nsec = 0);
  static Time FromTimespec(const timespec& ts) { return UnixLocal(ts.tv_sec, ts.tv_nsec); }
  static Time Now();
  // Calendar fields read in the given offset; fields out of range are normalised
  // (month 13 is January of the next year), as mktime does.
  static Time FromCivil(int64_t year, int month, int day, int hour, int minute, int second,
                        int32_t nsec, int32_t offset, std::string zone);

  int64_t Unix() const { return sec_; }
  int32_t Nanosecond() const { return nsec_; }
  int32_t Offset() const { return offset_; }
  const std::string& Zone() const { return zone_; }
  bool IsZero() const;
  Civil civil() const;

  Time UTC() const { return FromUnix(sec_, nsec_, 0, "UTC"); }
  Time Local() const { return UnixLocal(sec_, nsec_); }

  bool Before(const Time& o) const { return sec_ < o.sec_ || (sec_ == o.sec_ && nsec_ < o.nsec_); }
  bool After(const Time& o) const { return o.Before(*this); }
  bool Equal(const Time& o) const { return sec_ == o.sec_ && nsec_ == o.nsec_; }

  // RFC 3339 with a fractional second of up to nine digits (trailing zeros
  // dropped) when the nanoseconds are not zero; "Z" for offset zero.
  std::string Rfc3339Nano() const;
  // Layouts in the reference-time form: "2006-01-02T15:04:05Z07:00".
  std::string Format(std::string_view layout) const;
  // Format, appended to `out`.
  void AppendFormat(std::string& out, std::string_view layout) const;

 private:
  int64_t sec_;     // seconds since the Unix epoch
  int32_t nsec_;    // 0..999999999
  int32_t offset_;  // seconds east of UTC
  std::string zone_;
};

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d);
void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d);

}  // namespace kelvara

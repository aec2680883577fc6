// Time::Format: layouts written as the reference time
// Mon Jan 2 15:04:05 MST 2006 (Unix time 1136239445, offset -0700).
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"

namespace kelvara {

namespace {

// One value for each spelling a layout may contain; None means that only literal text is left. A
// new value that is not a zone form needs its own case in AppendFormat, whose default hands the
// rest to AppendZone.
enum class Std {
  None,
  LongMonth,              // January
  Month,                  // Jan
  NumMonth,               // 1
  ZeroMonth,              // 01
  LongWeekDay,            // Monday
  WeekDay,                // Mon
  Day,                    // 2
  UnderDay,               // _2
  ZeroDay,                // 02
  UnderYearDay,           // __2
  ZeroYearDay,            // 002
  Hour,                   // 15
  Hour12,                 // 3
  ZeroHour12,             // 03
  Minute,                 // 4
  ZeroMinute,             // 04
  Second,                 // 5
  ZeroSecond,             // 05
  LongYear,               // 2006
  Year,                   // 06
  PM,                     // PM
  pm,                     // pm
  TZ,                     // MST
  ISO8601TZ,              // Z0700
  ISO8601SecondsTZ,       // Z070000
  ISO8601ShortTZ,         // Z07
  ISO8601ColonTZ,         // Z07:00
  ISO8601ColonSecondsTZ,  // Z07:00:00
  NumTZ,                  // -0700
  NumSecondsTz,           // -070000
  NumShortTZ,             // -07
  NumColonTZ,             // -07:00
  NumColonSecondsTZ,      // -07:00:00
  FracSecond0,            // .0, .00, ... (also with ',')
  FracSecond9,            // .9, .99, ...
};

// What NextChunk found. Positions count from the start of the text passed to it, which in Split is
// the rest of the layout and not the whole.
struct Chunk {
  size_t prefix = 0;  // literal bytes before the element
  Std std = Std::None;
  size_t length = 0;  // bytes of the element itself
  int digits = 0;     // fractional seconds
  char separator = '.';
};

// The short names are the first three letters of these, so both tables serve two elements each.
// Months are indexed by month - 1, days from Sunday = 0 as in Civil.
const char* const kLongMonths[] = {"January",   "February", "March",    "April",
                                   "May",       "June",     "July",     "August",
                                   "September", "October",  "November", "December"};
const char* const kLongDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                 "Thursday", "Friday", "Saturday"};

bool StartsWithLower(std::string_view s) { return !s.empty() && s[0] >= 'a' && s[0] <= 'z'; }

bool IsDigitAt(std::string_view s, size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }

// The next layout element of `layout` and the literal text before it.
Chunk NextChunk(std::string_view layout) {
  auto at = [&](size_t i, std::string_view word) { return layout.substr(i).starts_with(word); };
  auto found = [](size_t i, Std std, size_t len) { return Chunk{i, std, len, 0, '.'}; };
  // Returns at the leftmost element. Where one spelling begins another, the longer is tried first:
  // with "2" before "2006", a year would come out as the day, a "0" and the two-digit year. A byte
  // that matches nothing is passed over and becomes part of the literal prefix.
  for (size_t i = 0; i < layout.size(); i++) {
    switch (layout[i]) {
      case 'J':
        if (at(i, "Jan")) {
          if (at(i, "January")) return found(i, Std::LongMonth, 7);
          // A lower-case letter after "Jan" means a longer word, so "Janet" stays literal.
          // "January" has to be tested before this, as its next letter is lower case too.
          if (!StartsWithLower(layout.substr(i + 3))) return found(i, Std::Month, 3);
        }
        break;
      case 'M':
        if (at(i, "Mon")) {
          if (at(i, "Monday")) return found(i, Std::LongWeekDay, 6);
          // The same rule keeps "Month" literal.
          if (!StartsWithLower(layout.substr(i + 3))) return found(i, Std::WeekDay, 3);
        }
        if (at(i, "MST")) return found(i, Std::TZ, 3);
        break;
      case '0':
        if (i + 1 < layout.size() && layout[i + 1] >= '1' && layout[i + 1] <= '6') {
          static const Std k0x[] = {Std::ZeroMonth,  Std::ZeroDay,    Std::ZeroHour12,
                                    Std::ZeroMinute, Std::ZeroSecond, Std::Year};
          // The second digit picks the element: "01" is index 0, the month, and "06" is index 5,
          // the two-digit year.
          return found(i, k0x[layout[i + 1] - '1'], 2);
        }
        // Has to match at the first zero; one byte later the rest would be read as "02", the day.
        if (at(i, "002")) return found(i, Std::ZeroYearDay, 3);
        break;
      case '1':
        if (at(i, "15")) return found(i, Std::Hour, 2);
        // A 1 that does not begin "15" is the month wherever it stands: in March the layout "100"
        // gives "300".
        return found(i, Std::NumMonth, 1);
      case '2':
        if (at(i, "2006")) return found(i, Std::LongYear, 4);
        return found(i, Std::Day, 1);
      case '_':
        if (at(i, "_2")) {
          // "_2006" is a literal '_' and the year.
          if (at(i + 1, "2006")) return found(i + 1, Std::LongYear, 4);
          return found(i, Std::UnderDay, 2);
        }
        if (at(i, "__2")) return found(i, Std::UnderYearDay, 3);
        break;
      case '3':
        return found(i, Std::Hour12, 1);
      case '4':
        return found(i, Std::Minute, 1);
      case '5':
        return found(i, Std::Second, 1);
      case 'P':
        if (at(i, "PM")) return found(i, Std::PM, 2);
        break;
      case 'p':
        if (at(i, "pm")) return found(i, Std::pm, 2);
        break;
      case '-':
        // Longest first here and in the Z group below. If "-07" were tried first, "-0700" would
        // print the hours and then a literal "00".
        if (at(i, "-070000")) return found(i, Std::NumSecondsTz, 7);
        if (at(i, "-07:00:00")) return found(i, Std::NumColonSecondsTZ, 9);
        if (at(i, "-0700")) return found(i, Std::NumTZ, 5);
        if (at(i, "-07:00")) return found(i, Std::NumColonTZ, 6);
        if (at(i, "-07")) return found(i, Std::NumShortTZ, 3);
        break;
      case 'Z':
        if (at(i, "Z070000")) return found(i, Std::ISO8601SecondsTZ, 7);
        if (at(i, "Z07:00:00")) return found(i, Std::ISO8601ColonSecondsTZ, 9);
        if (at(i, "Z0700")) return found(i, Std::ISO8601TZ, 5);
        if (at(i, "Z07:00")) return found(i, Std::ISO8601ColonTZ, 6);
        if (at(i, "Z07")) return found(i, Std::ISO8601ShortTZ, 3);
        break;
      case '.':
      case ',':
        // The digit after the separator decides between a fraction and plain punctuation. In
        // "15.04.05" the run of zeros after the dot is followed by 4, so the dot stays literal and
        // "04" is read as the minute in the next steps.
        if (i + 1 < layout.size() && (layout[i + 1] == '0' || layout[i + 1] == '9')) {
          char ch = layout[i + 1];
          size_t j = i + 1;
          while (j < layout.size() && layout[j] == ch) j++;
          // Only a run of digits that ends here is a fractional second.
          if (!IsDigitAt(layout, j)) {
            // The length includes the separator and the digit count does not: ".000" has length 4
            // and 3 digits.
            Chunk c = found(i, ch == '0' ? Std::FracSecond0 : Std::FracSecond9, j - i);
            c.digits = static_cast<int>(j - (i + 1));
            c.separator = layout[i];
            return c;
          }
        }
        break;
      default:
        break;
    }
  }
  // No element is left, so the whole rest is literal; Split stops on this.
  return Chunk{layout.size(), Std::None, 0, 0, '.'};
}

// Appends x in decimal, zero-padded to `width` digits, with a '-' if negative.
void AppendInt(std::string& out, int64_t x, int width) {
  // The sign does not count towards the width: -5 with width 2 gives "-05".
  if (x < 0) {
    out += '-';
    x = -x;
  }
  char buf[24];
  // Digits come out lowest first, so the buffer is filled from its end backwards. 24 bytes are
  // enough for the digits of a 64-bit number.
  char* end = buf + sizeof buf;
  char* p = end;
  auto u = static_cast<uint64_t>(x);
  // The body runs at least once so that 0 prints as "0" even with width 0, which asks for no
  // padding.
  do {
    *--p = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  while (end - p < width && p > buf) *--p = '0';
  out.append(p, static_cast<size_t>(end - p));
}

void AppendNano(std::string& out, int32_t nsec, const Chunk& c) {
  bool trim = c.std == Std::FracSecond9;
  // With nines, a whole second prints nothing, not even the separator.
  if (trim && (c.digits == 0 || nsec == 0)) return;
  size_t start = out.size();
  out += c.separator;
  // Nine digits are written first and the surplus is cut off, so the fraction is truncated and not
  // rounded. For 120000000 ns, ".000" gives ".120" and ".999" gives ".12".
  AppendInt(out, nsec, 9);
  if (c.digits < 9) out.resize(out.size() - static_cast<size_t>(9 - c.digits));
  if (trim) {
    while (out.size() > start && out.back() == '0') out.pop_back();
    // The digits kept may all have been zeros: 1000 ns under ".999" shrinks from ".000" to "." and
    // then to nothing. The checks against `start` protect text that was in `out` before.
    if (out.size() > start && out.back() == c.separator) out.pop_back();
  }
}

void AppendZone(std::string& out, Std std, int32_t offset) {
  bool iso = std == Std::ISO8601TZ || std == Std::ISO8601ColonTZ || std == Std::ISO8601SecondsTZ ||
             std == Std::ISO8601ShortTZ || std == Std::ISO8601ColonSecondsTZ;
  // Only the Z spellings shorten a zero offset to "Z"; the numeric ones write "+00:00" or the
  // like.
  if (offset == 0 && iso) {
    out += 'Z';
    return;
  }
  // The sign is split off here so that hours and minutes divide as positive numbers. Offset -12600
  // is -210 minutes, which prints as "-03:30" in the colon form.
  int zone = offset / 60;  // minutes
  int abs = offset;
  if (zone < 0) {
    out += '-';
    zone = -zone;
    abs = -abs;
  } else {
    out += '+';
  }
  AppendInt(out, zone / 60, 2);
  bool colon = std == Std::ISO8601ColonTZ || std == Std::NumColonTZ ||
               std == Std::ISO8601ColonSecondsTZ || std == Std::NumColonSecondsTZ;
  if (colon) out += ':';
  // The short forms stop after the hours, so the half hour of such a zone does not appear in them.
  if (std != Std::NumShortTZ && std != Std::ISO8601ShortTZ) AppendInt(out, zone % 60, 2);
  bool seconds = std == Std::ISO8601SecondsTZ || std == Std::NumSecondsTz ||
                 std == Std::NumColonSecondsTZ || std == Std::ISO8601ColonSecondsTZ;
  if (seconds) {
    if (std == Std::NumColonSecondsTZ || std == Std::ISO8601ColonSecondsTZ) out += ':';
    // Offset 21208 is 353 minutes and 28 seconds, which gives "+05:53:28" with colons.
    AppendInt(out, abs % 60, 2);
  }
}

}  // namespace

namespace {

// A layout split into its elements once: listings format every date of
// thousands of pages with the same one or two layouts.
struct Layout {
  struct Element {
    // Counted from the start of `text`, unlike chunk.prefix. Being an index and not a pointer or
    // view, it stays right when the Layout is moved into a cache slot.
    size_t at = 0;  // the literal text before the element: text[at, at+length)
    size_t length = 0;
    Chunk chunk;
  };
  std::string text;
  std::vector<Element> elements;
};

Layout Split(std::string_view layout) {
  Layout l;
  l.text = std::string(layout);
  size_t offset = 0;
  // "2006-01" gives the year at 0 with no literal, then the month with the one-byte literal "-" at
  // 4. A layout that ends in an element gets no None entry, and an empty layout gets no entries at
  // all.
  while (!layout.empty()) {
    Chunk chunk = NextChunk(layout);
    l.elements.push_back({offset, chunk.prefix, chunk});
    if (chunk.std == Std::None) break;
    layout.remove_prefix(chunk.prefix + chunk.length);
    offset += chunk.prefix + chunk.length;
  }
  return l;
}

// The split layouts last used on this thread.
const Layout& CachedLayout(std::string_view layout) {
  constexpr size_t kKept = 8;
  thread_local std::array<Layout, kKept> kept;
  thread_local size_t filled = 0, next = 0;
  for (size_t i = 0; i < filled; i++) {
    // Compared by content, against the entry's own copy of the text, so the caller's string need
    // not outlive the call.
    if (kept[i].text == layout) return kept[i];
  }
  // The slots fill in order and are then replaced in turn, however recently they were used. The
  // returned reference therefore holds until a later call on this thread refills its slot;
  // AppendFormat makes no such call while it uses one.
  size_t slot = filled < kKept ? filled++ : next++ % kKept;
  kept[slot] = Split(layout);
  return kept[slot];
}

}  // namespace

std::string Time::Format(std::string_view layoutText) const {
  std::string out;
  out.reserve(layoutText.size() + 10);
  AppendFormat(out, layoutText);
  return out;
}

void Time::AppendFormat(std::string& out, std::string_view layoutText) const {
  const Layout& layout = CachedLayout(layoutText);
  // The fields are already shifted by the offset and serve all elements, so the date is worked out
  // once per call.
  Civil c = civil();
  for (const Layout::Element& element : layout.elements) {
    const Chunk& chunk = element.chunk;
    // The literal text goes out before its element. A None entry carries the tail of the layout
    // and nothing else.
    out.append(layout.text, element.at, element.length);
    if (chunk.std == Std::None) break;
    switch (chunk.std) {
      case Std::Year: {
        // The sign is dropped before the last two digits are taken: 2006 gives "06" and -44 gives
        // "44".
        int64_t y = c.year < 0 ? -c.year : c.year;
        AppendInt(out, y % 100, 2);
        break;
      }
      case Std::LongYear:
        // Four is the least width; a longer year is written in full.
        AppendInt(out, c.year, 4);
        break;
      case Std::Month:
        out.append(kLongMonths[c.month - 1], 3);
        break;
      case Std::LongMonth:
        out += kLongMonths[c.month - 1];
        break;
      case Std::NumMonth:
        AppendInt(out, c.month, 0);
        break;
      case Std::ZeroMonth:
        AppendInt(out, c.month, 2);
        break;
      case Std::WeekDay:
        out.append(kLongDays[c.weekday], 3);
        break;
      case Std::LongWeekDay:
        out += kLongDays[c.weekday];
        break;
      case Std::Day:
        AppendInt(out, c.day, 0);
        break;
      case Std::UnderDay:
        if (c.day < 10) out += ' ';
        AppendInt(out, c.day, 0);
        break;
      case Std::ZeroDay:
        AppendInt(out, c.day, 2);
        break;
      case Std::UnderYearDay:
        // Pads with spaces to three columns: day 7 gets two, day 45 gets one.
        if (c.yday < 100) {
          out += ' ';
          if (c.yday < 10) out += ' ';
        }
        AppendInt(out, c.yday, 0);
        break;
      case Std::ZeroYearDay:
        AppendInt(out, c.yday, 3);
        break;
      case Std::Hour:
        AppendInt(out, c.hour, 2);
        break;
      case Std::Hour12: {
        int hr = c.hour % 12;
        // Hours 0 and 12 both leave 0 and show as 12, while 15 shows as 3.
        AppendInt(out, hr == 0 ? 12 : hr, 0);
        break;
      }
      case Std::ZeroHour12: {
        int hr = c.hour % 12;
        AppendInt(out, hr == 0 ? 12 : hr, 2);
        break;
      }
      case Std::Minute:
        AppendInt(out, c.minute, 0);
        break;
      case Std::ZeroMinute:
        AppendInt(out, c.minute, 2);
        break;
      case Std::Second:
        AppendInt(out, c.second, 0);
        break;
      case Std::ZeroSecond:
        AppendInt(out, c.second, 2);
        break;
      case Std::PM:
        // Noon counts as PM and midnight as AM.
        out += c.hour >= 12 ? "PM" : "AM";
        break;
      case Std::pm:
        out += c.hour >= 12 ? "pm" : "am";
        break;
      case Std::TZ:
        // UnixLocal leaves the name empty when the system supplies none.
        if (!Zone().empty()) {
          out += Zone();
        } else {
          // No zone name: the -0700 form.
          int zone = Offset() / 60;
          if (zone < 0) {
            out += '-';
            zone = -zone;
          } else {
            out += '+';
          }
          AppendInt(out, zone / 60, 2);
          AppendInt(out, zone % 60, 2);
        }
        break;
      case Std::FracSecond0:
      case Std::FracSecond9:
        AppendNano(out, Nanosecond(), chunk);
        break;
      default:
        // Only the numeric and Z zone forms get here; AppendZone tells them apart by chunk.std.
        AppendZone(out, chunk.std, Offset());
        break;
    }
  }
}

}  // namespace kelvara

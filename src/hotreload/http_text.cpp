/*
 * Converts between the text of HTTP messages and plain values: paths, dates, byte ranges and
 * header tokens. The functions keep no state between calls, and the parsers report bad input
 * through an empty optional or a status. For a request path the order is PercentDecode, then
 * CleanUrlPath, then EscapePath when the result goes back into a URL; cleaning before decoding
 * would miss dots and slashes written as escapes.
 */
#include "hotreload/http_text.h"

#include <charconv>
#include <cstring>

#include "base/utils.h"

namespace kelvara::hotreload {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// ASCII only, whatever the locale; other bytes pass unchanged.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool PathSafe(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // strchr also finds the terminating zero of its string, so a zero byte has to be ruled out
  // separately. '%', '?' and '#' are not in the list and get escaped.
  return std::strchr("-._~/!$&'()*+,;=:@", c) != nullptr && c != 0;
}

// Indexed by tm_wday, where Sunday is 0. Fixed names keep the date in English under any locale.
constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::optional<uint64_t> ParseUint(std::string_view s) {
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be digits: "12x" stops early and is refused, and so is a number too large
  // for 64 bits.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

std::optional<std::string> PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // An escape cut off by the end of the text counts as a bad digit: "%2" gives 2 and -1 and
    // fails. "%2F" gives 2 * 16 + 15 = 47, a '/'. Output is not decoded again, so "%252F" becomes
    // "%2F".
    int hi = i + 1 < text.size() ? HexValue(text[i + 1]) : -1;
    int lo = i + 2 < text.size() ? HexValue(text[i + 2]) : -1;
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(char(hi * 16 + lo));
    i += 2;
  }
  return out;
}

std::string EscapePath(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  // The byte is unsigned so that the shift below yields 0 to 15: 0xC3 becomes "%C3", where a
  // negative char would index outside kHex.
  for (unsigned char c : path) {
    if (PathSafe(c)) {
      out.push_back(char(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string CleanUrlPath(std::string_view path) {
  if (path.empty()) return "/";
  std::string rooted = path[0] == '/' ? std::string(path) : "/" + std::string(path);
  std::string clean = CleanPath(rooted);
  // The root is left out, or "/" would turn into "//".
  if (rooted.back() == '/' && clean != "/") clean.push_back('/');
  return clean;
}

std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // One pass over the input, so the '&' of a reference just written is not escaped again.
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::string HttpDate(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  // tm_year counts from 1900 and tm_mon from 0: time 0 gives "Thu, 01 Jan 1970 00:00:00 GMT".
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday],
                tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                tm.tm_sec);
  return buf;
}

std::optional<std::time_t> ParseHttpDate(std::string_view text) {
  // IMF-fixdate, the obsolete RFC 850 form and asctime's form.
  static constexpr const char* kForms[] = {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT",
                                           "%a %b %e %H:%M:%S %Y"};
  std::string s(TrimSpace(text));
  for (const char* form : kForms) {
    // Cleared for each form, since a failed attempt may leave some fields filled in.
    std::tm tm{};
    const char* end = strptime(s.c_str(), form, &tm);
    if (end != nullptr && *end == '\0') return timegm(&tm);
  }
  return std::nullopt;
}

// One malformed piece discards the whole set, while empty pieces are skipped. For 1000 bytes,
// "bytes=0-99,-50" gives {0, 100} and {950, 50}, in header order and without merging.
RangeSet ParseRanges(std::string_view header, uint64_t size) {
  RangeSet set;
  constexpr std::string_view kUnit = "bytes=";
  if (!HasPrefix(header, kUnit)) return {RangeStatus::kMalformed, {}};
  bool overlap = false;
  for (const std::string& piece : Split(header.substr(kUnit.size()), ",")) {
    std::string_view spec = TrimSpace(piece);
    if (spec.empty()) continue;
    size_t dash = spec.find('-');
    if (dash == std::string_view::npos) return {RangeStatus::kMalformed, {}};
    std::string_view first = TrimSpace(spec.substr(0, dash));
    std::string_view last = TrimSpace(spec.substr(dash + 1));
    ByteRange r{};
    if (first.empty()) {  // the final N bytes
      auto n = ParseUint(last);
      if (!n) return {RangeStatus::kMalformed, {}};
      if (*n == 0) continue;
      // Keeps the subtraction from wrapping: the last 5000 of 1000 bytes become {0, 1000}.
      if (*n > size) *n = size;
      r = {size - *n, *n};
    } else {
      auto start = ParseUint(first);
      if (!start) return {RangeStatus::kMalformed, {}};
      if (*start >= size) continue;  // past the end: no overlap
      // Cannot wrap, because a start below `size` means the body is not empty. For 1000 bytes,
      // "990-2000" ends at 999 and has length 10.
      uint64_t end = size - 1;
      if (!last.empty()) {
        auto e = ParseUint(last);
        if (!e || *e < *start) return {RangeStatus::kMalformed, {}};
        if (*e < end) end = *e;
      }
      r = {*start, end - *start + 1};
    }
    // Reached by a "-N" range on an empty body, where N was cut to 0.
    if (r.length == 0) continue;
    overlap = true;
    set.ranges.push_back(r);
  }
  if (!overlap) set.status = RangeStatus::kNoOverlap;
  return set;
}

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

bool HasToken(std::string_view header, std::string_view token) {
  for (const std::string& piece : Split(header, ",")) {
    // Whole elements are compared, so "Upgrade" is not found in "Upgrade-Insecure".
    if (EqualFold(TrimSpace(piece), token)) return true;
  }
  return false;
}

}  // namespace kelvara::hotreload

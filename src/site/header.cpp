/*
 * Turns header text into a PageHeader, from "key: value" lines or from a YAML mapping. Both
 * readers cut their input into pairs of key and text and pass them to SetValue in the order they
 * stand, so a later pair replaces an earlier one for the same field. SetValue picks the field by
 * the key's form, and dates go through a table of layouts tried one after another. A bad entry is
 * reported through errhandle and skipped, so one mistake does not cost the rest of the header.
 * What outlives a call is the case locale and the number patterns, each built on first use.
 */
#include <locale.h>
#include <re2/re2.h>
#include <yaml-cpp/yaml.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cwctype>
#include <string>
#include <string_view>

#include "base/utils.h"
#include "site/header_parse.h"

namespace kelvara {

namespace {

// ---- key forms ----

// The locale whose case tables cover all of Unicode; null when the system
// lacks it, and then only ASCII letters change case.
locale_t UnicodeLocale() {
  // Made once, on the first call, and kept for the life of the process. A failure is kept too: a
  // null result is not tried again.
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return loc;
}

// Decodes one UTF-8 sequence at `s[i]`; returns its length, 0 when invalid.
size_t DecodeRune(std::string_view s, size_t i, char32_t& rune) {
  // Offsets count from `i`, which must lie inside `s`: the lead byte is read before the length is
  // checked.
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const unsigned char c = b(0);
  // The lead byte's top bits give the length: 0xC3 is 110 00011, so two bytes. A continuation byte
  // (10xxxxxx) or 0xF8 and above gives 0.
  size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + len > s.size()) return 0;
  if (len == 1) {
    rune = c;
    return 1;
  }
  // Keeps the payload bits of the lead byte: for two bytes the mask is 0x1F. C3 A9 gives 3, then 3
  // << 6 | 0x29 = 0xE9, which is é.
  char32_t r = c & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) {
    if ((b(k) & 0xC0) != 0x80) return 0;
    r = (r << 6) | (b(k) & 0x3F);
  }
  // The smallest value each length may carry, indexed by length. It refuses overlong forms: C0 80
  // decodes to 0, below 0x80. Surrogates and values past 0x10FFFF are refused with them, and
  // `rune` is left untouched.
  static constexpr std::array<char32_t, 5> kMin = {0, 0, 0x80, 0x800, 0x10000};
  if (r < kMin[len] || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return 0;
  rune = r;
  return len;
}

// The inverse of DecodeRune. It does not check `r`, so surrogates or values past 0x10FFFF must not
// be passed in.
void EncodeRune(char32_t r, std::string& out) {
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

// Maps one character to one character, so a letter whose capital takes two letters cannot grow
// here. The UTF-8 length may still change, which is why the caller encodes the result afresh.
char32_t ChangeCase(char32_t r, bool upper) {
  locale_t loc = UnicodeLocale();
  if (loc == static_cast<locale_t>(0)) {
    if (upper && r >= 'a' && r <= 'z') return r - 32;
    if (!upper && r >= 'A' && r <= 'Z') return r + 32;
    return r;
  }
  const wint_t w = static_cast<wint_t>(r);
  return static_cast<char32_t>(upper ? towupper_l(w, loc) : towlower_l(w, loc));
}

// Upper-cases the first character; lower-cases the rest when `lowerRest`.
// Bytes that are not valid UTF-8 are kept as they stand.
std::string ChangeKeyCase(std::string_view key, bool lowerRest) {
  std::string out;
  out.reserve(key.size() + 4);
  size_t i = 0;
  bool first = true;
  while (i < key.size()) {
    char32_t r = 0;
    size_t n = DecodeRune(key, i, r);
    if (n == 0) {
      // Just one byte is skipped, so decoding picks up again at the next. A bad first byte still
      // counts as the first character: in "\xFFabc" the 'a' is not upper-cased.
      out.push_back(key[i++]);
    } else {
      // `first` doubles as the direction: upper case for the first character, lower case for those
      // after it.
      if (first || lowerRest) r = ChangeCase(r, first);
      EncodeRune(r, out);
      i += n;
    }
    // In the field form the rest is copied as raw bytes without being decoded, so nothing after
    // the first character can change.
    if (first && !lowerRest) {
      out.append(key.substr(i));
      break;
    }
    first = false;
  }
  return out;
}

// ---- dates ----

constexpr std::array<std::string_view, 4> kFalseWords = {"false", "False", "FALSE", "f"};

// The match is exact, so "F", "no", "0" and an empty value are not false. YAML's other words for
// false have become "false" before they get here.
bool IsFalseWord(std::string_view v) {
  for (auto w : kFalseWords) {
    if (v == w) return true;
  }
  return false;
}

// Which zone text must follow the time. Where no numeric offset is read, the time is UTC.
enum class Zone {
  kNone,        // no zone: UTC
  kZOrColon,    // "Z" or "+07:00"
  kZThenColon,  // "Z+07:00"
  kZ,           // "Z"
  kBlankFour,   // " +0700"
  kBlankTwo,    // " +07"
};

// One row of the table below; ReadLayout is driven by the fields after `name`, which serves for
// messages alone. `sep` is not looked at when `timeParts` is 0.
struct DateLayout {
  const char* name;  // shown in the error of the last layout tried
  bool shortYear;
  char sep;       // between the date and the time
  int timeParts;  // 0 none, 1 hours, 2 hours:minutes, 3 hours:minutes:seconds
  Zone zone;
};

// Tried in this order; the first that reads the whole value wins.
constexpr std::array<DateLayout, 11> kDateLayouts = {{
    {"2006-01-02T15:04:05Z07:00", false, 'T', 3, Zone::kZOrColon},
    {"2006-01-02T15:04:05.999999999Z07:00", false, 'T', 3, Zone::kZOrColon},
    {"2006-01-02T15:04:05Z-07:00", false, 'T', 3, Zone::kZThenColon},
    {"2006-01-02T15:04:05Z", false, 'T', 3, Zone::kZ},
    {"2006-01-02 15:04:05 -0700", false, ' ', 3, Zone::kBlankFour},
    {"2006-01-02 15:04:05 -07", false, ' ', 3, Zone::kBlankTwo},
    {"2006-01-02 15:04:05", false, ' ', 3, Zone::kNone},
    {"2006-01-02 15:04", false, ' ', 2, Zone::kNone},
    {"2006-01-02 15", false, ' ', 1, Zone::kNone},
    {"2006-01-02", false, 0, 0, Zone::kNone},
    {"06-01-02", true, 0, 0, Zone::kNone},
}};

// 2024 and 2000 are leap years, 1900 is not: it divides by 100 but not by 400.
bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// `month` must be 1 to 12, since it indexes the table unchecked; ReadLayout tests the month before
// it asks for the days.
int DaysIn(int month, int64_t year) {
  static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

// A cursor over the value; every reader returns false on failure and keeps
// the first reason, with the text left where it failed.
class DateReader {
 public:
  // Keeps a view, not a copy: the text must outlive the reader.
  explicit DateReader(std::string_view s) : s_(s) {}

  // The cursor moves only when all `n` digits are there, so a failure points at the start of the
  // number: "21-3-4" fails on the month with "expected two digits at '3-4'".
  bool Digits(size_t n, int& out) {
    out = 0;
    for (size_t k = 0; k < n; ++k) {
      if (i_ + k >= s_.size() || !IsDigit(s_[i_ + k]))
        return Fail(n == 2 ? "expected two digits" : "expected four digits");
      out = out * 10 + (s_[i_ + k] - '0');
    }
    i_ += n;
    return true;
  }

  // One or two digits.
  bool Hour(int& out) {
    if (i_ >= s_.size() || !IsDigit(s_[i_])) return Fail("expected an hour");
    out = s_[i_++] - '0';
    // Takes a second digit when there is one, so "9:05" gives 9 and "10:30" gives 10. A third
    // digit is left for the next reader to refuse.
    if (i_ < s_.size() && IsDigit(s_[i_])) out = out * 10 + (s_[i_++] - '0');
    return true;
  }

  bool Lit(char c) {
    if (i_ >= s_.size() || s_[i_] != c) {
      return Fail(c == '-'   ? "expected '-'"
                  : c == ':' ? "expected ':'"
                  : c == 'T' ? "expected 'T'"
                  : c == 'Z' ? "expected 'Z'"
                             : "expected a blank");
    }
    ++i_;
    return true;
  }

  // Looks without recording a failure, so a layout with a choice can branch before it commits to a
  // reader.
  bool Peek(char c) const { return i_ < s_.size() && s_[i_] == c; }

  // An optional fraction: '.' or ',' and at least one digit; digits past the
  // ninth are read and dropped.
  void Fraction(int32_t& nsec) {
    // A '.' with no digit after it is not consumed; the next reader then meets it and fails there.
    if (i_ + 1 >= s_.size() || (s_[i_] != '.' && s_[i_] != ',') || !IsDigit(s_[i_ + 1])) return;
    ++i_;
    // The first digit is worth 100,000,000 ns, so ".25" adds 200,000,000 and 50,000,000. After the
    // ninth digit the scale has reached 0 and later digits add nothing. `nsec` must start at 0, as
    // digits are added to it.
    int32_t scale = 100000000;
    while (i_ < s_.size() && IsDigit(s_[i_])) {
      nsec += (s_[i_] - '0') * scale;
      scale /= 10;
      ++i_;
    }
  }

  // sign, hours, optional ':' and minutes as the layout says
  bool Offset(bool colon, bool minutes, int32_t& offset) {
    if (i_ >= s_.size() || (s_[i_] != '+' && s_[i_] != '-')) return Fail("expected a zone offset");
    const int sign = s_[i_++] == '-' ? -1 : 1;
    int hh = 0, mm = 0;
    if (!Digits(2, hh)) return false;
    if (minutes) {
      if (colon && !Lit(':')) return false;
      if (!Digits(2, mm)) return false;
    }
    // The limits bound the offset to 23:59 either way, in seconds: "-05" gives -18000, "+25:00" is
    // refused.
    if (hh > 23 || mm > 59) return Fail("zone offset out of range");
    offset = sign * (hh * 3600 + mm * 60);
    return true;
  }

  // Makes a layout cover the whole value: without it "2021-03-04 10:30" would pass for the layout
  // that ends at the hour if that came first.
  bool End() {
    if (i_ != s_.size()) return Fail("extra text");
    return true;
  }

  // Returns false so that a reader can fail and leave in one statement. Later failures do not
  // replace the first, which is nearest the cause.
  bool Fail(const char* why) {
    if (err_ == nullptr) {
      err_ = why;
      errAt_ = i_;
    }
    return false;
  }
  bool failed() const { return err_ != nullptr; }
  // "expected ':' at '3x'"
  std::string Reason() const {
    // Call it only after a failure, when err_ is set. A failure at the end of the text has nothing
    // to quote and gives the bare reason.
    return errAt_ < s_.size() ? fmt::format("{} at '{}'", err_, s_.substr(errAt_)) : err_;
  }

 private:
  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
  std::string_view s_;
  size_t i_ = 0;
  const char* err_ = nullptr;
  size_t errAt_ = 0;
};

// The time the layout reads from the whole value. A failure's message is
// built only when `describe` is set (for the last layout tried).
Result<Time> ReadLayout(const DateLayout& L, std::string_view value, bool describe) {
  DateReader r(value);
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  int32_t nsec = 0, offset = 0;
  bool hasOffset = false;
  auto failed = [&]() {
    // The caller drops the errors of all layouts but the last, so no text is formatted for them.
    if (!describe) return Error();
    return Error(fmt::format("cannot read date '{}' as \"{}\": {}", value, L.name, r.Reason()));
  };
  if (!r.Digits(L.shortYear ? 2 : 4, year) || !r.Lit('-') || !r.Digits(2, month) || !r.Lit('-') ||
      !r.Digits(2, day)) {
    return failed();
  }
  // Two-digit years run from 1969 to 2068: 69 becomes 1969 and 68 becomes 2068.
  if (L.shortYear) year += year >= 69 ? 1900 : 2000;
  if (L.timeParts > 0) {
    if (!r.Lit(L.sep) || !r.Hour(hour)) return failed();
    if (L.timeParts > 1 && (!r.Lit(':') || !r.Digits(2, minute))) return failed();
    if (L.timeParts > 2) {
      if (!r.Lit(':') || !r.Digits(2, second)) return failed();
      // Every layout with seconds takes a fraction, whether or not its name shows one.
      r.Fraction(nsec);
    }
  }
  switch (L.zone) {
    case Zone::kNone:
      break;
    case Zone::kZ:
      if (!r.Lit('Z')) return failed();
      break;
    case Zone::kZOrColon:
      if (r.Peek('Z')) {
        r.Lit('Z');
      } else {
        if (!r.Offset(true, true, offset)) return failed();
        hasOffset = true;
      }
      break;
    case Zone::kZThenColon:
      if (!r.Lit('Z') || !r.Offset(true, true, offset)) return failed();
      hasOffset = true;
      break;
    case Zone::kBlankFour:
    case Zone::kBlankTwo:
      if (!r.Lit(' ') || !r.Offset(false, L.zone == Zone::kBlankFour, offset)) return failed();
      hasOffset = true;
      break;
  }
  if (!r.End()) return failed();
  // Ranges are checked once the whole text has fitted, so these messages quote no text. The month
  // comes first because DaysIn indexes by it. The day depends on month and year: 2023-02-29 is
  // refused, 2024-02-29 is not.
  if (month < 1 || month > 12)
    r.Fail("month out of range");
  else if (day < 1 || day > DaysIn(month, year))
    r.Fail("day out of range");
  else if (hour > 23)
    r.Fail("hour out of range");
  else if (minute > 59)
    r.Fail("minute out of range");
  else if (second > 59)
    r.Fail("second out of range");
  if (r.failed()) return failed();

  // The name "UTC" goes only with times that had no numeric offset; "+00:00" is a fixed offset
  // with an empty name unless the local zone matches it below.
  Time t =
      Time::FromCivil(year, month, day, hour, minute, second, nsec, offset, hasOffset ? "" : "UTC");
  if (hasOffset) {
    // An offset that is the local zone's at this instant means the local zone.
    Time local = Time::UnixLocal(t.Unix(), t.Nanosecond());
    if (local.Offset() == offset) return local;
  }
  return t;
}

// ---- YAML ----

bool IsOneOf(std::string_view s, std::initializer_list<std::string_view> words) {
  for (auto w : words) {
    if (s == w) return true;
  }
  return false;
}

// Integers of YAML 1.1 (binary, octal, decimal, hex; '_' allowed) as decimal
// text; false when `s` is no such integer or does not fit 64 bits.
bool YamlInt(std::string_view s, std::string& out) {
  // "08" fits no branch, 8 being no octal digit, so it stays text rather than becoming 8.
  static const RE2 kInt("[-+]?(0b[01_]+|0[0-7_]+|0|[1-9][0-9_]*|0x[0-9a-fA-F_]+)");
  if (!RE2::FullMatch(s, kInt)) return false;
  bool neg = s[0] == '-';
  if (s[0] == '-' || s[0] == '+') s.remove_prefix(1);
  int base = 10;
  if (s.size() > 1 && s[0] == '0') {
    // The prefix sets the base and is cut off: "0x1F" leaves "1F" and gives 31, "0755" leaves
    // "755" and gives 493. A lone "0" is too short to come here and stays decimal.
    base = s[1] == 'b' ? 2 : s[1] == 'x' ? 16 : 8;
    s.remove_prefix(base == 8 ? 1 : 2);
  }
  std::string digits;
  for (char c : s) {
    if (c != '_') digits.push_back(c);
  }
  // The pattern lets through "0x_" and "0b_", which have no digit left once the underscores are
  // gone.
  if (digits.empty()) return false;
  // strtoull sets errno on overflow but does not clear it, so an old ERANGE would refuse a good
  // number.
  errno = 0;
  unsigned long long v = std::strtoull(digits.c_str(), nullptr, base);
  if (errno == ERANGE) return false;
  // The negative side reaches one further: -9223372036854775808 fits, the same number without its
  // sign does not and stays text.
  const unsigned long long limit = neg ? 9223372036854775808ULL : 9223372036854775807ULL;
  if (v > limit) return false;
  out = (neg && v != 0 ? "-" : "") + std::to_string(v);
  return true;
}

// Floats of YAML 1.1 (a '.' is required; .inf and .nan) in their shortest
// decimal text. Dotted versions such as 1.2.3 stay text.
bool YamlFloat(std::string_view s, std::string& out) {
  // The exponent needs a sign and the number a '.', so "1e3" and "1.5e3" both stay text.
  static const RE2 kFloat("[-+]?([0-9][0-9_]*)?\\.[0-9_]*([eE][-+][0-9]+)?");
  static const RE2 kInf("[-+]?\\.(inf|Inf|INF)");
  static const RE2 kNan("\\.(nan|NaN|NAN)");
  if (RE2::FullMatch(s, kInf)) {
    out = s[0] == '-' ? "-Inf" : "+Inf";
    return true;
  }
  if (RE2::FullMatch(s, kNan)) {
    out = "NaN";
    return true;
  }
  // The pattern also fits a lone ".", which has no digit and stays text.
  if (!RE2::FullMatch(s, kFloat) || s.find_first_of("0123456789") == std::string_view::npos) {
    return false;
  }
  std::string clean;
  for (char c : s) {
    if (c != '_') clean.push_back(c);
  }
  double v = std::strtod(clean.c_str(), nullptr);
  // A number too large for a double comes back from strtod as infinity and is written like .inf.
  if (std::isinf(v)) {
    out = v < 0 ? "-Inf" : "+Inf";
  } else {
    out = fmt::format("{}", v);
  }
  return true;
}

// What ParseYamlHeader does with a value: kText is stored, kNull leaves the field as it was, kSkip
// is reported.
enum class Kind { kNull, kText, kSkip };

// The text of a scalar by YAML 1.1 rules: plain scalars may be booleans,
// nulls or numbers; quoted or !!str scalars are text.
Kind ScalarText(const YAML::Node& node, std::string& out) {
  const std::string& s = node.Scalar();
  const std::string& tag = node.Tag();
  // The YAML reader tags quoted scalars "!" and plain ones "?". A tag from outside YAML's own set
  // also means text; any other standard tag, such as !!int, goes by the plain rules below.
  if (tag == "!" || tag == "tag:yaml.org,2002:str" ||
      (tag != "?" && !tag.empty() && tag.rfind("tag:yaml.org,2002:", 0) != 0)) {
    out = s;
    return Kind::kText;
  }
  // The key is not known here, so the rules hold for every field: a plain "title: yes" gives the
  // title "true".
  if (IsOneOf(s, {"y", "Y", "yes", "Yes", "YES", "true", "True", "TRUE", "on", "On", "ON"})) {
    out = "true";
  } else if (IsOneOf(
                 s, {"n", "N", "no", "No", "NO", "false", "False", "FALSE", "off", "Off", "OFF"})) {
    out = "false";
  } else if (IsOneOf(s, {"", "~", "null", "Null", "NULL"})) {
    return Kind::kNull;
  } else if (!YamlInt(s, out) && !YamlFloat(s, out)) {
    out = s;
  }
  return Kind::kText;
}

// The text of one YAML value; kSkip for kinds a header cannot hold.
Kind ValueText(const YAML::Node& node, std::string& out) {
  switch (node.Type()) {
    case YAML::NodeType::Null:
    case YAML::NodeType::Undefined:
      return Kind::kNull;
    case YAML::NodeType::Scalar:
      return ScalarText(node, out);
    case YAML::NodeType::Sequence: {
      // A list becomes one text with commas, which SetValue splits again for Tags. So ['b,c'] ends
      // as two tags, and an empty list as one empty tag.
      out.clear();
      bool first = true;
      for (const auto& el : node) {
        std::string text;
        // One nested list or map drops the whole value, not just that element.
        if (el.IsSequence() || el.IsMap()) return Kind::kSkip;
        // a null element is an empty piece
        if (el.IsScalar() && ScalarText(el, text) == Kind::kNull) text.clear();
        if (!first) out.push_back(',');
        out.append(text);
        first = false;
      }
      return Kind::kText;
    }
    case YAML::NodeType::Map:
      return Kind::kSkip;
  }
  return Kind::kSkip;
}

void ReportBadLine(std::string_view line) {
  errhandle(Error(fmt::format("could not parse '{}' as 'key: value' string", line)));
}

}  // namespace

std::string FieldForm(std::string_view key) { return ChangeKeyCase(key, false); }
std::string Capitalize(std::string_view key) { return ChangeKeyCase(key, true); }

PageHeader NewPageHeader() {
  PageHeader h;
  // Present but empty, which tells a parsed header from a page no header processor touched.
  h.Other.emplace();
  return h;
}

Result<Time> ParseHeaderDate(std::string_view value) {
  for (size_t i = 0; i < kDateLayouts.size(); ++i) {
    // Asks for a message from the last layout alone. "2021-03-04 10:30" fails the four 'T' layouts
    // at the blank and the next three at the missing seconds, and the eighth reads it.
    Result<Time> t = ReadLayout(kDateLayouts[i], value, i + 1 == kDateLayouts.size());
    if (t || i + 1 == kDateLayouts.size()) return t;
  }
  return Error("no date layouts");
}

void SetValue(PageHeader& header, std::string_view rawKey, std::string_view value) {
  // Only the first letter is raised, so "title" and "Title" reach the field, while "TITLE" goes to
  // Other under "Title".
  const std::string key = FieldForm(rawKey);
  if (key == "Title") {
    header.Title = std::string(value);
  } else if (key == "Tags") {
    // Empty pieces are kept: "travel, food ," gives three tags, the last one empty.
    std::vector<std::string> tags = Split(value, ",");
    for (auto& t : tags) t = std::string(TrimSpace(t));
    header.Tags = std::move(tags);
  } else if (key == "Hide") {
    header.Hide = !IsFalseWord(value);
  } else if (key == "Date") {
    Result<Time> t = ParseHeaderDate(value);
    if (t) {
      header.Date = *t;
    } else {
      errhandle(t.error());
      // A bad date also clears one set by an earlier line, so the header does not keep a date that
      // was meant to be replaced.
      header.Date = Time();
    }
  } else if (key == "Other") {
    // A huge map is cut short, so that a header of many such lines cannot
    // make the reports grow with the square of its size.
    constexpr size_t kShownLimit = 4096;
    std::string shown = "map[";
    bool first = true;
    if (header.Other) {
      for (const auto& [k, v] : *header.Other) {
        // Checked before each pair is added, so the text may pass the limit by one pair.
        if (shown.size() > kShownLimit) {
          shown += " ...";
          break;
        }
        if (!first) shown.push_back(' ');
        shown.append(k).append(":").append(v);
        first = false;
      }
    }
    shown.push_back(']');
    errhandle(Error(fmt::format("unknown type of field {} (is type '{}')", key, shown)));
  } else {
    // A caller may pass a header that NewPageHeader did not make. The stored key comes from the
    // raw key, lower-cased after its first letter, so "AUTHOR" and "author" share one entry.
    if (!header.Other) header.Other.emplace();
    (*header.Other)[Capitalize(rawKey)] = std::string(TrimSpace(value));
  }
}

void ParseLine(PageHeader& header, std::string_view line) {
  line = TrimSpace(line);
  if (line.empty()) return;
  // Only the first colon splits: "time: 10:30" has the value "10:30".
  size_t colon = line.find(':');
  std::string_view key =
      colon == std::string_view::npos ? std::string_view() : TrimSpace(line.substr(0, colon));
  // Covers both a line without a colon and one with nothing before it. Past this point `colon` is
  // a real position.
  if (key.empty()) {
    ReportBadLine(line);
    return;
  }
  SetValue(header, key, TrimSpace(line.substr(colon + 1)));
}

PageHeader ParseHeader(std::string_view text) {
  PageHeader header = NewPageHeader();
  size_t start = 0;
  // `<=` lets a last line without a newline, or an empty text, through once; an empty piece is
  // ignored by ParseLine. Setting `start` past the end then stops the loop.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    ParseLine(header, text.substr(start, end - start));
    start = end + 1;
  }
  return header;
}

PageHeader ParseYamlHeader(std::string_view text) {
  PageHeader header = NewPageHeader();
  YAML::Node doc;
  try {
    doc = YAML::Load(std::string(text));
  } catch (...) {
    return header;
  }
  if (!doc.IsMap()) return header;
  try {
    for (const auto& entry : doc) {
      std::string key;
      // Keys are taken as written, without the boolean and number rules. A list or map as a key
      // leaves it empty and is reported below.
      if (entry.first.IsScalar()) key = entry.first.Scalar();
      std::string value;
      Kind kind = ValueText(entry.second, value);
      if (key.empty()) {
        ReportBadLine(": " + value);
        continue;
      }
      // Tested after the empty key, so that a null under an empty key is still reported. "hide:"
      // with no value thus leaves Hide alone here, though in the line form it sets it.
      if (kind == Kind::kNull) continue;
      if (kind == Kind::kSkip) {
        errhandle(
            Error(fmt::format("cannot use the value of header key '{}': not a text, a "
                              "boolean, a number or a list of those",
                              key)));
        continue;
      }
      SetValue(header, key, value);
    }
  } catch (...) {
    // a reader failure half-way keeps what was read
  }
  return header;
}

}  // namespace kelvara

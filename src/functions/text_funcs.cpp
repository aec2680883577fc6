/*
 * Text operations for templates: cutting, replacing, splitting, trimming, hashing and counting.
 * Functions that step by character share a small UTF-8 decoder that treats an invalid byte as a
 * character of its own, so they get through malformed text without losing bytes. The pattern
 * functions compile their RE2 expression on each call and return a bad pattern as an error. Match
 * positions are worked out by subtracting pointers, so the searched text must stay the same buffer
 * from the match to the last use of its groups.
 */
#include "functions/text_funcs.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <memory>

namespace kelvara {

namespace {

// A correctly encoded U+FFFD decodes to this code too, but with size 3; a bad byte has size 1.
constexpr char32_t kBadRune = 0xFFFD;

// The size is the number of bytes consumed, and it is 0 just for empty input, so a loop that
// checks for emptiness first makes progress.
struct Rune {
  char32_t code;
  size_t size;
};

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Decodes the UTF-8 sequence at the start of `s`. An invalid or truncated
// sequence, an overlong form or a surrogate decodes as one bad byte.
Rune DecodeRune(std::string_view s) {
  if (s.empty()) return {kBadRune, 0};
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1};
  size_t size = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    size = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    size = 3;
    // The narrowed second byte rules out overlong forms after E0 and F0, surrogates after ED, and
    // codes above 10FFFF after F4. Lead bytes C0 and C1 never get here because they could only
    // start overlong forms.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    size = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {kBadRune, 1};
  }
  if (s.size() < size) return {kBadRune, 1};
  const auto b1 = static_cast<unsigned char>(s[1]);
  if (b1 < lo || b1 > hi) return {kBadRune, 1};
  // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for sizes 2, 3 and 4. For
  // the bytes C3 A9 this gives 3, and the next line makes it 0xE9.
  char32_t code = b0 & (0xFF >> (size + 1));
  code = (code << 6) | (b1 & 0x3F);
  for (size_t i = 2; i < size; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (!IsContinuation(b)) return {kBadRune, 1};
    code = (code << 6) | (b & 0x3F);
  }
  return {code, size};
}

// The rune that ends `s`, found by stepping back over continuation bytes.
Rune DecodeLastRune(std::string_view s) {
  if (s.empty()) return {kBadRune, 0};
  size_t start = s.size() - 1;
  // A sequence has at most four bytes, so the search goes back no further than that.
  const size_t limit = s.size() >= 4 ? s.size() - 4 : 0;
  while (start > limit && IsContinuation(static_cast<unsigned char>(s[start]))) --start;
  Rune r = DecodeRune(s.substr(start));
  // The sequence found must end exactly at the end of the text. In "a" followed by a stray 0x80
  // the search stops at "a", which has size 1 of 2, so the last byte alone is returned as bad.
  if (start + r.size != s.size()) return {kBadRune, 1};
  return r;
}

// White space as Unicode defines it.
bool IsUnicodeSpace(char32_t c) {
  switch (c) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

bool IsNameByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

Result<std::unique_ptr<RE2>> Compile(std::string_view pattern) {
  // Quiet keeps RE2 from logging a bad pattern; its message goes into the returned error.
  auto re = std::make_unique<RE2>(pattern, RE2::Quiet);
  if (!re->ok()) return Error("error parsing regexp: " + re->error());
  return re;
}

// A text view that RE2 never sees as "no text": submatches that took part
// then always have a non-null start, also in an empty value.
std::string_view Subject(std::string_view value) {
  return value.data() ? value : std::string_view("");
}

// One group reference after a '$': its name, its number (-1 when the name is
// not a plain decimal number) and the length it takes in the template.
struct GroupRef {
  std::string_view name;
  int num = -1;
  size_t length = 0;
};

// Reads "name" or "{name}" at the start of `tmpl`; false when malformed.
bool ReadGroupRef(std::string_view tmpl, GroupRef& ref) {
  const bool brace = !tmpl.empty() && tmpl[0] == '{';
  size_t i = brace ? 1 : 0;
  const size_t start = i;
  while (i < tmpl.size() && IsNameByte(tmpl[i])) ++i;
  // The name was read as far as it goes, so "$1x" refers to a group named "1x"; "${1}x" is group 1
  // followed by an x.
  if (i == start) return false;
  ref.name = tmpl.substr(start, i - start);
  if (brace) {
    if (i >= tmpl.size() || tmpl[i] != '}') return false;
    ++i;
  }
  ref.length = i;
  ref.num = 0;
  for (char c : ref.name) {
    // The limit stops the number before int can overflow: nine digits still fit, a tenth makes it
    // a name.
    if (c < '0' || c > '9' || ref.num >= 100000000) {
      ref.num = -1;
      break;
    }
    ref.num = ref.num * 10 + (c - '0');
  }
  // "$0" is the whole match, but "01" is looked up as a name.
  if (ref.name.size() > 1 && ref.name[0] == '0') ref.num = -1;
  return true;
}

// Appends `tmpl` with its group references filled from `groups`.
void Expand(std::string& out, std::string_view tmpl, const RE2& re,
            const std::vector<re2::StringPiece>& groups) {
  auto append = [&](int index) {
    // A number beyond the pattern's groups, or a group that took no part in the match, adds
    // nothing.
    if (index >= 0 && static_cast<size_t>(index) < groups.size() && groups[index].data()) {
      out.append(groups[index].data(), groups[index].size());
    }
  };
  while (!tmpl.empty()) {
    const size_t dollar = tmpl.find('$');
    if (dollar == std::string_view::npos) break;
    out.append(tmpl.substr(0, dollar));
    tmpl.remove_prefix(dollar + 1);
    if (!tmpl.empty() && tmpl[0] == '$') {
      out.push_back('$');
      tmpl.remove_prefix(1);
      continue;
    }
    GroupRef ref;
    if (!ReadGroupRef(tmpl, ref)) {
      // A '$' without a valid reference stays as it is, and scanning goes on right behind it.
      out.push_back('$');
      continue;
    }
    tmpl.remove_prefix(ref.length);
    if (ref.num >= 0) {
      append(ref.num);
    } else {
      const auto& names = re.NamedCapturingGroups();
      auto it = names.find(std::string(ref.name));
      if (it != names.end()) append(it->second);
    }
  }
  out.append(tmpl);
}

}  // namespace

size_t RuneLength(std::string_view s) { return DecodeRune(s).size; }

Result<std::string> Cut(std::string_view begin, std::string_view end, std::string_view value) {
  auto reBegin = Compile(begin);
  // Both patterns are compiled before any search, so a bad end pattern is reported even when the
  // beginning is not found.
  if (!reBegin) return reBegin.error();
  auto reEnd = Compile(end);
  if (!reEnd) return reEnd.error();
  value = Subject(value);
  re2::StringPiece found;
  if (!(*reBegin)->Match(value, 0, value.size(), RE2::UNANCHORED, &found, 1)) return std::string();
  // In "a<section>b</section>c" the first match starts at 1 and is 9 long, so the rest is
  // "b</section>c" and the result "b". If either match is missing, the result is empty, not the
  // original value.
  std::string_view rest =
      value.substr(static_cast<size_t>(found.data() - value.data()) + found.size());
  rest = Subject(rest);
  if (!(*reEnd)->Match(rest, 0, rest.size(), RE2::UNANCHORED, &found, 1)) return std::string();
  return std::string(rest.substr(0, static_cast<size_t>(found.data() - rest.data())));
}

// This is Adler-32. For "a" (97) both sums become 98, giving 00620062.
std::string Hash(std::string_view value) {
  constexpr uint32_t kMod = 65521;
  constexpr size_t kBlock = 5552;  // the most bytes before the sums can overflow
  uint32_t a = 1, b = 0;
  while (!value.empty()) {
    const size_t n = std::min(value.size(), kBlock);
    for (size_t i = 0; i < n; ++i) {
      a += static_cast<unsigned char>(value[i]);
      b += a;
    }
    // Reducing once per block rather than per byte is enough, because the sums fit 32 bits for
    // that long. Both end below 65536, so they can share one word.
    a %= kMod;
    b %= kMod;
    value.remove_prefix(n);
  }
  return fmt::format("{:08x}", (b << 16) | a);
}

Result<std::string> Truncate(int64_t length, std::string_view value) {
  if (length < 0) return Error(fmt::format("negative length {}", length));
  // Length counts bytes. The negative check must come first, since -1 would turn into a huge
  // unsigned number here and return the whole text.
  if (static_cast<uint64_t>(length) >= value.size()) return std::string(value);
  return std::string(value.substr(0, static_cast<size_t>(length)));
}

std::string StripHTML(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  size_t pos = 0;
  while (pos < value.size()) {
    const size_t open = value.find('<', pos);
    if (open == std::string_view::npos) break;
    // A tag needs at least one character other than '>' before its '>'.
    const size_t close = open + 1 < value.size() && value[open + 1] != '>'
                             ? value.find('>', open + 2)
                             : std::string_view::npos;
    // A '<' that opens no tag is copied and the search resumes behind it, so "<>" and "a < b" come
    // out unchanged.
    if (close == std::string_view::npos) {
      out.append(value.substr(pos, open + 1 - pos));
      pos = open + 1;
      continue;
    }
    out.append(value.substr(pos, open - pos));
    pos = close + 1;
  }
  out.append(value.substr(std::min(pos, value.size())));
  return out;
}

std::string StripNewlines(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    if (c != '\r' && c != '\n') out.push_back(c);
  }
  return out;
}

// The result is a view into the caller's text and must not outlive it. A bad byte is not a space
// and stops the trimming.
std::string_view TrimUnicodeSpace(std::string_view value) {
  while (!value.empty()) {
    Rune r = DecodeRune(value);
    if (!IsUnicodeSpace(r.code)) break;
    value.remove_prefix(r.size);
  }
  while (!value.empty()) {
    Rune r = DecodeLastRune(value);
    if (!IsUnicodeSpace(r.code)) break;
    value.remove_suffix(r.size);
  }
  return value;
}

std::string ReplaceN(std::string_view old, std::string_view with, int64_t n,
                     std::string_view value) {
  if (n == 0 || old == with) return std::string(value);
  std::string out;
  out.reserve(value.size());
  size_t pos = 0;
  // A negative n replaces without limit. With an empty old, "ab" and "-" give "-a-b-", or "-a-b"
  // when n is 2. Replaced text is not searched again.
  for (int64_t done = 0; n < 0 || done < n; ++done) {
    size_t at;
    if (old.empty()) {
      // Before the first character, then after each one.
      if (done > 0) {
        if (pos >= value.size()) break;
        const size_t size = RuneLength(value.substr(pos));
        out.append(value.substr(pos, size));
        pos += size;
      }
      at = pos;
    } else {
      at = value.find(old, pos);
      if (at == std::string_view::npos) break;
    }
    out.append(value.substr(pos, at - pos));
    out.append(with);
    pos = at + old.size();
  }
  out.append(value.substr(pos));
  return out;
}

Result<std::string> ReplaceRe(std::string_view pattern, std::string_view replacement,
                              std::string_view value) {
  auto compiled = Compile(pattern);
  if (!compiled) return compiled.error();
  const RE2& re = **compiled;
  value = Subject(value);
  std::vector<re2::StringPiece> groups(static_cast<size_t>(re.NumberOfCapturingGroups()) + 1);
  std::string out;
  size_t lastEnd = 0, search = 0;
  while (search <= value.size()) {
    // The whole value is passed with a start offset, not a shortened view, so "^" cannot match
    // again at a later position.
    if (!re.Match(value, search, value.size(), RE2::UNANCHORED, groups.data(),
                  static_cast<int>(groups.size()))) {
      break;
    }
    const size_t start = static_cast<size_t>(groups[0].data() - value.data());
    const size_t end = start + groups[0].size();
    // Replacing "a*" with "-" in "baac" gives "-b-c-": the empty match at 3 touches the end of
    // "aa" and is skipped.
    out.append(value.substr(lastEnd, start - lastEnd));
    // An empty match right after the previous match is not replaced again.
    if (end > lastEnd || start == 0) Expand(out, replacement, re, groups);
    lastEnd = end;
    // Advance past the match, and at least by one character.
    const size_t width = RuneLength(value.substr(search));
    if (search + width > end) {
      search += width;
    } else if (search + 1 > end) {
      // Reached at the end of the text, where the width is 0; without this step an empty match
      // there would repeat forever.
      ++search;
    } else {
      search = end;
    }
  }
  out.append(value.substr(lastEnd));
  return out;
}

std::vector<std::string> SplitAll(std::string_view separator, std::string_view value) {
  std::vector<std::string> pieces;
  // An empty separator splits into characters, so an empty value gives no pieces. With a separator
  // it gives one empty piece, and "a,,b" gives "a", "" and "b".
  if (separator.empty()) {
    while (!value.empty()) {
      const size_t size = RuneLength(value);
      pieces.emplace_back(value.substr(0, size));
      value.remove_prefix(size);
    }
    return pieces;
  }
  size_t pos = 0;
  for (size_t at; (at = value.find(separator, pos)) != std::string_view::npos;
       pos = at + separator.size()) {
    pieces.emplace_back(value.substr(pos, at - pos));
  }
  pieces.emplace_back(value.substr(pos));
  return pieces;
}

Result<bool> Matches(std::string_view pattern, std::string_view value) {
  auto re = Compile(pattern);
  if (!re) return re.error();
  return RE2::PartialMatch(Subject(value), **re);
}

Result<std::string> ReFind(std::string_view pattern, std::string_view value) {
  auto compiled = Compile(pattern);
  if (!compiled) return compiled.error();
  const RE2& re = **compiled;
  value = Subject(value);
  // With groups in the pattern the first group is returned, otherwise the whole match. No match
  // and a group that took no part both give the empty text.
  const int want = re.NumberOfCapturingGroups() > 0 ? 2 : 1;
  re2::StringPiece groups[2];
  if (!re.Match(value, 0, value.size(), RE2::UNANCHORED, groups, want)) return std::string();
  return std::string(groups[want - 1].data(), groups[want - 1].size());
}

std::string Excerpt(std::string_view text, int64_t words) {
  if (words <= 0) return std::string();
  size_t end = 0;
  for (int64_t i = 0; i < words; ++i) {
    // Words end at single spaces: for "one two three" and 2 the second space is at 7, leaving "one
    // two" plus the mark. Running out of spaces means the text is short enough to return whole.
    end = text.find(' ', i == 0 ? 0 : end + 1);
    if (end == std::string_view::npos) return std::string(text);
  }
  std::string out(text.substr(0, end));
  out += " [...]";
  return out;
}

int64_t Count(std::string_view text) {
  return static_cast<int64_t>(std::count(text.begin(), text.end(), ' ')) + 1;
}

// Rounds up at 200 words per unit: 200 gives 1, 201 gives 2. Count is at least 1, so the result is
// too.
int64_t ReadingTime(std::string_view text) { return (Count(text) + 199) / 200; }

}  // namespace kelvara

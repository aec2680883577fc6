// UTF-8 helpers for the lexer and the printer; invalid bytes decode as
// U+FFFD one byte at a time, as Go does.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace kelvara::tmpl::utf8 {

constexpr char32_t kError = 0xFFFD;

// The rune at the start of `s` and its length in bytes (1 for an invalid byte).
inline char32_t Decode(std::string_view s, size_t& size) {
  if (s.empty()) {
    size = 0;
    return kError;
  }
  auto b0 = static_cast<unsigned char>(s[0]);
  size = 1;
  if (b0 < 0x80) return b0;
  int n = 0;
  char32_t r = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    n = 2, r = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    n = 3, r = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    n = 4, r = b0 & 0x07, min = 0x10000;
  } else {
    return kError;
  }
  if (s.size() < static_cast<size_t>(n)) return kError;
  for (int i = 1; i < n; i++) {
    auto b = static_cast<unsigned char>(s[static_cast<size_t>(i)]);
    if ((b & 0xC0) != 0x80) return kError;
    r = (r << 6) | (b & 0x3F);
  }
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return kError;
  size = static_cast<size_t>(n);
  return r;
}

inline void Append(std::string& out, char32_t r) {
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = kError;
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

// Number of runes in `s`.
inline size_t Count(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); n++) {
    size_t size = 0;
    Decode(s.substr(i), size);
    i += size;
  }
  return n;
}

// Byte length of the first `runes` runes of `s`.
inline size_t Prefix(std::string_view s, int runes) {
  size_t i = 0;
  for (int n = 0; n < runes && i < s.size(); n++) {
    size_t size = 0;
    Decode(s.substr(i), size);
    i += size;
  }
  return i;
}

// Go's unicode.IsPrint, approximated outside ASCII: control characters, the
// line and paragraph separators, unassigned surrogates and a few format
// characters are not printable; other runes are.
inline bool IsPrint(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  if (r < 0xA0) return false;
  if (r == 0xAD) return false;
  if (r >= 0x2000 && r <= 0x200F) return r < 0x200B;  // spaces print, zero-width ones not
  if (r >= 0x2028 && r <= 0x202E) return false;
  if (r >= 0x2060 && r <= 0x206F) return false;
  if (r == 0xFEFF) return false;
  if (r >= 0xFFF9 && r <= 0xFFFB) return false;
  if (r >= 0xE000 && r <= 0xF8FF) return false;  // private use
  if (r >= 0xFFFE && (r & 0xFFFE) == 0xFFFE) return false;
  return r <= 0x10FFFF;
}

// Letters for identifiers: ASCII letters and every rune outside ASCII that
// prints (Go accepts Unicode letters).
inline bool IsLetter(char32_t r) {
  if (r < 0x80) return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z');
  return r != kError && IsPrint(r) && r != 0xA0;
}

// One rune of a quoted literal, escaped as strconv.Quote does.
inline void AppendEscapedRune(std::string& out, char32_t r, char quote) {
  if (r == static_cast<char32_t>(quote) || r == '\\') {
    out += '\\';
    out += static_cast<char>(r);
    return;
  }
  if (IsPrint(r)) {
    Append(out, r);
    return;
  }
  char buf[16];
  switch (r) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
    default:
      if (r < ' ' || r == 0x7F) {
        std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(r));
      } else if (r < 0x10000) {
        std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(r));
      } else {
        std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(r));
      }
      out += buf;
  }
}

// strconv.QuoteRune: 'x'.
inline void AppendQuotedRune(std::string& out, char32_t r) {
  out += '\'';
  AppendEscapedRune(out, r, '\'');
  out += '\'';
}

// strconv.CanBackquote: printable, no back quote, no control but tab.
inline bool CanBackquote(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t size = 0;
    char32_t r = Decode(s.substr(i), size);
    if (r == kError && size == 1) return false;
    if (r == '`' || r == 0xFEFF) return false;
    if (r != '\t' && (r < ' ' || r == 0x7F)) return false;
    i += size;
  }
  return true;
}

}  // namespace kelvara::tmpl::utf8

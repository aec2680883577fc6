#include "highlight/case_folding.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace kelvara::highlight {
namespace {

// The characters beyond ASCII that fold to ASCII letters (simply or to a
// string of them): the only way folding over Unicode can match ASCII text
// differently from folding ASCII alone.
struct Special {
  char32_t cp;
  const char* letters;
};
constexpr Special kSpecials[] = {
    {0xDF, "s"},    {0x17F, "s"},   {0x1E9E, "s"},  {0x212A, "k"},  {0xFB00, "f"},  {0xFB01, "fi"},
    {0xFB02, "fl"}, {0xFB03, "fi"}, {0xFB04, "fl"}, {0xFB05, "st"}, {0xFB06, "st"},
};
constexpr int kSpecialCount = sizeof(kSpecials) / sizeof(kSpecials[0]);

// What an escape stands for, besides a character (a code point >= 0).
constexpr long kOther = -1;       // an anchor, a class without letters, a back reference
constexpr long kLetters = -2;     // a class holding the letters (\w, a property)
constexpr long kRawByte = -3;     // a byte beyond ASCII, part of some character
constexpr long kUnreadable = -4;  // nothing this reading follows

bool IsOctal(char c) { return c >= '0' && c <= '7'; }

class Reader {
 public:
  explicit Reader(std::string_view p) : p_(p) {}

  CaseFolding run() {
    while (i_ < p_.size()) {
      auto c = static_cast<unsigned char>(p_[i_]);
      if (c == '\\') {
        long v = escape();
        if (v == kRawByte || v == kUnreadable || special(v) >= 0) out_.asciiOnly = false;
      } else if (c == '[') {
        CharClass();
      } else if (c == '(' && peek(1) == '?') {
        options();
      } else if (c >= 0x80) {
        if (special(utf8()) >= 0) out_.asciiOnly = false;
      } else {
        i_++;
      }
    }
    return out_;
  }

 private:
  char peek(size_t k = 0) const { return i_ + k < p_.size() ? p_[i_ + k] : '\0'; }

  static int special(long cp) {
    for (int k = 0; k < kSpecialCount; k++) {
      if (kSpecials[k].cp == static_cast<char32_t>(cp)) return k;
    }
    return -1;
  }

  // (?imx-imx) or (?imx-imx:...): an 'i' before the '-' turns folding on.
  void options() {
    size_t j = i_ + 2;
    bool on = true, caseless = false;
    for (; j < p_.size() && (std::isalpha(static_cast<unsigned char>(p_[j])) || p_[j] == '-');
         j++) {
      if (p_[j] == '-') on = false;
      if (p_[j] == 'i' && on) caseless = true;
    }
    if (caseless && j < p_.size() && (p_[j] == ')' || p_[j] == ':')) out_.caseless = true;
    i_ += 2;
  }

  // The character starting at i_ (a lead byte beyond ASCII).
  long utf8() {
    auto lead = static_cast<unsigned char>(p_[i_++]);
    int more = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    long cp = lead & (0x3F >> more);
    for (; more > 0 && i_ < p_.size(); more--) {
      cp = (cp << 6) | (static_cast<unsigned char>(p_[i_++]) & 0x3F);
    }
    return cp;
  }

  long number(int base, size_t maxDigits) {
    size_t start = i_;
    while (
        i_ < p_.size() && i_ - start < maxDigits &&
        (base == 16 ? std::isxdigit(static_cast<unsigned char>(p_[i_])) != 0 : IsOctal(p_[i_]))) {
      i_++;
    }
    if (i_ == start) return kUnreadable;
    return std::strtol(std::string(p_.substr(start, i_ - start)).c_str(), nullptr, base);
  }

  long braced(int base) {
    i_++;  // {
    long v = number(base, 8);
    if (peek() != '}') return kUnreadable;
    i_++;
    return v;
  }

  // The escape at i_ (a backslash).
  long escape() {
    char e = peek(1);
    i_ += 2;
    switch (e) {
      case '\0':
        return kUnreadable;
      case 'x': {
        if (peek() == '{') return braced(16);
        long v = number(16, 2);
        return v >= 0x80 ? kRawByte : v;
      }
      case 'u':
        return number(16, 4);
      case 'o':
        return peek() == '{' ? braced(8) : kOther;
      case 'p':
      case 'P':
        if (peek() == '{') {
          while (i_ < p_.size() && p_[i_] != '}') i_++;
          i_++;
        }
        return kLetters;
      case 'w':
        return kLetters;
      case 'k':
      case 'g':
        if (peek() == '<' || peek() == '\'') {
          char close = peek() == '<' ? '>' : '\'';
          while (i_ < p_.size() && p_[i_] != close) i_++;
          i_++;
        }
        return kOther;
      default:
        break;
    }
    if (static_cast<unsigned char>(e) >= 0x80) {
      i_--;
      return utf8();
    }
    if (IsOctal(e)) {
      // Three octal digits are a byte; fewer, or a 8 or 9, a back reference.
      if (IsOctal(peek()) && IsOctal(peek(1))) {
        long v = std::strtol(std::string(p_.substr(i_ - 1, 3)).c_str(), nullptr, 8);
        i_ += 2;
        return v >= 0x80 ? kRawByte : v;
      }
    }
    if (std::isalnum(static_cast<unsigned char>(e))) {
      while (std::isdigit(static_cast<unsigned char>(e)) &&
             std::isdigit(static_cast<unsigned char>(peek())))
        i_++;
      return kOther;
    }
    return static_cast<unsigned char>(e);
  }

  // One character of a class, for the ends of a range.
  long ClassChar() {
    auto c = static_cast<unsigned char>(peek());
    if (c == '\\') return escape();
    if (c >= 0x80) return utf8();
    i_++;
    return c;
  }

  // [...]: which special characters it holds, and whether it holds the letters
  // they fold to (ASCII case either way, as the class folds).
  void CharClass() {
    i_++;  // [
    if (peek() == '^') i_++;
    bool letters[26] = {};
    bool allLetters = false, specials[kSpecialCount] = {}, anySpecial = false, intersects = false;
    auto addLetter = [&](long c) {
      if (c >= 'a' && c <= 'z') letters[c - 'a'] = true;
      if (c >= 'A' && c <= 'Z') letters[c - 'A'] = true;
    };
    auto addSpecials = [&](long lo, long hi) {
      for (int k = 0; k < kSpecialCount; k++) {
        if (static_cast<long>(kSpecials[k].cp) >= lo && static_cast<long>(kSpecials[k].cp) <= hi) {
          specials[k] = anySpecial = true;
        }
      }
    };
    int depth = 1;
    bool first = true;
    while (i_ < p_.size() && depth > 0) {
      char c = p_[i_];
      if (c == ']' && !first) {
        i_++;
        depth--;
        continue;
      }
      first = false;
      if (c == '[') {
        if (peek(1) == ':') {  // [:alpha:] and the like
          size_t close = p_.find(":]", i_ + 2);
          if (close == std::string_view::npos) break;
          std::string_view name = p_.substr(i_ + 2, close - i_ - 2);
          if (!name.empty() && name[0] == '^') name.remove_prefix(1);
          for (std::string_view l :
               {"alpha", "alnum", "word", "upper", "lower", "graph", "print"}) {
            if (name == l) allLetters = true;
          }
          i_ = close + 2;
          continue;
        }
        i_++;
        if (peek() == '^') i_++;
        depth++;
        first = true;
        continue;
      }
      if (c == '&' && peek(1) == '&') {
        intersects = true;
        i_ += 2;
        continue;
      }
      long lo = ClassChar();
      if (lo == kLetters) allLetters = true;
      if (lo == kRawByte || lo == kUnreadable) out_.asciiOnly = false;
      if (lo < 0) continue;
      long hi = lo;
      if (peek() == '-' && peek(1) != ']' && peek(1) != '\0') {
        i_++;
        hi = ClassChar();
        if (hi == kRawByte || hi == kUnreadable) out_.asciiOnly = false;
        if (hi < 0) hi = lo;
      }
      for (long x = lo; x <= hi && x < 0x80; x++) addLetter(x);
      addSpecials(lo, hi);
    }
    if (!anySpecial) return;
    if (intersects) out_.asciiOnly = false;
    for (int k = 0; k < kSpecialCount; k++) {
      if (!specials[k] || allLetters) continue;
      for (const char* l = kSpecials[k].letters; *l; l++) {
        if (!letters[*l - 'a']) out_.asciiOnly = false;
      }
    }
  }

  std::string_view p_;
  size_t i_ = 0;
  CaseFolding out_;
};

}  // namespace

CaseFolding CaseFoldingOf(std::string_view pattern) { return Reader(pattern).run(); }

}  // namespace kelvara::highlight

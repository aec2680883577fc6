/*
 * Reads a regex pattern once, left to right, and works out up to three byte sets that a matching
 * line has to hold. Reader descends through alternation(), sequence() and atom(), which share the
 * position i_ and the flags failed_ and caseless_; Both() joins what a sequence needs and Either()
 * merges what two branches need. No sets means nothing is known. Shortcuts must err towards fewer
 * or wider sets: a wider set costs a needless search, while one that is too narrow would skip a
 * line that matches.
 */
#include "highlight/required_bytes.h"

#include <algorithm>
#include <bit>
#include <cctype>

namespace kelvara::highlight {

int ByteSet::size() const {
  return std::popcount(bits[0]) + std::popcount(bits[1]) + std::popcount(bits[2]) +
         std::popcount(bits[3]);
}

ByteSet ByteSet::Of(std::string_view text) {
  ByteSet s;
  for (unsigned char c : text) s.add(c);
  return s;
}

namespace {

using Need = Requirement;

Need Single(const ByteSet& s) {
  Need n;
  n.sets[0] = s;
  n.count = 1;
  return n;
}

// Both hold: the most selective sets of the two.
Need Both(const Need& a, const Need& b) {
  // Each set holds on its own, so dropping one merely weakens the result. Once three are kept, a
  // narrower set displaces the widest: for `[ef]abc`, c (1 byte) replaces {e,f} (2 bytes), leaving
  // c, a and b.
  Need out = a;
  for (int i = 0; i < b.count; i++) {
    if (out.count < Need::kMaxSets) {
      out.sets[out.count++] = b.sets[i];
      continue;
    }
    int widest = 0;
    for (int k = 1; k < out.count; k++) {
      if (out.sets[k].size() > out.sets[widest].size()) widest = k;
    }
    if (b.sets[i].size() < out.sets[widest].size()) out.sets[widest] = b.sets[i];
  }
  return out;
}

// Index of the smallest set, the first one on a tie; `n` must have at least one set.
int Narrowest(const Need& n) {
  int best = 0;
  for (int k = 1; k < n.count; k++) {
    if (n.sets[k].size() < n.sets[best].size()) best = k;
  }
  return best;
}

// One of two alternatives holds: then so does one of their narrowest sets.
Need Either(const Need& a, const Need& b) {
  // A branch without sets can match without any known byte, so the union promises nothing.
  // Otherwise, for `ab|cd`, the first set of each side is taken, a and c, and the line must hold
  // one of the two.
  if (!a.count || !b.count) return {};
  ByteSet u = a.sets[Narrowest(a)];
  const ByteSet& v = b.sets[Narrowest(b)];
  for (int i = 0; i < 4; i++) u.bits[i] |= v.bits[i];
  return Single(u);
}

bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// A recursive-descent reading of the pattern that only tracks required
// bytes. `failed` is set on anything it does not follow.
class Reader {
 public:
  Reader(std::string_view p, bool unicodeCase) : p_(p), unicodeCase_(unicodeCase) {}

  Need run() {
    Need n = alternation();
    // A stray ')' stops alternation() before the end; what was read so far covers just part of the
    // pattern and is dropped, as after any other failure.
    if (i_ != p_.size()) failed_ = true;
    return failed_ ? Need{} : n;
  }

 private:
  char peek(size_t k = 0) const { return i_ + k < p_.size() ? p_[i_ + k] : '\0'; }
  bool AtEnd() const { return i_ >= p_.size(); }

  Need alternation() {
    Need n = sequence();
    while (!failed_ && peek() == '|') {
      i_++;
      n = Either(n, sequence());
    }
    return n;
  }

  Need sequence() {
    Need n;
    while (!failed_ && !AtEnd() && peek() != '|' && peek() != ')') {
      Need a = atom();
      if (failed_) break;
      if (QuantifiedOptional()) a = {};
      n = Both(n, a);
    }
    return n;
  }

  // Reads any quantifiers after an atom; true when they allow zero times.
  bool QuantifiedOptional() {
    bool optional = false;
    while (!failed_) {
      char c = peek();
      if (c == '*' || c == '?') {
        // A lazy `x+?` ends up here as optional too, although it needs one x; that gives up a
        // requirement but adds no false one.
        optional = true;
        i_++;
      } else if (c == '+') {
        i_++;
      } else if (c == '{') {
        // {n}, {n,}, {n,m} or {,m}; anything else is a literal '{'.
        size_t j = i_ + 1;
        long least = 0;
        bool digits = false;
        while (j < p_.size() && std::isdigit(static_cast<unsigned char>(p_[j]))) {
          // Capped so that a long run of digits cannot overflow; afterwards it matters just
          // whether the number is zero.
          least = std::min(least * 10 + (p_[j++] - '0'), 1000000L);
          digits = true;
        }
        bool comma = j < p_.size() && p_[j] == ',';
        if (comma) {
          j++;
          while (j < p_.size() && std::isdigit(static_cast<unsigned char>(p_[j]))) j++;
        }
        // i_ still points at the '{', so the next atom() reads it as a literal: `x{` needs both x
        // and {.
        if (j >= p_.size() || p_[j] != '}' || (!digits && !comma)) return optional;
        if (least == 0) optional = true;
        i_ = j + 1;
      } else {
        return optional;
      }
    }
    return optional;
  }

  Need literal(unsigned char c) {
    ByteSet s;
    s.add(c);
    if (caseless_ && std::isalpha(c)) {
      s.add(static_cast<unsigned char>(std::tolower(c)));
      s.add(static_cast<unsigned char>(std::toupper(c)));
      // The Kelvin sign (bytes E2 84 AA) matches k this way: its lead byte E2 is among those
      // added.
      if (unicodeCase_) AddLeadBytes(s);
    }
    return Single(s);
  }

  // Folding over Unicode, a letter may match (part of) a character of other
  // bytes: any character's lead byte may stand for it.
  static void AddLeadBytes(ByteSet& s) {
    for (int b = 0xC0; b <= 0xFF; b++) s.add(static_cast<unsigned char>(b));
  }

  // A character of two or more bytes: its lead byte is on the line (or,
  // folding over Unicode, who knows: its other case, or ASCII letters).
  Need WideChar() {
    auto lead = static_cast<unsigned char>(p_[i_++]);
    while (!AtEnd() && (static_cast<unsigned char>(peek()) & 0xC0) == 0x80) i_++;
    if (caseless_ && unicodeCase_) return {};
    ByteSet s;
    s.add(lead);
    return Single(s);
  }

  Need atom() {
    char c = peek();
    switch (c) {
      case '(':
        return group();
      case '[':
        return CharClass();
      case '\\':
        return escape();
      case '.':
      case '^':
      case '$':
        i_++;
        return {};
      case '*':
      case '+':
      case '?':
      case '{':
      case ']':
      case '}':
        if (c == '{' || c == ']' || c == '}') {  // taken literally where no quantifier
          i_++;
          return literal(static_cast<unsigned char>(c));
        }
        failed_ = true;
        return {};
      default:
        if (static_cast<unsigned char>(c) >= 0x80) return WideChar();
        i_++;
        return literal(static_cast<unsigned char>(c));
    }
  }

  // `counts` is false for negative look-arounds: their text must be absent, so the body is read to
  // move past it and its sets are then forgotten.
  Need GroupBody(bool counts) {
    Need n = alternation();
    if (peek() != ')') {
      failed_ = true;
      return {};
    }
    i_++;
    return counts ? n : Need{};
  }

  Need group() {
    i_++;  // (
    if (peek() == '*') {
      failed_ = true;
      return {};
    }
    if (peek() != '?') return GroupBody(true);
    i_++;
    char k = peek();
    if (k == ':' || k == '>' || k == '=') {
      i_++;
      return GroupBody(true);
    }
    if (k == '!') {
      i_++;
      return GroupBody(false);
    }
    if (k == '<') {
      char k2 = peek(1);
      if (k2 == '=' || k2 == '!') {
        i_ += 2;
        return GroupBody(k2 == '=');
      }
      return NamedGroup('>');
    }
    if (k == '\'') return NamedGroup('\'');
    if (k == 'P' && peek(1) == '<') {
      i_++;
      return NamedGroup('>');
    }
    // Options: (?imx-imx) or (?imx-imx:...)
    size_t j = i_;
    while (j < p_.size() && (std::isalpha(static_cast<unsigned char>(p_[j])) || p_[j] == '-')) {
      if (p_[j] == 'x') {
        failed_ = true;  // extended mode: spaces and comments
        return {};
      }
      if (p_[j] == 'i') caseless_ = true;  // kept to the end: a superset is still safe
      j++;
    }
    if (j == i_ || j >= p_.size()) {
      failed_ = true;
      return {};
    }
    i_ = j + 1;
    // `(?i)` has no body of its own: the enclosing sequence() goes on with the rest, now caseless.
    if (p_[j] == ')') return {};
    if (p_[j] == ':') return GroupBody(true);
    failed_ = true;
    return {};
  }

  Need NamedGroup(char close) {
    i_++;  // < or '
    while (!AtEnd() && peek() != close) i_++;
    if (AtEnd()) {
      failed_ = true;
      return {};
    }
    i_++;
    return GroupBody(true);
  }

  // [...]: the set of its characters when it is a plain list of ASCII
  // characters and ranges, else nothing required.
  Need CharClass() {
    i_++;  // [
    bool negated = peek() == '^';
    if (negated) i_++;
    if (peek() == ']') {
      failed_ = true;
      return {};
    }
    ByteSet s;
    // Cleared as soon as the class holds something that `s` does not list in full; the scan still
    // goes on, to find the closing ']'.
    bool plain = !negated;
    int depth = 1;
    int prev = -1;  // the last plain character, for ranges
    while (!AtEnd() && depth > 0) {
      char c = p_[i_];
      if (c == '\\') {
        char e = peek(1);
        if (e == '\0') break;
        i_ += 2;
        if (std::isalnum(static_cast<unsigned char>(e))) {
          plain = plain && (e == 'n' || e == 't');
          if (e == 'n' || e == 't') {
            prev = e == 'n' ? '\n' : '\t';
            s.add(static_cast<unsigned char>(prev));
          } else {
            prev = -1;
            if (e == 'x' || e == 'u' || e == 'p' || e == 'P' || e == 'o') SkipEscapeArgument(e);
          }
        } else {
          prev = static_cast<unsigned char>(e);
          if (static_cast<unsigned char>(e) >= 0x80) plain = false;
          s.add(static_cast<unsigned char>(e));
        }
        continue;
      }
      i_++;
      if (c == '[') {
        if (peek() == ']' || (peek() == '^' && peek(1) == ']')) {
          failed_ = true;  // a ']' taken literally, as above
          return {};
        }
        // Nested classes and [:alpha:] are counted alike: in `[[:alpha:]]` the first ']' closes
        // the inner level and the second one the class.
        depth++;
        plain = false;
      } else if (c == ']') {
        depth--;
      } else if (c == '&' && peek() == '&') {
        plain = false;
      } else if (c == '-' && prev >= 0 && peek() != ']' && peek() != '\0') {
        // A '-' makes a range just when a plain character precedes it and something other than ']'
        // follows; in `[a-]` it is a member itself.
        char hi = peek();
        if (hi == '\\' || hi == '[' || static_cast<unsigned char>(hi) >= 0x80) {
          plain = false;
          // `hi` stays unread, so the next turn handles its escape or bracket and keeps depth
          // right.
          continue;
        }
        i_++;
        for (int x = prev; x <= static_cast<unsigned char>(hi); x++) {
          s.add(static_cast<unsigned char>(x));
        }
        // The end of a range cannot begin another: in `[a-c-e]` the second '-' is a member.
        prev = -1;
      } else {
        if (static_cast<unsigned char>(c) >= 0x80) plain = false;
        prev = static_cast<unsigned char>(c);
        s.add(static_cast<unsigned char>(c));
      }
    }
    if (depth != 0) {
      failed_ = true;
      return {};
    }
    if (!plain) return {};
    if (caseless_) {
      for (int x = 'a'; x <= 'z'; x++) {
        // 32 separates the two cases in ASCII: b is 98, B is 66. Thus a caseless `[b-c]` becomes
        // B, C, b and c.
        if (s.has(static_cast<unsigned char>(x)) || s.has(static_cast<unsigned char>(x - 32))) {
          s.add(static_cast<unsigned char>(x));
          s.add(static_cast<unsigned char>(x - 32));
        }
      }
      if (unicodeCase_) AddLeadBytes(s);
    }
    return Single(s);
  }

  // The braces, hex digits or name after \x, \u, \p, \o, \k, \g.
  void SkipEscapeArgument(char e) {
    // The argument has to be skipped, or it would be read as literals: `\x41` matches A, but '4'
    // and '1' would be demanded of the line.
    if (peek() == '{') {
      while (!AtEnd() && peek() != '}') i_++;
      if (AtEnd()) failed_ = true;
      i_++;
      return;
    }
    if (e == 'x') {
      for (int k = 0; k < 2 && IsHex(peek()); k++) i_++;
    } else if (e == 'u') {
      for (int k = 0; k < 4 && IsHex(peek()); k++) i_++;
    } else if (e == 'p' || e == 'P' || e == 'o') {
      failed_ = true;  // forms this reading does not follow
    }
  }

  Need escape() {
    char e = peek(1);
    if (e == '\0') {
      failed_ = true;
      return {};
    }
    i_ += 2;
    if (static_cast<unsigned char>(e) >= 0x80) {
      // Back onto the lead byte, where WideChar() starts; the backslash stays behind.
      i_--;
      return WideChar();
    }
    if (!std::isalnum(static_cast<unsigned char>(e))) return literal(static_cast<unsigned char>(e));
    switch (e) {
      case 'n':
        return literal('\n');
      case 't':
        return literal('\t');
      case 'x':
      case 'u':
      case 'p':
      case 'P':
      case 'o':
        SkipEscapeArgument(e);
        return {};
      case 'k':
      case 'g':
        // The name is not text of the match, so its letters must not become literals; what the
        // reference itself needs is ignored.
        if (peek() == '<' || peek() == '\'') {
          char close = peek() == '<' ? '>' : '\'';
          while (!AtEnd() && peek() != close) i_++;
          if (AtEnd()) failed_ = true;
          i_++;
          return {};
        }
        failed_ = true;
        return {};
      case 'c':
      case 'C':
      case 'M':
        failed_ = true;
        return {};
      default:
        // Takes the whole run of digits: if the 2 in `(a)\12` is meant as text it is lost, which
        // again just weakens the result.
        if (std::isdigit(static_cast<unsigned char>(e))) {
          while (std::isdigit(static_cast<unsigned char>(peek()))) i_++;
        }
        return {};  // classes, anchors, back references
    }
  }

  std::string_view p_;
  bool unicodeCase_;
  size_t i_ = 0;
  bool failed_ = false;
  // Switched on by an i among the options, even after a '-', and not switched off when the group
  // ends.
  bool caseless_ = false;
};

}  // namespace

Requirement RequiredBytes(std::string_view pattern, bool unicodeCase) {
  return Reader(pattern, unicodeCase).run();
}

}  // namespace kelvara::highlight

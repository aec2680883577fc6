#include "markdown/bracket_carets.h"

#include <cmark-gfm/cmark_ctype.h>
#include <cmark-gfm/node.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>

#include "markdown/document.h"

namespace kelvara::render {
namespace {

// kNamedCase: "&Hat;" in other cases, which is no reference but matches one
// in a link label.
enum class Form { kNone, kEscaped, kDecimal, kHex, kNamed, kNamedCase };

struct Reference {
  Form form = Form::kNone;
  size_t length = 0;
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
uint32_t DigitValue(char c) {
  return IsDigit(c) ? static_cast<uint32_t>(c - '0') : static_cast<uint32_t>((c | 0x20) - 'a' + 10);
}

// The numeric reference at s[at] ('&'), read as the parser reads one: its
// value (capped), its hex form, its digits and its length with the ';'
// (0 when the ';' is missing or there are too many or no digits).
struct Numeric {
  uint32_t value = 0;
  bool hex = false;
  size_t digits = 0;
  size_t length = 0;
};
std::optional<Numeric> NumericAt(std::string_view s, size_t at) {
  if (at + 2 >= s.size() || s[at + 1] != '#') return std::nullopt;
  Numeric n;
  size_t i = at + 2;
  if (s[i] == 'x' || s[i] == 'X') {
    n.hex = true;
    ++i;
  }
  size_t first = i;
  while (i < s.size() && (n.hex ? IsHexDigit(s[i]) : IsDigit(s[i]))) {
    n.value = std::min<uint32_t>(n.value * (n.hex ? 16 : 10) + DigitValue(s[i]), 0x110000);
    ++i;
  }
  n.digits = i - first;
  if (n.digits >= 1 && n.digits <= 8 && i < s.size() && s[i] == ';') n.length = i + 1 - at;
  return n;
}

constexpr std::string_view kNamedCaret = "&Hat;";

// The escaped caret or character reference to '^' at s[at], if there is one.
Reference CaretAt(std::string_view s, size_t at) {
  if (s[at] == '\\') {
    return at + 1 < s.size() && s[at + 1] == '^' ? Reference{Form::kEscaped, 2} : Reference{};
  }
  if (at + 4 < s.size() && s[at + 4] == ';' && (s[at + 1] | 0x20) == 'h' &&
      (s[at + 2] | 0x20) == 'a' && (s[at + 3] | 0x20) == 't') {
    bool exact = s.compare(at, kNamedCaret.size(), kNamedCaret) == 0;
    return {exact ? Form::kNamed : Form::kNamedCase, kNamedCaret.size()};
  }
  std::optional<Numeric> n = NumericAt(s, at);
  if (!n || n->length == 0 || n->value != '^') return {};
  return {n->hex ? Form::kHex : Form::kDecimal, n->length};
}

// Stand-in characters. For the escape, punctuation that no rule (of the
// parser, its extensions or ours) sets apart from the caret: none ends a
// bare URL, joins an e-mail address, quotes, nests or delimits.
struct Escaped {
  char c;
  std::string_view names[2];  // its character references by name
};
constexpr Escaped kEscapedValues[] = {
    {'$', {"&dollar;", ""}},
    {'%', {"&percnt;", ""}},
    {'{', {"&lcub;", "&lbrace;"}},
    {'}', {"&rcub;", "&rbrace;"}},
};
// Control characters for the numeric forms (tab and line ends left out).
constexpr uint8_t kDecimalValues[] = {1,  2,  3,  4,  5,  6,  7,  8,  11, 12, 14, 15, 16, 17,
                                      18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31};
// Hex values whose last digit is a letter, to take the case of the "e".
constexpr uint8_t kHexValues[] = {0x0E, 0x0F, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F};
// For the named form, names of three letters, as "Hat" is, so that both end
// a bare URL alike. "Del" is, as "Hat", a name in no other case, so the other
// cases of "&Hat;" get those of "&Del;" and link labels still match; the
// others are taken only when the text holds a nabla.
struct Named {
  std::string_view name;
  std::string_view utf8;
  uint32_t codePoint;
  std::string_view otherName;
};
constexpr Named kNamedValues[] = {
    {"Del", "\xE2\x88\x87", 0x2207, "&nabla;"}, {"Afr", "\xF0\x9D\x94\x84", 0x1D504, ""},
    {"Bfr", "\xF0\x9D\x94\x85", 0x1D505, ""},   {"Dfr", "\xF0\x9D\x94\x87", 0x1D507, ""},
    {"Efr", "\xF0\x9D\x94\x88", 0x1D508, ""},   {"Ffr", "\xF0\x9D\x94\x89", 0x1D509, ""},
    {"Gfr", "\xF0\x9D\x94\x8A", 0x1D50A, ""},
};

// Whether the text holds `lower` with its letters in any case.
bool HoldsInAnyCase(std::string_view text, std::string_view lower) {
  for (size_t at = text.find(lower[0]); at != std::string_view::npos;
       at = text.find(lower[0], at + 1)) {
    if (at + lower.size() > text.size()) return false;
    size_t i = 1;
    while (i < lower.size() && (text[at + i] | 0x20) == lower[i]) ++i;
    if (i == lower.size()) return true;
  }
  return false;
}

// The values of the numeric references the text holds (whether or not they
// are complete), and whether it holds `c` in any form: as it is, as a numeric
// reference or by one of the names given.
class Held {
 public:
  explicit Held(std::string_view text) : text_(text) {
    for (size_t at = text.find("&#"); at != std::string_view::npos; at = text.find("&#", at + 1)) {
      std::optional<Numeric> n = NumericAt(text, at);
      if (n && n->digits > 0) values_.push_back(n->value);
    }
  }
  bool Holds(uint32_t c, std::string_view utf8, std::string_view name1 = {},
             std::string_view name2 = {}) const {
    return text_.find(utf8) != std::string_view::npos ||
           std::find(values_.begin(), values_.end(), c) != values_.end() ||
           (!name1.empty() && text_.find(name1) != std::string_view::npos) ||
           (!name2.empty() && text_.find(name2) != std::string_view::npos);
  }
  bool HoldsAscii(uint8_t c) const {
    char s[1] = {static_cast<char>(c)};
    return Holds(c, std::string_view(s, 1));
  }

 private:
  std::string_view text_;
  std::vector<uint32_t> values_;
};

std::string TwoDigits(uint32_t v, char base16Case) {
  const char* digits = base16Case == 'U' ? "0123456789ABCDEF" : "0123456789abcdef";
  uint32_t base = base16Case == 'D' ? 10 : 16;
  return {digits[v / base], digits[v % base]};
}

// The stand-in for the caret reference `original`: as long, the same form.
std::string StandIn(std::string_view original, Form form, char escaped, uint8_t decimal,
                    uint8_t hex, const Named& named) {
  switch (form) {
    case Form::kEscaped:
      return {'\\', escaped};
    case Form::kNamed:
    case Form::kNamedCase: {
      // Each letter in the case of the one it replaces.
      std::string standIn = "&" + std::string(named.name) + ";";
      for (size_t i = 1; i <= 3; ++i) {
        bool upper = original[i] >= 'A' && original[i] <= 'Z';
        standIn[i] = static_cast<char>(upper ? standIn[i] & ~0x20 : standIn[i] | 0x20);
      }
      return standIn;
    }
    case Form::kDecimal:
      // "&#" digits ";"
      return "&#" + std::string(original.size() - 5, '0') + TwoDigits(decimal, 'D') + ";";
    case Form::kHex: {
      // "&#x" digits ";": the x and the last digit keep their case.
      char last = original[original.size() - 2];
      return "&#" + std::string(1, original[2]) + std::string(original.size() - 6, '0') +
             TwoDigits(hex, last >= 'A' && last <= 'F' ? 'U' : 'L') + ";";
    }
    case Form::kNone:
      break;
  }
  return std::string(original);
}

bool IsAlnum(unsigned char c) {
  return IsDigit(static_cast<char>(c)) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
}

// Whether data[i] starts `standIn`, or a numeric one without its ';' (as
// the end of a bare URL, which leaves the ';' out), with no digit after it.
size_t StandInAt(const unsigned char* data, size_t len, size_t i, std::string_view standIn) {
  size_t rest = len - i;
  if (standIn.size() <= rest && std::memcmp(data + i, standIn.data(), standIn.size()) == 0) {
    return standIn.size();
  }
  size_t cut = standIn.size() - 1;
  if (standIn[1] == '#' && cut <= rest && std::memcmp(data + i, standIn.data(), cut) == 0 &&
      (cut == rest || !IsAlnum(data[i + cut]))) {
    return cut;
  }
  return 0;
}

// Puts the references that stand-ins replaced back, in place.
void RestoreSpellings(unsigned char* data, size_t len,
                      const std::vector<std::pair<std::string, std::string>>& spellings) {
  for (size_t i = 0; i < len; ++i) {
    if (data[i] != '&' && data[i] != '\\') continue;
    for (const auto& [standIn, original] : spellings) {
      if (size_t n = StandInAt(data, len, i, standIn)) {
        std::memcpy(data + i, original.data(), n);
        i += n - 1;
        break;
      }
    }
  }
}

// The length of the character a stand-in decodes to at data[i], or 0.
size_t DecodedAt(const unsigned char* data, size_t len, size_t i,
                 const std::vector<std::string>& decoded) {
  for (const std::string& d : decoded) {
    if (d.size() <= len - i && std::memcmp(data + i, d.data(), d.size()) == 0) return d.size();
  }
  return 0;
}

// Puts carets back for the characters stand-ins decode to, in place (texts
// that hold none, such as the parser's constant ones, are not written); the
// new length.
size_t RestoreCarets(unsigned char* data, size_t len, const std::vector<std::string>& decoded) {
  size_t i = 0;
  while (i < len && DecodedAt(data, len, i, decoded) == 0) ++i;
  size_t out = i;
  while (i < len) {
    if (size_t match = DecodedAt(data, len, i, decoded)) {
      data[out++] = '^';
      i += match;
    } else {
      data[out++] = data[i++];
    }
  }
  return out;
}

}  // namespace

BracketScan ScanBrackets(std::string_view text) {
  BracketScan scan;
  for (size_t at = text.find('['); at != std::string_view::npos; at = text.find('[', at + 1)) {
    char next = at + 1 < text.size() ? text[at + 1] : '\0';
    if (next == '^') {
      scan.footnotes = true;
    } else if (next == '\\') {
      scan.footnotes = true;
      if (at + 2 < text.size() && text[at + 2] == '^') scan.caret = true;
    } else if (next == '&') {
      scan.footnotes = true;
      Form form = CaretAt(text, at + 1).form;
      if (form != Form::kNone && form != Form::kNamedCase) scan.caret = true;
    }
  }
  return scan;
}

int EscapableExceptCaret(char c) { return c != '^' && cmark_ispunct(c); }

std::optional<CaretStandIns> CaretStandIns::Replace(std::string_view text) {
  Held held(text);
  auto pick = [&](const auto& values) -> int {
    for (uint8_t v : values) {
      if (!held.HoldsAscii(v)) return v;
    }
    return -1;
  };
  int escaped = -1;
  for (const Escaped& e : kEscapedValues) {
    if (!held.Holds(static_cast<unsigned char>(e.c), std::string_view(&e.c, 1), e.names[0],
                    e.names[1])) {
      escaped = e.c;
      break;
    }
  }
  int decimal = pick(kDecimalValues);
  int hex = pick(kHexValues);
  const Named* named = nullptr;
  for (const Named& n : kNamedValues) {
    if (!held.Holds(n.codePoint, n.utf8, "&" + std::string(n.name) + ";", n.otherName) &&
        (&n != &kNamedValues[0] || !HoldsInAnyCase(text, "&del;"))) {
      named = &n;
      break;
    }
  }
  // The other cases of "&Hat;" change only along with a name that has them
  // free as well; without one, a label written with one of them would no
  // longer match one written with the reference.
  bool cases = named == &kNamedValues[0];
  if (!cases && named != nullptr) {
    for (size_t at = text.find('&'); at != std::string_view::npos; at = text.find('&', at + 1)) {
      if (CaretAt(text, at).form == Form::kNamedCase) return std::nullopt;
    }
  }
  CaretStandIns refs;
  std::map<std::string, std::string, std::less<>> standIns;  // by the reference replaced
  bool forms[6] = {};
  refs.text_.reserve(text.size());
  size_t copied = 0;
  for (size_t at = text.find_first_of("\\&"); at != std::string_view::npos;
       at = text.find_first_of("\\&", at + 1)) {
    Reference ref = CaretAt(text, at);
    if (ref.form == Form::kNone || (ref.form == Form::kNamedCase && !cases)) continue;
    if (ref.form == Form::kEscaped && escaped < 0) {
      refs.escapesLeft_ = true;
      continue;
    }
    if ((ref.form == Form::kDecimal && decimal < 0) || (ref.form == Form::kHex && hex < 0) ||
        (ref.form == Form::kNamed && named == nullptr)) {
      return std::nullopt;
    }
    std::string_view original = text.substr(at, ref.length);
    auto found = standIns.find(original);
    if (found == standIns.end()) {
      std::string standIn =
          StandIn(original, ref.form, static_cast<char>(escaped), static_cast<uint8_t>(decimal),
                  static_cast<uint8_t>(hex), named != nullptr ? *named : kNamedValues[0]);
      found = standIns.emplace(std::string(original), standIn).first;
      refs.spellings_.emplace_back(std::move(standIn), std::string(original));
    }
    forms[static_cast<int>(ref.form)] = true;
    refs.text_.append(text.substr(copied, at - copied)).append(found->second);
    copied = at + ref.length;
    at = copied - 1;
  }
  refs.text_.append(text.substr(copied));
  if (forms[static_cast<int>(Form::kEscaped)])
    refs.decoded_.emplace_back(1, static_cast<char>(escaped));
  if (forms[static_cast<int>(Form::kDecimal)])
    refs.decoded_.emplace_back(1, static_cast<char>(decimal));
  if (forms[static_cast<int>(Form::kHex)]) refs.decoded_.emplace_back(1, static_cast<char>(hex));
  if (forms[static_cast<int>(Form::kNamed)]) refs.decoded_.emplace_back(named->utf8);
  return refs;
}

void CaretStandIns::Restore(cmark_node* root) const {
  auto fix = [&](cmark_chunk& chunk) {
    if (chunk.len <= 0 || chunk.data == nullptr) return;
    RestoreSpellings(chunk.data, static_cast<size_t>(chunk.len), spellings_);
    chunk.len =
        static_cast<bufsize_t>(RestoreCarets(chunk.data, static_cast<size_t>(chunk.len), decoded_));
  };
  Walk(root, [&](cmark_node* node, bool entering) {
    if (!entering) return;
    if (node->content.size > 0) {
      RestoreSpellings(node->content.ptr, static_cast<size_t>(node->content.size), spellings_);
    }
    if (cmark_chunk* literal = LiteralChunkOf(node)) fix(*literal);
    if (node->type == CMARK_NODE_CODE_BLOCK) fix(node->as.code.info);
    if (node->type == CMARK_NODE_LINK || node->type == CMARK_NODE_IMAGE) {
      fix(node->as.link.url);
      fix(node->as.link.title);
    }
  });
}

}  // namespace kelvara::render

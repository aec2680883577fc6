/*
 * Renders dynamic Values as text in the style of Go's fmt, appending to a string the caller owns.
 * AppendSprintf parses one directive at a time into Printer::flags and then calls Arg, which picks
 * a renderer by kind. The other entry points call Arg with the v verb and default flags. Lists and
 * maps call Arg again for their elements, so one directive's width, precision and verb apply to
 * each element rather than to the whole. Because the flags are shared this way, a renderer that
 * changes one must restore it before returning.
 */
#include "template/format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "template/utf8.h"

namespace kelvara::tmpl {

namespace {

// State of one directive. hasWidth and hasPrec keep an explicit zero apart from an absent number:
// %.0d of 0 prints no digits, while %d prints 0. sharpV is the # flag moved aside for %#v, so that
// numbers nested in the value don't pick up a base prefix.
struct Flags {
  bool minus = false, plus = false, sharp = false, space = false, zero = false;
  bool sharpV = false;
  bool hasWidth = false, hasPrec = false;
  int width = 0, prec = 0;
};

// Holds a reference to the output, so that string must outlive the Printer. flags is public
// because AppendSprintf replaces it between calls to Arg.
class Printer {
 public:
  explicit Printer(std::string& out) : out_(out) {}

  void Arg(const Value& v, char32_t verb, int depth);
  Flags flags;

 private:
  void Pad(std::string_view s);
  void Padding(int n);
  void BadVerb(const Value& v, char32_t verb);
  void Str(std::string_view s, char32_t verb, const Value& v);
  void Int(int64_t i, char32_t verb, const Value& v);
  void Float(double f, char32_t verb, const Value& v);
  void Complex(std::complex<double> c, char32_t verb, const Value& v);
  void Integer(uint64_t u, int base, bool isSigned, char32_t verb, bool upper);
  void FloatNum(double f, char verb, int prec);
  void Elements(const Value& v, char32_t verb, int depth);
  bool Stringer(const Value& v, std::string& text) const;

  std::string& out_;
  // True while BadVerb prints the offending value. Stringer then declines, so an integer or object
  // shows its raw form instead of its custom text.
  bool erroring_ = false;
};

void Printer::Padding(int n) {
  if (n <= 0) return;
  // The minus test keeps zeros from being used as fill when the text is left-justified.
  out_.append(static_cast<size_t>(n), flags.zero && !flags.minus ? '0' : ' ');
}

void Printer::Pad(std::string_view s) {
  if (!flags.hasWidth || flags.width == 0) {
    out_.append(s);
    return;
  }
  // Width is compared with utf8::Count rather than the byte length, so multibyte text still lines
  // up. With width 5 and "abc", n is 2; text already wider than the field gives n <= 0 and is
  // written whole.
  int n = flags.width - static_cast<int>(utf8::Count(s));
  if (flags.minus) {
    out_.append(s);
    // Fill on the right is spaces whatever the zero flag says, since trailing zeros would change
    // how a number reads.
    out_.append(static_cast<size_t>(n > 0 ? n : 0), ' ');
  } else {
    Padding(n);
    out_.append(s);
  }
}

// Writes %!verb(type=value). The value is printed by Arg with the v verb under the current flags,
// so a width pads it inside the parentheses. Callers pass an empty Value to get the nil form.
void Printer::BadVerb(const Value& v, char32_t verb) {
  erroring_ = true;
  out_ += "%!";
  utf8::Append(out_, verb);
  out_ += '(';
  if (v.IsValid() && !(v.kind() == Kind::Nil)) {
    out_ += v.TypeName();
    out_ += '=';
    Arg(v, 'v', 0);
  } else {
    out_ += "<nil>";
  }
  out_ += ')';
  erroring_ = false;
}

bool Printer::Stringer(const Value& v, std::string& text) const {
  if (erroring_) return false;
  switch (v.kind()) {
    case Kind::Time:
      text = TimeString(v.AsTime());
      return true;
    case Kind::Int:
      if (v.TypeOfInt() && v.TypeOfInt()->text) {
        text = v.TypeOfInt()->text(v.AsInt());
        return true;
      }
      return false;
    case Kind::Object: {
      const ObjectType* t = v.TypeOfObject();
      if (v.object() != nullptr && t->text()) {
        text = t->text()(v.object());
        return true;
      }
      return false;
    }
    default:
      return false;
  }
}

void Printer::Arg(const Value& v, char32_t verb, int depth) {
  if (verb == 'T') {
    Pad(v.kind() == Kind::Nil || !v.IsValid() ? "<nil>" : v.TypeName());
    return;
  }
  std::string text;
  // Only these verbs use custom text. An Int whose type has a text function therefore prints its
  // name under %v or %s but its number under %d, and %#v skips the text as well.
  if ((verb == 'v' || verb == 's' || verb == 'x' || verb == 'X' || verb == 'q') && !flags.sharpV &&
      Stringer(v, text)) {
    // The empty Value is never read: Str uses its last parameter only for verbs it doesn't know,
    // and the five admitted above are all handled there.
    Str(text, verb, Value());
    return;
  }
  switch (v.kind()) {
    case Kind::Invalid:
    case Kind::Nil:
      if (verb == 'v') {
        // The "no value" text needs an invalid Value at depth 0. The Sprint functions replace
        // invalid arguments with Nil first, so in this file it is reached through AppendValue,
        // while an invalid element inside a list prints as nil.
        Pad(!v.IsValid() && depth == 0 ? "<no value>" : "<nil>");
      } else {
        BadVerb(Value(), verb);
      }
      return;
    case Kind::Bool:
      if (verb == 't' || verb == 'v') {
        Pad(v.AsBool() ? "true" : "false");
      } else {
        BadVerb(v, verb);
      }
      return;
    case Kind::Int:
      Int(v.AsInt(), verb, v);
      return;
    case Kind::Float:
      Float(v.AsFloat(), verb, v);
      return;
    case Kind::Complex:
      Complex(v.AsComplex(), verb, v);
      return;
    case Kind::String:
      Str(v.AsString(), verb, v);
      return;
    case Kind::Time:
      BadVerb(v, verb);
      return;
    case Kind::List:
    case Kind::Map:
      Elements(v, verb, depth);
      return;
    case Kind::Func: {
      if (verb != 'v' && verb != 'p') {
        BadVerb(v, verb);
        return;
      }
      char buf[32];
      std::snprintf(buf, sizeof buf, "%p", v.object());
      Pad(v.object() ? buf : "<nil>");
      return;
    }
    case Kind::Object: {
      const ObjectType* t = v.TypeOfObject();
      // Must come before the list and map test, because Elements hands the object pointer straight
      // to the type's len, at and forEach.
      if (v.object() == nullptr) {
        if (verb == 'v' || verb == 's') {
          Pad("<nil>");
        } else {
          BadVerb(v, verb);
        }
        return;
      }
      if (t->list() || t->map()) {
        Elements(v, verb, depth);
        return;
      }
      if (verb == 'v' || verb == 's') {
        // Only the type name is shown; the object's contents are not visited.
        Pad("&{" + t->name() + "}");
      } else {
        BadVerb(v, verb);
      }
      return;
    }
  }
}

// Lists print as [a b], maps as map[k:v], each element with the same verb.
void Printer::Elements(const Value& v, char32_t verb, int depth) {
  // Keys are bare strings, so Str gets an empty Value. If the verb doesn't suit strings, Str wraps
  // the key in a new Value for the error text. Width and precision apply to keys too.
  auto key = [&](std::string_view k) {
    Str(k, verb, Value());
    out_ += ':';
  };
  auto item = [&](bool first, const Value& e) {
    if (!first) out_ += ' ';
    Arg(e, verb, depth + 1);
  };
  bool first = true;
  switch (v.kind()) {
    case Kind::List:
      out_ += '[';
      for (const Value& e : v.AsList()) {
        item(first, e);
        first = false;
      }
      out_ += ']';
      return;
    case Kind::Map:
      out_ += "map[";
      for (const auto& [k, e] : v.AsMap()) {
        if (!first) out_ += ' ';
        first = false;
        key(k);
        Arg(e, verb, depth + 1);
      }
      out_ += ']';
      return;
    default:
      break;
  }
  // Arg sends only lists, maps and non-null objects having list or map operations, so what remains
  // is an object. That is why map can be used without a null check once list is ruled out.
  const ObjectType* t = v.TypeOfObject();
  if (const ListOps* list = t->list()) {
    out_ += '[';
    size_t n = list->len(v.object());
    for (size_t i = 0; i < n; i++) item(i == 0, list->at(v.object(), i));
    out_ += ']';
    return;
  }
  const MapOps* map = t->map();
  out_ += "map[";
  // forEach passes no index, so the captured first flag decides where separators go. Entries
  // appear in the order forEach yields them.
  map->forEach(v.object(), [&](std::string_view k, const Value& e) {
    if (!first) out_ += ' ';
    first = false;
    key(k);
    Arg(e, verb, depth + 1);
  });
  out_ += ']';
}

void Printer::Str(std::string_view s, char32_t verb, const Value& v) {
  switch (verb) {
    case 'v':
      if (flags.sharpV) {
        std::string q;
        AppendQuoted(q, s);
        Pad(q);
        return;
      }
      [[fallthrough]];
    case 's': {
      // Truncation precedes padding: %5.2s of "hello" keeps "he" and then adds three spaces. The
      // quoted %#v form above ignores precision.
      if (flags.hasPrec) s = s.substr(0, utf8::Prefix(s, flags.prec));
      Pad(s);
      return;
    }
    case 'q': {
      std::string q;
      // The raw form has no escapes, so text containing a backquote, or refused by CanBackquote,
      // falls back to double quotes.
      if (flags.sharp && s.find('`') == std::string_view::npos && utf8::CanBackquote(s)) {
        q = "`" + std::string(s) + "`";
      } else {
        AppendQuoted(q, s);
      }
      Pad(q);
      return;
    }
    case 'x':
    case 'X': {
      const char* digits = verb == 'x' ? "0123456789abcdef" : "0123456789ABCDEF";
      size_t n = s.size();
      // For hex, precision counts input bytes, unlike the s verb, which cuts through utf8::Prefix.
      if (flags.hasPrec && static_cast<size_t>(flags.prec) < n) n = static_cast<size_t>(flags.prec);
      std::string hex;
      for (size_t i = 0; i < n; i++) {
        if (flags.space && i > 0) hex += ' ';
        // With a space flag each byte gets its own prefix, otherwise only the first does: "hi" is
        // 0x6869 under %#x and 0x68 0x69 under %# x.
        if (flags.sharp && (flags.space || i == 0)) hex += verb == 'x' ? "0x" : "0X";
        auto c = static_cast<unsigned char>(s[i]);
        hex += digits[c >> 4];
        hex += digits[c & 15];
      }
      Pad(hex);
      return;
    }
    default:
      if (v.IsValid()) {
        BadVerb(v, verb);
      } else {
        BadVerb(Value(std::string(s)), verb);
      }
  }
}

// Builds sign, base prefix and digits as one string, then pads it. u carries the bits of a signed
// value when isSigned is set.
void Printer::Integer(uint64_t u, int base, bool isSigned, char32_t verb, bool upper) {
  bool negative = isSigned && static_cast<int64_t>(u) < 0;
  // Negating the unsigned form is defined even for the smallest int64_t, whose magnitude, 2^63,
  // has no signed counterpart.
  if (negative) u = -u;
  int prec = 0;
  if (flags.hasPrec) {
    prec = flags.prec;
    // An explicit precision of 0 with value 0 prints no digits at all, just the field's width in
    // spaces.
    if (prec == 0 && u == 0) {
      bool z = flags.zero;
      flags.zero = false;
      Padding(flags.width);
      flags.zero = z;
      return;
    }
  } else if (flags.zero && !flags.minus && flags.hasWidth) {
    // Zero fill is turned into a minimum digit count so that zeros land after the sign. %05d of
    // -42 gives 5, less 1 for the sign, hence 4 digits: -0042. A base prefix is not counted, so
    // %#06x of 255 is 0x0000ff.
    prec = flags.width;
    if (negative || flags.plus || flags.space) prec--;
  }
  const char* digits = upper ? "0123456789ABCDEFX" : "0123456789abcdefx";
  // Written right to left, then reversed.
  std::string buf;
  // The do loop runs at least once, so 0 still yields a digit.
  do {
    buf += digits[u % static_cast<uint64_t>(base)];
    u /= static_cast<uint64_t>(base);
  } while (u != 0);
  while (prec > static_cast<int>(buf.size())) buf += '0';
  // Prefixes are appended backwards because the buffer is reversed below: "b0" comes out as 0b.
  // Octal adds its 0 only when the leading digit isn't already one, so 0 stays 0 and 8 becomes
  // 010.
  if (flags.sharp) {
    if (base == 2) {
      buf += "b0";
    } else if (base == 8 && buf.back() != '0') {
      buf += '0';
    } else if (base == 16) {
      buf += digits[16];
      buf += '0';
    }
  }
  if (verb == 'O') buf += "o0";
  if (negative) {
    buf += '-';
  } else if (flags.plus) {
    buf += '+';
  } else if (flags.space) {
    buf += ' ';
  }
  std::reverse(buf.begin(), buf.end());
  bool z = flags.zero;
  // Any zeros needed are already in the buffer, so what is left of the width must be spaces:
  // %08.3d of 7 gives five spaces and 007.
  flags.zero = false;
  Pad(buf);
  flags.zero = z;
}

void Printer::Int(int64_t i, char32_t verb, const Value& v) {
  auto u = static_cast<uint64_t>(i);
  // Shortcut for plain numbers. The flags it doesn't test, minus, zero and sharp, have no effect
  // on decimal output without a width. The longest int64_t takes 20 characters, so the buffer
  // always suffices.
  if ((verb == 'v' || verb == 'd') && !flags.hasWidth && !flags.hasPrec && !flags.plus &&
      !flags.space) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, i);
    out_.append(buf, r.ptr);
    return;
  }
  switch (verb) {
    case 'v':
    case 'd':
      Integer(u, 10, true, verb, false);
      return;
    case 'b':
      Integer(u, 2, true, verb, false);
      return;
    case 'o':
    case 'O':
      Integer(u, 8, true, verb, false);
      return;
    case 'x':
      Integer(u, 16, true, verb, false);
      return;
    case 'X':
      Integer(u, 16, true, verb, true);
      return;
    case 'c': {
      std::string s;
      // Values outside the Unicode range become U+FFFD instead of being narrowed to some unrelated
      // character.
      utf8::Append(s, i < 0 || i > 0x10FFFF ? 0xFFFD : static_cast<char32_t>(i));
      Pad(s);
      return;
    }
    case 'q': {
      std::string s;
      utf8::AppendQuotedRune(s, i < 0 || i > 0x10FFFF ? 0xFFFD : static_cast<char32_t>(i));
      Pad(s);
      return;
    }
    case 'U': {
      char buf[32];
      // At least four hex digits, so 10 prints as U+000A. A negative number shows its 64-bit two's
      // complement form.
      std::snprintf(buf, sizeof buf, "U+%04llX", static_cast<unsigned long long>(u));
      std::string s = buf;
      // %#U adds the character itself: 65 gives U+0041 'A'. The range test must come before the
      // cast to char32_t.
      if (flags.sharp && i >= 0 && i <= 0x10FFFF && utf8::IsPrint(static_cast<char32_t>(i))) {
        s += " '";
        utf8::Append(s, static_cast<char32_t>(i));
        s += "'";
      }
      Pad(s);
      return;
    }
    default:
      BadVerb(v, verb);
  }
}

// Builds num with a sign always in num[0], so later steps can test num[1] and swap or drop the
// sign without special cases. A negative prec asks for the shortest digits from AppendFloat; a
// precision in the directive overrides the caller's default.
void Printer::FloatNum(double f, char verb, int prec) {
  if (flags.hasPrec) prec = flags.prec;
  std::string num = "+";
  if (std::isinf(f)) {
    num = f < 0 ? "-Inf" : "+Inf";
  } else if (std::isnan(f)) {
    num = "+NaN";
  } else if (prec < 0) {
    std::string digits;
    AppendFloat(digits, f);
    if (digits[0] == '-') {
      num = digits;
    } else {
      num += digits;
    }
  } else {
    char fmtbuf[8] = {'%', '.', '*', verb, 0};
    char buf[512];
    int n = std::snprintf(buf, sizeof buf, fmtbuf, prec > 300 ? 300 : prec, f);
    std::string_view s(buf, n > 0 ? static_cast<size_t>(n) : 0);
    if (!s.empty() && s[0] == '-') {
      num = s;
    } else {
      num += s;
    }
  }
  // The space flag puts a blank where a plus would go, and an explicit plus wins over it.
  if (flags.space && num[0] == '+' && !flags.plus) num[0] = ' ';
  if (num[1] == 'I' || num[1] == 'N') {
    bool z = flags.zero;
    flags.zero = false;
    // NaN loses its placeholder sign unless plus or space was given, whereas infinity keeps it and
    // prints as +Inf. The zero flag is off here so that neither is filled with zeros.
    if (num[1] == 'N' && !flags.space && !flags.plus) num.erase(0, 1);
    Pad(num);
    flags.zero = z;
    return;
  }
  if (flags.plus || num[0] != '+') {
    // The sign has to precede the zeros, so it is written separately. %+08.2f of 3.14159 has num
    // "+3.14", five characters; three zeros follow the sign, giving +0003.14.
    if (flags.zero && flags.hasWidth && flags.width > static_cast<int>(num.size())) {
      out_ += num[0];
      Padding(flags.width - static_cast<int>(num.size()));
      out_.append(num, 1);
      return;
    }
    Pad(num);
    return;
  }
  // A positive number without plus or space drops the placeholder sign before padding, so it
  // doesn't take up width.
  Pad(std::string_view(num).substr(1));
}

// "(re+imi)": both parts in the float form of the verb, the imaginary part
// always signed.
void Printer::Complex(std::complex<double> c, char32_t verb, const Value& v) {
  switch (verb) {
    case 'v':
    case 'g':
    case 'G':
    case 'f':
    case 'F':
    case 'e':
    case 'E': {
      // Forcing plus gives the imaginary part its separator, as in (1+2i). Width applies to each
      // part on its own, and the saved flag is put back for whatever is printed next.
      bool plus = flags.plus;
      out_ += '(';
      Float(c.real(), verb, v);
      flags.plus = true;
      Float(c.imag(), verb, v);
      out_ += "i)";
      flags.plus = plus;
      return;
    }
    default:
      BadVerb(v, verb);
  }
}

void Printer::Float(double f, char32_t verb, const Value& v) {
  switch (verb) {
    case 'v':
      // -1 selects the shortest digits, where the f and e forms default to 6 decimals.
      FloatNum(f, 'g', -1);
      return;
    case 'g':
    case 'G':
      FloatNum(f, static_cast<char>(verb), -1);
      return;
    case 'f':
    case 'F':
    case 'e':
    case 'E':
      FloatNum(f, static_cast<char>(verb), 6);
      return;
    default:
      BadVerb(v, verb);
  }
}

}  // namespace

// Appends the shortest decimal text that reads back as the same double. The scientific output of
// to_chars is split into digits and exponent, then laid out again by hand.
void AppendFloat(std::string& out, double f) {
  if (std::isinf(f)) {
    out += f < 0 ? "-Inf" : "+Inf";
    return;
  }
  if (std::isnan(f)) {
    out += "NaN";
    return;
  }
  // Shortest digits and exponent, then Go's choice between %e and %f: the
  // exponent form when the exponent is below -4 or at least 6 (1e+06).
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(r.ptr - buf));
  size_t e = sci.find('e');
  std::string_view mant = sci.substr(0, e);
  int exp = std::atoi(std::string(sci.substr(e + 1)).c_str());
  bool negative = !mant.empty() && mant[0] == '-';
  if (negative) mant.remove_prefix(1);
  std::string digits;
  for (char c : mant) {
    if (c != '.') digits += c;
  }
  if (negative) out += '-';
  // 1500000 has exponent 6 and prints as 1.5e+06, while 123456 has exponent 5 and stays in fixed
  // form.
  if (exp < -4 || exp >= 6) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    char eb[16];
    std::snprintf(eb, sizeof eb, "e%c%02d", exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
    out += eb;
    return;
  }
  if (exp < 0) {
    out += "0.";
    // The exponent already accounts for one place: 0.00012 is 1.2e-04, so three zeros go between
    // the point and 12.
    out.append(static_cast<size_t>(-exp - 1), '0');
    out += digits;
    return;
  }
  // An exponent of 1 means two integer digits, so 1.25e+01 becomes 12.5. When there are fewer
  // digits than places, zeros fill the rest: 1e+05 becomes 100000.
  auto intDigits = static_cast<size_t>(exp + 1);
  if (digits.size() <= intDigits) {
    out += digits;
    out.append(intDigits - digits.size(), '0');
    return;
  }
  out.append(digits, 0, intDigits);
  out += '.';
  out.append(digits, intDigits);
}

void AppendQuoted(std::string& out, std::string_view s) {
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    size_t size = 0;
    char32_t r = utf8::Decode(s.substr(i), size);
    // The size test tells an undecodable byte from a properly encoded character equal to kError.
    // Only that byte is escaped, as in \xff, and decoding resumes at the next one.
    if (r == utf8::kError && size == 1) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(s[i]));
      out += buf;
      i++;
      continue;
    }
    utf8::AppendEscapedRune(out, r, '"');
    i += size;
  }
  out += '"';
}

void AppendSprint(std::string& out, Args args) {
  Printer p(out);
  bool prevString = false;
  for (size_t i = 0; i < args.size(); i++) {
    bool isString = args[i].kind() == Kind::String;
    // A space goes only between two neighbours that are both non-strings: 1, 2, "a", 3 prints as 1
    // 2a3.
    if (i > 0 && !isString && !prevString) out += ' ';
    Value v = args[i].IsValid() ? args[i] : Value::Nil();
    p.Arg(v, 'v', 0);
    prevString = isString;
  }
}

// Unlike AppendSprint, separates all operands with a space, strings included, and ends with a
// newline.
void AppendSprintln(std::string& out, Args args) {
  Printer p(out);
  for (size_t i = 0; i < args.size(); i++) {
    if (i > 0) out += ' ';
    p.Arg(args[i].IsValid() ? args[i] : Value::Nil(), 'v', 0);
  }
  out += '\n';
}

// Passes an invalid Value on unchanged, which is what lets Arg print its "no value" text here.
void AppendValue(std::string& out, const Value& v) {
  // Most printed values are texts: %v of a text is the text itself.
  if (v.kind() == Kind::String) {
    out.append(v.AsString());
    return;
  }
  Printer p(out);
  p.Arg(v, 'v', 0);
}

std::string ToString(const Value& v) {
  std::string out;
  AppendValue(out, v);
  return out;
}

namespace {

// A decimal number at format[i]; sets `present` when there are digits.
int ParseNum(std::string_view format, size_t& i, bool& present) {
  int n = 0;
  present = false;
  while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
    // Tested before multiplying, so n can't grow past 10000009 and the int can't overflow.
    if (n > 1000000) {  // overflow: Go reports a bad width
      present = false;
      return 0;
    }
    n = n * 10 + (format[i] - '0');
    present = true;
    i++;
  }
  return n;
}

// An explicit argument index "[n]" at format[i].
void ArgNumber(std::string_view format, size_t& i, size_t& argNum, size_t numArgs, bool& ok,
               bool& afterIndex, bool& reordered) {
  // Cleared on every call, so afterIndex is true only when a valid index was read just now.
  afterIndex = false;
  if (i >= format.size() || format[i] != '[') return;
  // Set even for a malformed index, which also turns off the EXTRA report for the whole format.
  reordered = true;
  size_t j = i + 1;
  while (j < format.size() && format[j] != ']') j++;
  // An unclosed bracket uses up the rest of the format, so the caller ends with NOVERB.
  if (j >= format.size()) {
    ok = false;
    i = format.size();
    return;
  }
  size_t k = i + 1;
  bool present = false;
  int n = ParseNum(format, k, present);
  // Requires digits only between the brackets and a number of at least 1. A bad index is skipped
  // past its bracket so that the verb can still be named in the BADINDEX text.
  if (!present || k != j || n < 1) {
    ok = false;
    i = j + 1;
    return;
  }
  if (static_cast<size_t>(n) - 1 > numArgs) ok = false;
  argNum = static_cast<size_t>(n) - 1;
  i = j + 1;
  afterIndex = true;
}

// Reads a * width or precision. The argument is consumed even if it has the wrong kind or is
// beyond a million either way; value is then left untouched.
bool IntFromArg(Args args, size_t& argNum, int& value) {
  if (argNum >= args.size()) return false;
  const Value& v = args[argNum++];
  if (v.kind() != Kind::Int) return false;
  int64_t n = v.AsInt();
  if (n > 1000000 || n < -1000000) return false;
  value = static_cast<int>(n);
  return true;
}

}  // namespace

void AppendSprintf(std::string& out, std::string_view format, Args args) {
  Printer p(out);
  size_t argNum = 0;
  bool reordered = false;
  size_t end = format.size();
  size_t i = 0;
  while (i < end) {
    bool goodArgNum = true;
    size_t last = i;
    while (i < end && format[i] != '%') i++;
    out.append(format.substr(last, i - last));
    if (i >= end) break;
    i++;
    // Starts each directive clean. f refers to the printer's own flags, so parsing writes directly
    // to what Arg will read.
    p.flags = Flags();
    Flags& f = p.flags;
    for (; i < end; i++) {
      char c = format[i];
      if (c == '#') {
        f.sharp = true;
      } else if (c == '0') {
        // Minus beats zero in either order, so the two flags are never both set.
        f.zero = !f.minus;
      } else if (c == '+') {
        f.plus = true;
      } else if (c == '-') {
        f.minus = true;
        f.zero = false;
      } else if (c == ' ') {
        f.space = true;
      } else {
        break;
      }
    }
    bool afterIndex = false;
    // An index may precede the star and another the verb. %[2]*[1]d with 12 and 6 takes width 6
    // from the second argument, then goes back and prints 12 in that field.
    ArgNumber(format, i, argNum, args.size(), goodArgNum, afterIndex, reordered);
    if (i < end && format[i] == '*') {
      i++;
      f.hasWidth = IntFromArg(args, argNum, f.width);
      if (!f.hasWidth) out += "%!(BADWIDTH)";
      // A negative star width means left-justify in its absolute value.
      if (f.width < 0) {
        f.width = -f.width;
        f.minus = true;
        f.zero = false;
      }
      afterIndex = false;
    } else {
      f.width = ParseNum(format, i, f.hasWidth);
      // An index must be followed by a star or the verb, so %[1]5d is reported as BADINDEX.
      if (afterIndex && f.hasWidth) goodArgNum = false;
    }
    if (i + 1 < end && format[i] == '.') {
      i++;
      if (afterIndex) goodArgNum = false;
      ArgNumber(format, i, argNum, args.size(), goodArgNum, afterIndex, reordered);
      if (i < end && format[i] == '*') {
        i++;
        f.hasPrec = IntFromArg(args, argNum, f.prec);
        if (f.prec < 0) {
          f.prec = 0;
          f.hasPrec = false;
        }
        if (!f.hasPrec) out += "%!(BADPREC)";
        afterIndex = false;
      } else {
        f.prec = ParseNum(format, i, f.hasPrec);
        // A point without digits means precision 0, so %.f of 3.7 prints 4.
        f.hasPrec = true;
      }
    }
    // If an index was just read for the verb, don't look for a second one.
    if (!afterIndex) {
      ArgNumber(format, i, argNum, args.size(), goodArgNum, afterIndex, reordered);
    }
    if (i >= end) {
      out += "%!(NOVERB)";
      break;
    }
    size_t size = 1;
    char32_t verb = static_cast<unsigned char>(format[i]);
    if (verb >= 0x80) verb = utf8::Decode(format.substr(i), size);
    i += size;
    // Checked first because %% takes no argument and must work even when none are left.
    if (verb == '%') {
      out += '%';
    } else if (!goodArgNum) {
      out += "%!";
      utf8::Append(out, verb);
      out += "(BADINDEX)";
    } else if (argNum >= args.size()) {
      out += "%!";
      utf8::Append(out, verb);
      out += "(MISSING)";
    } else {
      if (verb == 'v') {
        // Moving # to sharpV makes strings quoted without giving integers a base prefix.
        f.sharpV = f.sharp;
        f.sharp = false;
        f.plus = false;
      }
      const Value& a = args[argNum];
      p.Arg(a.IsValid() ? a : Value::Nil(), verb, 0);
      argNum++;
    }
  }
  // Leftover arguments are reported only if no explicit index appeared, since indexed formats may
  // skip some on purpose.
  if (!reordered && argNum < args.size()) {
    // Drops the last directive's width and precision, which would otherwise shape the leftovers.
    p.flags = Flags();
    out += "%!(EXTRA ";
    for (size_t k = argNum; k < args.size(); k++) {
      if (k > argNum) out += ", ";
      const Value& a = args[k];
      if (a.kind() == Kind::Nil || !a.IsValid()) {
        out += "<nil>";
      } else {
        out += a.TypeName();
        out += '=';
        p.Arg(a, 'v', 0);
      }
    }
    out += ')';
  }
}

// The layout is written as Go's reference time, where each field is given by example. Stringer
// uses the result as the text of a Time value.
std::string TimeString(const Time& t) {
  return t.Format("2006-01-02 15:04:05.999999999 -0700 MST");
}

}  // namespace kelvara::tmpl

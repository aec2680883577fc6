/*
 * Cuts template text into items on demand. Next runs the function held in state_ until one reports
 * that it has filled item_, and a function that hands over to another sets state_ before it
 * returns. The bytes from start_ to pos_ are the pending item, and ThisItem or Ignore closes that
 * span. Functions that jump ahead by searching or trimming count line feeds themselves, while the
 * others read through NextRune, which counts them. After Errorf or the end of the text, done_ is
 * set and Next yields only EndOfFile.
 */
#include "template/lex.h"

#include <fmt/format.h>

#include "template/utf8.h"

namespace kelvara::tmpl {

namespace {

// Lies above the last Unicode code point, 0x10FFFF, so it cannot be mistaken for a character of
// the text.
constexpr char32_t kEof = 0xFFFFFFFF;

bool IsSpace(char32_t r) { return r == ' ' || r == '\t' || r == '\r' || r == '\n'; }

bool IsAlphaNumeric(char32_t r) { return r == '_' || (r >= '0' && r <= '9') || utf8::IsLetter(r); }

// The blank after the minus is required. It separates "{{- 3}}", which trims and yields 3, from
// "{{-3}}", which yields the number -3.
bool HasLeftTrimMarker(std::string_view s) {
  return s.size() >= 2 && s[0] == '-' && IsSpace(static_cast<unsigned char>(s[1]));
}

bool HasRightTrimMarker(std::string_view s) {
  return s.size() >= 2 && IsSpace(static_cast<unsigned char>(s[0])) && s[1] == '-';
}

size_t RightTrimLength(std::string_view s) {
  size_t n = s.size();
  while (n > 0 && IsSpace(static_cast<unsigned char>(s[n - 1]))) n--;
  return s.size() - n;
}

size_t LeftTrimLength(std::string_view s) {
  size_t n = 0;
  while (n < s.size() && IsSpace(static_cast<unsigned char>(s[n]))) n++;
  return n;
}

ItemType Keyword(std::string_view word) {
  static const struct {
    std::string_view word;
    ItemType type;
  } kKeywords[] = {
      {".", ItemType::Dot},
      {"block", ItemType::Block},
      {"break", ItemType::Break},
      {"continue", ItemType::Continue},
      {"define", ItemType::Define},
      {"else", ItemType::Else},
      {"end", ItemType::End},
      {"if", ItemType::If},
      {"range", ItemType::Range},
      {"nil", ItemType::Nil},
      {"template", ItemType::Template},
      {"with", ItemType::With},
  };
  for (const auto& k : kKeywords) {
    if (k.word == word) return k.type;
  }
  // Error stands for "not a keyword" here. LexIdentifier then tries true and false before it takes
  // the word as an identifier.
  return ItemType::Error;
}

// Go's %#U: "U+0041 'A'".
std::string RuneName(char32_t r) {
  std::string s = fmt::format("U+{:04X}", static_cast<uint32_t>(r));
  if (utf8::IsPrint(r)) {
    s += " '";
    utf8::Append(s, r);
    s += "'";
  }
  return s;
}

}  // namespace

// Input and delimiters are kept as views, as is the text in every item cut from them, so the
// caller must keep them alive. An empty delimiter selects the default pair.
Lexer::Lexer(std::string_view input, std::string_view left, std::string_view right)
    : input_(input), left_(left.empty() ? "{{" : left), right_(right.empty() ? "}}" : right) {}

Item Lexer::Next() {
  if (done_) {
    Item eof;
    eof.type = ItemType::EndOfFile;
    eof.pos = static_cast<uint32_t>(pos_);
    eof.line = line_;
    return eof;
  }
  // A state function that returns false has only moved on, for instance past a comment, so the
  // loop runs its successor until there is an item to give out.
  while (!(this->*state_)()) {
  }
  return std::move(item_);
}

char32_t Lexer::NextRune() {
  if (pos_ >= input_.size()) {
    lastWidth_ = 0;
    return kEof;
  }
  size_t size = 1;
  char32_t r = static_cast<unsigned char>(input_[pos_]);
  // ASCII keeps the width of one set above, and only a longer sequence goes through the decoder.
  if (r >= 0x80) r = utf8::Decode(input_.substr(pos_), size);
  lastWidth_ = size;
  pos_ += size;
  if (r == '\n') line_++;
  return r;
}

// Takes back one rune at most: the width is cleared, so a second call without a NextRune in
// between does nothing. At the end of input the width is already zero. Stepping back over a line
// feed also undoes its line count.
void Lexer::Backup() {
  if (lastWidth_ == 0) return;
  pos_ -= lastWidth_;
  if (input_[pos_] == '\n') line_--;
  lastWidth_ = 0;
}

char32_t Lexer::Peek() {
  char32_t r = NextRune();
  Backup();
  return r;
}

bool Lexer::Accept(std::string_view valid) {
  char32_t r = NextRune();
  // The test for ASCII must come before the cast to char. Without it U+0130 would be cut down to
  // 0x30 and match the digit 0.
  if (r != kEof && r < 0x80 && valid.find(static_cast<char>(r)) != std::string_view::npos) {
    return true;
  }
  Backup();
  return false;
}

void Lexer::AcceptRun(std::string_view valid) {
  while (Accept(valid)) {
  }
}

// Closes the pending span: the item gets the offset and line where it began, not where it ended,
// and the next item starts at pos_ on the current line.
Item Lexer::ThisItem(ItemType t) {
  Item i;
  i.type = t;
  i.pos = static_cast<uint32_t>(start_);
  i.val = input_.substr(start_, pos_ - start_);
  i.line = startLine_;
  start_ = pos_;
  startLine_ = line_;
  return i;
}

bool Lexer::Emit(ItemType t) { return EmitItem(ThisItem(t)); }

bool Lexer::EmitItem(Item item) {
  item_ = std::move(item);
  return true;
}

void Lexer::Ignore() {
  start_ = pos_;
  startLine_ = line_;
}

// Position and line are taken from the start of the pending item before start_ moves to the end.
// Returning true makes Next deliver the error at once, and with done_ set no state function runs
// again.
bool Lexer::Errorf(std::string message) {
  item_ = Item();
  item_.type = ItemType::Error;
  item_.pos = static_cast<uint32_t>(start_);
  item_.line = startLine_;
  item_.message = std::move(message);
  done_ = true;
  start_ = pos_ = input_.size();
  return true;
}

// Only looks and moves nothing. With trim set, the delimiter starts two bytes after pos_, behind
// the blank and the minus, and the caller has to skip these first.
bool Lexer::AtRightDelim(bool& trim) {
  std::string_view rest = input_.substr(pos_);
  if (HasRightTrimMarker(rest) && rest.substr(2).starts_with(right_)) {
    trim = true;
    return true;
  }
  trim = false;
  return rest.starts_with(right_);
}

// Text up to the next left delimiter; trailing spaces go when the delimiter
// carries a trim marker.
bool Lexer::LexText() {
  size_t x = input_.find(left_, pos_);
  if (x != std::string_view::npos) {
    if (x > pos_) {
      // Count the lines of the text as the rune reader would.
      for (size_t i = pos_; i < x; i++) {
        if (input_[i] == '\n') line_++;
      }
      pos_ = x;
      // For "a \n{{- .X}}" the trim is 2: pos_ steps back so that the item is just "a", then
      // forward again to the delimiter. Text made up of blanks alone leaves an empty item, which
      // is dropped.
      size_t trim = 0;
      if (HasLeftTrimMarker(input_.substr(pos_ + left_.size()))) {
        trim = RightTrimLength(input_.substr(start_, pos_ - start_));
      }
      pos_ -= trim;
      Item i = ThisItem(ItemType::Text);
      // The trimmed spaces belong to no item; their lines were counted.
      pos_ += trim;
      start_ = pos_;
      if (!i.val.empty()) {
        state_ = &Lexer::LexLeftDelim;
        return EmitItem(std::move(i));
      }
    }
    state_ = &Lexer::LexLeftDelim;
    return false;
  }
  for (size_t i = pos_; i < input_.size(); i++) {
    if (input_[i] == '\n') line_++;
  }
  pos_ = input_.size();
  // The rest of the text goes out first with the state unchanged. The next call finds nothing left
  // and reports the end of the file.
  if (pos_ > start_) {
    state_ = &Lexer::LexText;
    return Emit(ItemType::Text);
  }
  done_ = true;
  return Emit(ItemType::EndOfFile);
}

bool Lexer::LexLeftDelim() {
  pos_ += left_.size();
  bool trim = HasLeftTrimMarker(input_.substr(pos_));
  size_t afterMarker = trim ? 2 : 0;
  // A comment must follow the delimiter or its trim marker directly. It yields no item, not even a
  // left delimiter, so the parser never sees it.
  if (input_.substr(pos_ + afterMarker).starts_with("/*")) {
    pos_ += afterMarker;
    Ignore();
    state_ = &Lexer::LexComment;
    return false;
  }
  // The item is cut before the marker is skipped, so its value is the bare delimiter and its
  // offset is where the action begins.
  Item i = ThisItem(ItemType::LeftDelim);
  insideAction_ = true;
  pos_ += afterMarker;
  Ignore();
  parenDepth_ = 0;
  state_ = &Lexer::LexInsideAction;
  return EmitItem(std::move(i));
}

bool Lexer::LexComment() {
  pos_ += 2;
  size_t x = input_.find("*/", pos_);
  if (x == std::string_view::npos) return Errorf("unclosed comment");
  for (size_t i = pos_; i < x + 2; i++) {
    if (input_[i] == '\n') line_++;
  }
  pos_ = x + 2;
  bool trim = false;
  if (!AtRightDelim(trim)) return Errorf("comment ends before closing delimiter");
  if (trim) pos_ += 2;
  pos_ += right_.size();
  if (trim) {
    size_t n = LeftTrimLength(input_.substr(pos_));
    for (size_t i = pos_; i < pos_ + n; i++) {
      if (input_[i] == '\n') line_++;
    }
    pos_ += n;
  }
  Ignore();
  state_ = &Lexer::LexText;
  return false;
}

bool Lexer::LexRightDelim() {
  bool trim = false;
  AtRightDelim(trim);
  if (trim) {
    pos_ += 2;
    Ignore();
  }
  pos_ += right_.size();
  Item i = ThisItem(ItemType::RightDelim);
  // The blanks after a trimming delimiter belong to the following text. They are skipped here and
  // ignored, so LexText starts behind them, but their line feeds still count.
  if (trim) {
    size_t n = LeftTrimLength(input_.substr(pos_));
    for (size_t k = pos_; k < pos_ + n; k++) {
      if (input_[k] == '\n') line_++;
    }
    pos_ += n;
    Ignore();
  }
  insideAction_ = false;
  state_ = &Lexer::LexText;
  return EmitItem(std::move(i));
}

bool Lexer::LexInsideAction() {
  bool trim = false;
  // This test must come before the one for spaces. Otherwise the blank of " -}}" would become a
  // space item and the minus would start a number.
  if (AtRightDelim(trim)) {
    if (parenDepth_ == 0) {
      state_ = &Lexer::LexRightDelim;
      return false;
    }
    return Errorf("unclosed left paren");
  }
  char32_t r = NextRune();
  if (r == kEof) return Errorf("unclosed action");
  if (IsSpace(r)) {
    Backup();
    state_ = &Lexer::LexSpace;
    return false;
  }
  // Cases that only emit leave state_ alone, so the next call comes back here for the item that
  // follows.
  switch (r) {
    case '=':
      return Emit(ItemType::Assign);
    case ':':
      if (NextRune() != '=') return Errorf("expected :=");
      return Emit(ItemType::Declare);
    case '|':
      return Emit(ItemType::Pipe);
    case '"':
      return LexQuote();
    case '`':
      return LexRawQuote();
    case '$':
      if (AtTerminator()) return Emit(ItemType::Variable);
      return LexFieldOrVariable(ItemType::Variable);
    case '\'':
      return LexChar();
    case '(':
      parenDepth_++;
      return Emit(ItemType::LeftParen);
    case ')':
      // A stray one is still handed over first: the parser names it in
      // context ("unexpected \")\" in command") before the lexer's error.
      if (--parenDepth_ < 0) state_ = &Lexer::LexStrayParen;
      return Emit(ItemType::RightParen);
    default:
      break;
  }
  if (r == '.') {
    if (pos_ < input_.size()) {
      char c = input_[pos_];
      // A dot before a digit starts a number, as in .5. Before anything else it begins a field, or
      // stands alone as the dot.
      if (c < '0' || c > '9') return LexFieldOrVariable(ItemType::Field);
    }
    Backup();
    return LexNumber();
  }
  if (r == '+' || r == '-' || (r >= '0' && r <= '9')) {
    Backup();
    return LexNumber();
  }
  if (IsAlphaNumeric(r)) {
    Backup();
    return LexIdentifier();
  }
  if (r < 0x80 && r >= 0x20 && r < 0x7F) return Emit(ItemType::Char);
  return Errorf("unrecognized character in action: " + RuneName(r));
}

// A run of spaces; a trim-marked right delimiter begins with one.
bool Lexer::LexSpace() {
  int numSpaces = 0;
  while (IsSpace(Peek())) {
    NextRune();
    numSpaces++;
  }
  std::string_view rest = input_.substr(pos_ - 1);
  if (HasRightTrimMarker(rest) && rest.substr(2).starts_with(right_)) {
    Backup();
    if (numSpaces == 1) {
      state_ = &Lexer::LexRightDelim;
      return false;
    }
  }
  state_ = &Lexer::LexInsideAction;
  return Emit(ItemType::Space);
}

bool Lexer::LexIdentifier() {
  char32_t r;
  do {
    r = NextRune();
  } while (IsAlphaNumeric(r));
  Backup();
  std::string_view word = input_.substr(start_, pos_ - start_);
  // A word has to end at a terminator, so a quote right after a name is reported as a bad
  // character instead of starting a new operand.
  if (!AtTerminator()) return Errorf("bad character " + RuneName(r));
  state_ = &Lexer::LexInsideAction;
  ItemType k = Keyword(word);
  if (k != ItemType::Error) return Emit(k);
  if (word == "true" || word == "false") return Emit(ItemType::Bool);
  return Emit(ItemType::Identifier);
}

// A field (.Alnum) or variable ($Alnum); the '.' or '$' has been read.
bool Lexer::LexFieldOrVariable(ItemType type) {
  state_ = &Lexer::LexInsideAction;
  if (AtTerminator()) return Emit(type == ItemType::Variable ? ItemType::Variable : ItemType::Dot);
  char32_t r;
  do {
    r = NextRune();
  } while (IsAlphaNumeric(r));
  Backup();
  if (!AtTerminator()) return Errorf("bad character " + RuneName(r == kEof ? 0 : r));
  return Emit(type);
}

bool Lexer::AtTerminator() {
  char32_t r = Peek();
  if (IsSpace(r)) return true;
  switch (r) {
    case kEof:
    case '.':
    case ',':
    case '|':
    case ':':
    case ')':
    case '(':
      return true;
    default:
      break;
  }
  // The right delimiter is checked as text because the caller can choose it, and it need not begin
  // with one of the characters above.
  return input_.substr(pos_).starts_with(right_);
}

bool Lexer::LexChar() {
  for (;;) {
    char32_t r = NextRune();
    // The rune after a backslash is passed over unseen, so an escaped quote does not end the
    // constant. Whether the escape is valid is decided later by the parser.
    if (r == '\\') {
      r = NextRune();
      if (r != kEof && r != '\n') continue;
    }
    if (r == kEof || r == '\n') return Errorf("unterminated character constant");
    if (r == '\'') break;
  }
  state_ = &Lexer::LexInsideAction;
  return Emit(ItemType::CharConstant);
}

bool Lexer::LexStrayParen() { return Errorf("unexpected right paren"); }

// Accepts a loose superset of number syntax, and the parser judges the value. It reads an optional
// sign, base prefix, digits, fraction, exponent and a final i.
bool Lexer::ScanNumber() {
  Accept("+-");
  std::string_view digits = "0123456789_";
  if (Accept("0")) {
    if (Accept("xX")) {
      digits = "0123456789abcdefABCDEF_";
    } else if (Accept("oO")) {
      digits = "01234567_";
    } else if (Accept("bB")) {
      digits = "01_";
    }
  }
  AcceptRun(digits);
  if (Accept(".")) AcceptRun(digits);
  // The size of the digit set tells the base: 11 characters means decimal, with an e exponent, and
  // 23 means hexadecimal, where e is a digit and p starts the exponent.
  if (digits.size() == 11 && Accept("eE")) {
    Accept("+-");
    AcceptRun("0123456789_");
  }
  if (digits.size() == 23 && Accept("pP")) {
    Accept("+-");
    AcceptRun("0123456789_");
  }
  Accept("i");
  if (IsAlphaNumeric(Peek())) {
    // Reads the offending character in, so that the message shows it: 3x is reported as "3x", not
    // as "3".
    NextRune();
    return false;
  }
  return true;
}

bool Lexer::LexNumber() {
  state_ = &Lexer::LexInsideAction;
  if (!ScanNumber()) {
    return Errorf(fmt::format("bad number syntax: \"{}\"", input_.substr(start_, pos_ - start_)));
  }
  char32_t sign = Peek();
  // A sign right after a number can only join the two halves of a complex constant. 1+2i becomes
  // one item, while 1+2 is an error because the second half lacks the i.
  if (sign == '+' || sign == '-') {
    if (!ScanNumber() || input_[pos_ - 1] != 'i') {
      return Errorf(fmt::format("bad number syntax: \"{}\"", input_.substr(start_, pos_ - start_)));
    }
    return Emit(ItemType::Complex);
  }
  return Emit(ItemType::Number);
}

bool Lexer::LexQuote() {
  for (;;) {
    char32_t r = NextRune();
    if (r == '\\') {
      r = NextRune();
      if (r != kEof && r != '\n') continue;
    }
    if (r == kEof || r == '\n') return Errorf("unterminated quoted string");
    if (r == '"') break;
  }
  state_ = &Lexer::LexInsideAction;
  return Emit(ItemType::String);
}

// Backslashes and line feeds are ordinary here. NextRune counts the lines passed, but the item
// keeps the line of its opening quote.
bool Lexer::LexRawQuote() {
  for (;;) {
    char32_t r = NextRune();
    if (r == kEof) return Errorf("unterminated raw quoted string");
    if (r == '`') break;
  }
  state_ = &Lexer::LexInsideAction;
  return Emit(ItemType::RawString);
}

}  // namespace kelvara::tmpl

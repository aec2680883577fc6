/*
 * Builds parse trees by recursive descent over the items of a Lexer. ParseText copies the text,
 * runs one Parser over it and hands out the finished trees. Each grammar method reads its items
 * through Next and Peek, which share a small push-back store, and returns the node it made.
 * Definitions and blocks become trees of their own, gathered by Add next to the main one. A syntax
 * error is thrown as ParseFailure from any depth and becomes an Error in ParseText.
 */
#include "template/parse.h"

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <map>

#include "template/builtins.h"
#include "template/format.h"
#include "template/lex.h"
#include "template/utf8.h"

namespace kelvara::tmpl {

namespace {

// Thrown by Parser::Errorf and caught in ParseText, so the grammar methods need no error results.
struct ParseFailure {
  std::string message;
};

// strconv.UnquoteChar: one possibly escaped rune of a quoted literal.
bool UnquoteChar(std::string_view& s, char quote, char32_t& r, bool& multibyte) {
  // Tells the caller how to store r: true for a code point to be encoded as UTF-8, false for a
  // single byte.
  multibyte = false;
  if (s.empty()) return false;
  auto c = static_cast<unsigned char>(s[0]);
  if (c == static_cast<unsigned char>(quote) && (quote == '\'' || quote == '"')) return false;
  if (c >= 0x80) {
    size_t size = 0;
    r = utf8::Decode(s, size);
    s.remove_prefix(size);
    multibyte = true;
    return true;
  }
  if (c != '\\') {
    r = c;
    s.remove_prefix(1);
    return true;
  }
  if (s.size() <= 1) return false;
  char e = s[1];
  // Backslash and letter are both gone from here on, so the length checks below count digits only.
  s.remove_prefix(2);
  auto hex = [](char h) -> int {
    if (h >= '0' && h <= '9') return h - '0';
    if (h >= 'a' && h <= 'f') return h - 'a' + 10;
    if (h >= 'A' && h <= 'F') return h - 'A' + 10;
    return -1;
  };
  switch (e) {
    case 'a':
      r = '\a';
      return true;
    case 'b':
      r = '\b';
      return true;
    case 'f':
      r = '\f';
      return true;
    case 'n':
      r = '\n';
      return true;
    case 'r':
      r = '\r';
      return true;
    case 't':
      r = '\t';
      return true;
    case 'v':
      r = '\v';
      return true;
    case 'x':
    case 'u':
    case 'U': {
      size_t n = e == 'x' ? 2 : e == 'u' ? 4 : 8;
      if (s.size() < n) return false;
      char32_t v = 0;
      for (size_t i = 0; i < n; i++) {
        int d = hex(s[i]);
        if (d < 0) return false;
        v = (v << 4) | static_cast<char32_t>(d);
      }
      s.remove_prefix(n);
      if (e == 'x') {
        r = v;  // a single byte
        return true;
      }
      // Surrogates and values beyond the last code point are no characters. The \x form has
      // returned already and takes any byte value.
      if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return false;
      r = v;
      multibyte = true;
      return true;
    }
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7': {
      if (s.size() < 2) return false;
      // An octal escape has exactly three digits, the first of them in e: \101 gives 1*64 + 0*8 +
      // 1 = 65, the letter A. \400 would be 256 and fails, as it does not fit a byte.
      char32_t v = static_cast<char32_t>(e - '0');
      for (int i = 0; i < 2; i++) {
        if (s[static_cast<size_t>(i)] < '0' || s[static_cast<size_t>(i)] > '7') return false;
        v = v * 8 + static_cast<char32_t>(s[static_cast<size_t>(i)] - '0');
      }
      if (v > 255) return false;
      s.remove_prefix(2);
      r = v;
      return true;
    }
    case '\\':
      r = '\\';
      return true;
    case '\'':
    case '"':
      // Only the quote that encloses the literal may be escaped: \" is valid in a string and \' in
      // a character constant, but not the other way round.
      if (e != quote) return false;
      r = static_cast<char32_t>(e);
      return true;
    default:
      return false;
  }
}

// strconv.Unquote for "..." and `...` literals.
bool Unquote(std::string_view quoted, std::string& out) {
  // Text is appended to out as it is decoded, so after a failure out may hold the first part of
  // the literal.
  if (quoted.size() < 2) return false;
  char q = quoted.front();
  if (q != quoted.back()) return false;
  std::string_view s = quoted.substr(1, quoted.size() - 2);
  if (q == '`') {
    if (s.find('`') != std::string_view::npos) return false;
    // Nothing is unescaped in a raw literal, but carriage returns are dropped, so a template with
    // CRLF line ends gives the same strings as one with LF.
    for (char c : s) {
      if (c != '\r') out += c;
    }
    return true;
  }
  if (q != '"') return false;
  while (!s.empty()) {
    char32_t r = 0;
    bool multibyte = false;
    bool raw = static_cast<unsigned char>(s[0]) >= 0x80;
    std::string_view before = s;
    if (!UnquoteChar(s, q, r, multibyte)) return false;
    if (raw) {
      out.append(before.substr(0, before.size() - s.size()));  // keep the bytes as written
    } else if (r < 0x80 || !multibyte) {
      out += static_cast<char>(r);
    } else {
      utf8::Append(out, r);
    }
  }
  return true;
}

// The digits of an integer after its sign: 0x/0o/0b/0 prefixes,
// underscores. `overflow` when they exceed 64 bits.
bool ParseMagnitude(std::string_view text, unsigned __int128& v, bool& overflow) {
  overflow = false;
  if (text.empty()) return false;
  int base = 10;
  bool prefixed = false;
  if (text.size() > 1 && text[0] == '0') {
    // Setting bit 0x20 turns an upper-case letter into lower case and leaves digits as they are,
    // so 0X1F and 0x1F take the same path.
    char p = static_cast<char>(text[1] | 0x20);
    if (p == 'x') {
      base = 16, text.remove_prefix(2), prefixed = true;
    } else if (p == 'o') {
      base = 8, text.remove_prefix(2), prefixed = true;
    } else if (p == 'b') {
      base = 2, text.remove_prefix(2), prefixed = true;
    } else {
      base = 8, text.remove_prefix(1), prefixed = true;
    }
  }
  v = 0;
  bool digits = false;
  // A prefix counts as an underscore already seen, so 0x_ff is accepted. The check at the end
  // refuses a trailing underscore, as in 1_.
  char last = prefixed ? '_' : 0;
  for (char c : text) {
    if (c == '_') {
      if (last == '_' && !prefixed) return false;
      if (last == '_' && digits) return false;
      last = '_';
      continue;
    }
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') {
      d = (c | 0x20) - 'a' + 10;
    } else {
      return false;
    }
    if (d >= base) return false;
    // Growth stops once the value has passed 2^64, so the 128-bit integer cannot wrap, while the
    // remaining digits are still checked. The value 2^64 itself does not set overflow, so callers
    // must also compare with their own limit.
    if (!overflow) v = v * static_cast<unsigned>(base) + static_cast<unsigned>(d);
    if (v > (static_cast<unsigned __int128>(1) << 64)) overflow = true;
    digits = true;
    last = c;
  }
  if (!digits && !(prefixed && base == 8)) return false;
  return last != '_';
}

// strconv.ParseInt(text, 0, 64).
bool ParseGoInt(std::string_view text, int64_t& value, bool& overflow) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  unsigned __int128 v = 0;
  if (!ParseMagnitude(text, v, overflow)) return false;
  // The negative side reaches one further: 9223372036854775808 is valid only with a minus sign.
  unsigned __int128 limit = static_cast<unsigned __int128>(INT64_MAX) + (negative ? 1 : 0);
  if (overflow || v > limit) {
    overflow = true;
    return false;
  }
  // The negation is done in 128 bits because 2^63 does not fit int64_t before its sign is applied.
  value = negative ? static_cast<int64_t>(-static_cast<__int128>(v)) : static_cast<int64_t>(v);
  return true;
}

// strconv.ParseUint(text, 0, 64): no sign.
bool ParseGoUint(std::string_view text, uint64_t& value) {
  unsigned __int128 v = 0;
  bool overflow = false;
  if (text.empty() || text[0] == '+' || text[0] == '-') return false;
  if (!ParseMagnitude(text, v, overflow) || overflow || v > UINT64_MAX) return false;
  value = static_cast<uint64_t>(v);
  return true;
}

// strconv.ParseFloat(text, 64): a hexadecimal mantissa needs its exponent.
bool ParseGoFloat(std::string_view text, double& value) {
  std::string clean;
  for (char c : text) {
    if (c != '_') clean += c;
  }
  if (clean.empty()) return false;
  std::string_view digits = clean;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  // strtod would accept 0x1F without an exponent, so that form is refused before the call.
  if (digits.size() > 1 && digits[0] == '0' && (digits[1] | 0x20) == 'x' &&
      digits.find_first_of("pP") == std::string_view::npos) {
    return false;
  }
  char* end = nullptr;
  errno = 0;
  value = std::strtod(clean.c_str(), &end);
  // The whole text must be used up, and a value too large for a double, such as 1e999, fails
  // through ERANGE.
  return end == clean.c_str() + clean.size() && errno != ERANGE;
}

// fmt.Sscan of a complex constant "re+imi" or "re-imi".
bool ParseGoComplex(std::string_view text, std::complex<double>& value) {
  if (text.size() < 2 || text.back() != 'i') return false;
  text.remove_suffix(1);
  // Searches from the end for the sign that joins the two parts. In 1+2e-3i the minus follows an e
  // and is passed over, so the split is at the plus: 1 and 0.002. The loop stops before index 0,
  // because a sign there belongs to the real part.
  for (size_t k = text.size() - 1; k > 0; --k) {
    if (text[k] != '+' && text[k] != '-') continue;
    char before = static_cast<char>(text[k - 1] | 0x20);
    if (before == 'e' || before == 'p') continue;  // an exponent's sign
    double re = 0;
    double im = 0;
    if (!ParseGoFloat(text.substr(0, k), re) || !ParseGoFloat(text.substr(k), im)) return false;
    value = {re, im};
    return true;
  }
  return false;
}

std::string Quote(std::string_view s) {
  std::string q;
  AppendQuoted(q, s);
  return q;
}

// Go's item.String(), as "unexpected %s" shows it.
std::string ItemText(const Item& i) {
  if (i.type == ItemType::EndOfFile) return "EOF";
  if (i.type == ItemType::Error) return i.message;
  // Keywords are shown in angle brackets, such as <end>. The test relies on every keyword type
  // standing after the Keyword marker in the enum.
  if (i.type > ItemType::Keyword) return fmt::format("<{}>", i.val);
  // Long items are cut after ten characters, counted as runes so that no multibyte character is
  // split.
  if (utf8::Count(i.val) > 10) {
    std::string q = Quote(i.val.substr(0, utf8::Prefix(i.val, 10)));
    return q + "...";
  }
  return Quote(i.val);
}

// Parses one text and is then dropped. The parser keeps its place in members, which are not
// restored when an error is thrown, so it must not be used after a failure.
class Parser {
 public:
  Parser(std::string_view name, std::string_view text, const ParseOptions& options,
         std::map<std::string, std::unique_ptr<Tree>, std::less<>>& treeSet,
         std::vector<std::string>& order, std::shared_ptr<const std::string> source)
      : lex_(text, options.left, options.right),
        funcs_(options.funcs),
        parseName_(name),
        treeSet_(treeSet),
        order_(order),
        source_(std::move(source)) {}

  void ParseTop(std::string name);

 private:
  // ---- tokens ----
  Item& Next() {
    // Items given back lie in token_ below peekCount_, and the highest one comes out first. Slot 0
    // holds the item last read from the lexer. The returned reference points into a slot that
    // later reads overwrite, so callers that need the item longer copy it.
    if (peekCount_ > 0) {
      peekCount_--;
    } else {
      token_[0] = lex_.Next();
    }
    return token_[static_cast<size_t>(peekCount_)];
  }
  // Returns the item that Next just gave out, which is still in its slot. Nothing else may have
  // been stored there in between.
  void Backup() { peekCount_++; }
  // Puts t1 back in front of the item in slot 0, which must still be the one read after it.
  void Backup2(Item t1) {
    token_[1] = std::move(t1);
    peekCount_ = 2;
  }
  // The arguments stand in reading order: t2 comes out first, then t1, then the item in slot 0.
  void Backup3(Item t2, Item t1) {
    token_[1] = std::move(t1);
    token_[2] = std::move(t2);
    peekCount_ = 3;
  }
  const Item& Peek() {
    if (peekCount_ > 0) return token_[static_cast<size_t>(peekCount_ - 1)];
    peekCount_ = 1;
    token_[0] = lex_.Next();
    return token_[0];
  }
  Item& NextNonSpace() {
    for (;;) {
      Item& t = Next();
      if (t.type != ItemType::Space) return t;
    }
  }
  const Item& PeekNonSpace() {
    // Only the item that is not a space is given back. Spaces before it are lost, so a caller to
    // whom they matter has to look with Peek first.
    NextNonSpace();
    Backup();
    return token_[static_cast<size_t>(peekCount_ - 1)];
  }

  [[noreturn]] void Errorf(const std::string& message) {
    // The line is that of the item last read from the lexer, which may lie beyond the one at fault
    // when items were given back.
    throw ParseFailure{fmt::format("template: {}:{}: {}", parseName_, token_[0].line, message)};
  }
  [[noreturn]] void Unexpected(const Item& token, std::string_view context) {
    // An Error item carries the lexer's message, which is more exact than the context. When the
    // action began on another line, that place is added.
    if (token.type == ItemType::Error) {
      std::string extra;
      if (actionLine_ != 0 && actionLine_ != token.line) {
        extra = fmt::format(" in action started at {}:{}", parseName_, actionLine_);
        // Avoids saying the word twice: "unclosed action" becomes "unclosed action started at
        // page:3", not "unclosed action in action started at page:3".
        if (token.message.ends_with(" action"))
          extra = extra.substr(std::string(" in action").size());
      }
      Errorf(token.message + extra);
    }
    Errorf(fmt::format("unexpected {} in {}", ItemText(token), context));
  }
  Item Expect(ItemType expected, std::string_view context) {
    Item& token = NextNonSpace();
    if (token.type != expected) Unexpected(token, context);
    return token;
  }
  void Enter() {
    // Bounds the recursion over nested parentheses, branches and bodies, so that deep nesting ends
    // in a message and not in an exhausted stack.
    if (++depth_ >= kMaxParseDepth) Errorf("max expression depth exceeded");
  }
  void Leave() { depth_--; }

  // ---- grammar ----
  void Parse(Tree& tree);
  void ParseDefinition(uint32_t pos);
  void Add(std::unique_ptr<Tree> tree);
  std::unique_ptr<ListNode> ItemList(NodePtr& end);
  NodePtr TextOrAction();
  NodePtr Action();
  NodePtr BreakControl(const Item& token, NodeType type);
  NodePtr ElseControl();
  NodePtr EndControl();
  NodePtr BranchControl(NodeType type, std::string_view context);
  NodePtr BlockControl();
  NodePtr TemplateControl();
  std::string TemplateName(const Item& token, std::string_view context);
  std::unique_ptr<PipeNode> Pipeline(std::string_view context, ItemType end);
  void CheckPipeline(const PipeNode& pipe, std::string_view context);
  std::unique_ptr<CommandNode> Command();
  NodePtr Operand();
  NodePtr Term();
  NodePtr UseVar(uint32_t pos, std::string_view name);
  NodePtr Number(const Item& token);
  bool HasFunction(std::string_view name) const {
    // Without a function map only the builtins are known.
    return IsBuiltin(name) || (funcs_ != nullptr && funcs_->Find(name) != nullptr);
  }

  Lexer lex_;
  const FuncMap* funcs_;
  std::string parseName_;
  // Belongs to ParseText. The map sorts by name, so order_ records the sequence in which names
  // first appeared.
  std::map<std::string, std::unique_ptr<Tree>, std::less<>>& treeSet_;
  std::vector<std::string>& order_;
  // The text the lexer's views point into. Each tree takes a share in it.
  std::shared_ptr<const std::string> source_;
  std::array<Item, 3> token_;
  int peekCount_ = 0;
  // Names in scope with their $, the innermost last. Leaving a branch cuts the list back to its
  // earlier length.
  std::vector<std::string> vars_;
  // Number of range bodies around the current position within this template. {{break}} and
  // {{continue}} need at least one.
  int rangeDepth_ = 0;
  // Line of the action being parsed, or zero outside of one. It serves messages only.
  int actionLine_ = 0;
  int depth_ = 0;
};

void Parser::ParseTop(std::string name) {
  auto tree = std::make_unique<Tree>();
  tree->name = std::move(name);
  tree->parseName = parseName_;
  tree->text = source_;
  // The main tree is added after its text has been parsed, so templates defined inside come before
  // it in the order. If one of them has the same name and this tree is blank, the definition
  // stays.
  Parse(*tree);
  Add(std::move(tree));
}

// Adds a parsed template to the set of this parse: an empty definition does
// not replace a non-empty one, and two non-empty ones are an error.
void Parser::Add(std::unique_ptr<Tree> tree) {
  auto it = treeSet_.find(tree->name);
  if (it == treeSet_.end()) {
    order_.push_back(tree->name);
    // The name is copied first because tree is moved from in the same call that would read it.
    std::string key = tree->name;
    treeSet_.emplace(std::move(key), std::move(tree));
    return;
  }
  if (IsEmptyTree(it->second->root.get())) {
    // The name keeps the place in order_ that it got from the empty definition.
    it->second = std::move(tree);
    return;
  }
  // When the newer tree is the empty one it is simply dropped, and the earlier definition stays.
  if (!IsEmptyTree(tree->root.get())) {
    Errorf(fmt::format("template: multiple definition of template {}", Quote(tree->name)));
  }
}

void Parser::Parse(Tree& tree) {
  vars_ = {"$"};
  tree.root = std::make_unique<ListNode>(Peek().pos);
  while (Peek().type != ItemType::EndOfFile) {
    if (Peek().type == ItemType::LeftDelim) {
      // Telling a definition from another action takes two items, the delimiter and the keyword.
      // If it is something else, both go back for TextOrAction. Only this loop looks for define,
      // so one inside a branch or block is an unexpected item.
      Item delim = Next();
      if (NextNonSpace().type == ItemType::Define) {
        ParseDefinition(delim.pos);
        continue;
      }
      Backup2(std::move(delim));
    }
    NodePtr n = TextOrAction();
    // Nothing is open at the top level, so there is no control that an end or else could close.
    if (n->type == NodeType::End || n->type == NodeType::Else) {
      Errorf("unexpected " + n->String());
    }
    tree.root->nodes.push_back(std::move(n));
  }
}

// Definition: {{define "name"}} itemList {{end}}; the "define" has been read.
void Parser::ParseDefinition(uint32_t pos) {
  constexpr std::string_view context = "define clause";
  Item& token = NextNonSpace();
  if (token.type != ItemType::String && token.type != ItemType::RawString) {
    Unexpected(token, context);
  }
  auto tree = std::make_unique<Tree>();
  // The name must be unquoted before Expect reads on, because token refers to a slot that is then
  // reused.
  if (!Unquote(token.val, tree->name)) Errorf("invalid syntax");
  tree->parseName = parseName_;
  tree->text = source_;
  Expect(ItemType::RightDelim, context);
  // A definition sees only its own $. In {{$x := 1}}{{define "t"}}{{$x}}{{end}} the inner $x is
  // undefined.
  std::vector<std::string> saved = std::move(vars_);
  vars_ = {"$"};
  Enter();
  NodePtr end;
  tree->root = ItemList(end);
  Leave();
  // ItemList also stops at an else, which has no meaning in a definition.
  if (end->type != NodeType::End)
    Errorf(fmt::format("unexpected {} in {}", end->String(), context));
  vars_ = std::move(saved);
  Add(std::move(tree));
}

// itemList: textOrAction* up to {{end}} or {{else}}, returned in `end`.
std::unique_ptr<ListNode> Parser::ItemList(NodePtr& end) {
  auto list = std::make_unique<ListNode>(PeekNonSpace().pos);
  while (PeekNonSpace().type != ItemType::EndOfFile) {
    NodePtr n = TextOrAction();
    if (n->type == NodeType::End || n->type == NodeType::Else) {
      // On return end is always set, because running out of text throws below.
      end = std::move(n);
      return list;
    }
    list->nodes.push_back(std::move(n));
  }
  Errorf("unexpected EOF");
}

// textOrAction: text | comment | action
NodePtr Parser::TextOrAction() {
  Item& token = NextNonSpace();
  switch (token.type) {
    case ItemType::Text:
      return std::make_unique<TextNode>(token.pos, std::string(token.val));
    case ItemType::LeftDelim: {
      // The line is restored afterwards, so an error late in an outer {{if}} names that action and
      // not the last one nested in it.
      int saved = actionLine_;
      actionLine_ = token.line;
      NodePtr n = Action();
      actionLine_ = saved;
      return n;
    }
    default:
      Unexpected(token, "input");
  }
}

// Action: control | pipeline; the left delimiter has been read.
NodePtr Parser::Action() {
  Item& token = NextNonSpace();
  switch (token.type) {
    case ItemType::Block:
      return BlockControl();
    case ItemType::Break:
    case ItemType::Continue: {
      // Copied because BreakControl reads the next item into the same slot before it uses this
      // one.
      Item t = token;
      return BreakControl(t, t.type == ItemType::Break ? NodeType::Break : NodeType::Continue);
    }
    case ItemType::Else:
      return ElseControl();
    case ItemType::End:
      return EndControl();
    case ItemType::If:
      return BranchControl(NodeType::If, "if");
    case ItemType::Range:
      return BranchControl(NodeType::Range, "range");
    case ItemType::Template:
      return TemplateControl();
    case ItemType::With:
      return BranchControl(NodeType::With, "with");
    default:
      break;
  }
  // The item already read is the start of the pipeline, so it goes back. Its position is saved
  // before Pipeline reads on and overwrites the slot.
  Backup();
  const Item& t = Peek();
  uint32_t pos = t.pos;
  int line = t.line;
  return std::make_unique<ActionNode>(pos, line, Pipeline("command", ItemType::RightDelim));
}

NodePtr Parser::BreakControl(const Item& keyword, NodeType type) {
  std::string_view name = type == NodeType::Break ? "{{break}}" : "{{continue}}";
  Item& token = NextNonSpace();
  if (token.type != ItemType::RightDelim) Unexpected(token, name);
  // Doubled braces are how the format library writes a literal one, so the message ends in
  // "outside {{range}}".
  if (rangeDepth_ == 0) Errorf(fmt::format("{} outside {{{{range}}}}", name));
  return std::make_unique<MarkerNode>(type, keyword.pos, keyword.line);
}

// Else: {{else}}, or the "else" of {{else if ...}} / {{else with ...}}.
NodePtr Parser::ElseControl() {
  const Item& peek = PeekNonSpace();
  // The keyword is only looked at and left in place, so that BranchControl can see it and continue
  // the chain.
  if (peek.type == ItemType::If || peek.type == ItemType::With) {
    return std::make_unique<MarkerNode>(NodeType::Else, peek.pos, peek.line);
  }
  Item token = Expect(ItemType::RightDelim, "else");
  return std::make_unique<MarkerNode>(NodeType::Else, token.pos, token.line);
}

NodePtr Parser::EndControl() {
  Item token = Expect(ItemType::RightDelim, "end");
  return std::make_unique<MarkerNode>(NodeType::End, token.pos, token.line);
}

// If/Range/With: {{KEYWORD pipeline}} itemList ({{else}} itemList)? {{end}}
// {{else if ...}} and {{else with ...}} nest a new control in the else list.
NodePtr Parser::BranchControl(NodeType type, std::string_view context) {
  Enter();
  // Variables declared in the pipeline or in the bodies live until the end of this control.
  // Cutting the list back to this length removes them together.
  size_t varMark = vars_.size();
  auto pipe = Pipeline(context, ItemType::RightDelim);
  auto node = std::make_unique<BranchNode>(type, pipe->pos, pipe->line);
  if (type == NodeType::Range) rangeDepth_++;
  NodePtr next;
  node->list = ItemList(next);
  // Lowered before the else list is read, because that list is not part of the loop. A {{break}}
  // there needs another range around it.
  if (type == NodeType::Range) rangeDepth_--;
  if (next->type == NodeType::Else) {
    // Only the same keyword can continue a chain: if with if, with with with. A range takes no
    // chain, so after its else the keyword is an unexpected item.
    ItemType chained = type == NodeType::If ? ItemType::If : ItemType::With;
    if (type != NodeType::Range && Peek().type == chained) {
      Next();
      node->elseList = std::make_unique<ListNode>(next->pos);
      // The recursive call reads up to the one {{end}} that closes the whole chain, so none is
      // expected here. Each link adds a level of depth, and long chains count toward the limit.
      node->elseList->nodes.push_back(BranchControl(type, context));
    } else {
      NodePtr end;
      node->elseList = ItemList(end);
      if (end->type != NodeType::End) Errorf("expected end; found " + end->String());
    }
  }
  node->pipe = std::move(pipe);
  vars_.resize(varMark);
  Leave();
  return node;
}

// Block: {{block "name" pipeline}} itemList {{end}}, a definition and its use.
NodePtr Parser::BlockControl() {
  constexpr std::string_view context = "block clause";
  // A copy, since position and line are still needed for the node after the whole body has been
  // read.
  Item token = NextNonSpace();
  std::string name = TemplateName(token, context);
  // The pipeline belongs to the surrounding template, so it is parsed while that template's
  // variables are still in scope.
  auto pipe = Pipeline(context, ItemType::RightDelim);
  auto tree = std::make_unique<Tree>();
  tree->name = name;
  tree->parseName = parseName_;
  tree->text = source_;
  std::vector<std::string> saved = std::move(vars_);
  // The body becomes a template of its own: it sees only $, and a {{break}} in it cannot leave a
  // range around the block.
  vars_ = {"$"};
  int savedRange = rangeDepth_;
  rangeDepth_ = 0;
  Enter();
  NodePtr end;
  tree->root = ItemList(end);
  Leave();
  if (end->type != NodeType::End)
    Errorf(fmt::format("unexpected {} in {}", end->String(), context));
  vars_ = std::move(saved);
  rangeDepth_ = savedRange;
  Add(std::move(tree));
  return std::make_unique<TemplateNode>(token.pos, token.line, std::move(name), std::move(pipe));
}

// Template: {{template "name" pipeline?}}
NodePtr Parser::TemplateControl() {
  constexpr std::string_view context = "template clause";
  Item token = NextNonSpace();
  std::string name = TemplateName(token, context);
  std::unique_ptr<PipeNode> pipe;
  // Without a pipeline the node's pipe stays null. Otherwise the item just read is its beginning
  // and goes back.
  if (NextNonSpace().type != ItemType::RightDelim) {
    Backup();
    pipe = Pipeline(context, ItemType::RightDelim);
  }
  return std::make_unique<TemplateNode>(token.pos, token.line, std::move(name), std::move(pipe));
}

std::string Parser::TemplateName(const Item& token, std::string_view context) {
  if (token.type != ItemType::String && token.type != ItemType::RawString) {
    Unexpected(token, context);
  }
  std::string name;
  if (!Unquote(token.val, name)) Errorf("invalid syntax");
  return name;
}

// Pipeline: declarations? command ('|' command)*
std::unique_ptr<PipeNode> Parser::Pipeline(std::string_view context, ItemType end) {
  const Item& first = PeekNonSpace();
  auto pipe = std::make_unique<PipeNode>(first.pos, first.line);
decls:
  if (PeekNonSpace().type == ItemType::Variable) {
    Item v = Next();
    // "$x foo" needs three items of look-ahead to tell an argument from a
    // declaration; keep the item after the variable to push it back.
    Item afterVariable = Peek();
    const Item& next = PeekNonSpace();
    if (next.type == ItemType::Assign || next.type == ItemType::Declare) {
      pipe->isAssign = next.type == ItemType::Assign;
      NextNonSpace();
      pipe->decl.push_back(std::make_unique<VariableNode>(v.pos, std::vector{std::string(v.val)}));
      // The name stays in scope past this action, until the enclosing branch, block or definition
      // restores vars_.
      vars_.emplace_back(v.val);
    } else if (next.type == ItemType::Char && next.val == ",") {
      NextNonSpace();
      pipe->decl.push_back(std::make_unique<VariableNode>(v.pos, std::vector{std::string(v.val)}));
      vars_.emplace_back(v.val);
      // Only range takes two variables. For {{range $i, $e := .Items}} the first pass stores $i,
      // jumps back, and the second stores $e and finds the :=. A third variable, or a comma in
      // another control, gets the message about too many declarations.
      if (context == "range" && pipe->decl.size() < 2) {
        ItemType t = PeekNonSpace().type;
        if (t == ItemType::Variable || t == ItemType::RightDelim || t == ItemType::RightParen) {
          goto decls;
        }
        Errorf("range can only initialize variables");
      }
      Errorf(fmt::format("too many declarations in {}", context));
    } else if (afterVariable.type == ItemType::Space) {
      // No declaration after all: variable, space and the item behind it go back in the order they
      // were read, and Command starts with the variable.
      Backup3(std::move(v), std::move(afterVariable));
    } else {
      // No space was skipped, so the item after the variable is still in slot 0 and only the
      // variable needs to be stored.
      Backup2(std::move(v));
    }
  }
  for (;;) {
    Item& token = NextNonSpace();
    // The end is a right delimiter for an action and a right parenthesis for a nested pipeline.
    // Command leaves it unread for this test, but takes the pipe signs itself.
    if (token.type == end) {
      CheckPipeline(*pipe, context);
      return pipe;
    }
    switch (token.type) {
      case ItemType::Bool:
      case ItemType::CharConstant:
      case ItemType::Complex:
      case ItemType::Dot:
      case ItemType::Field:
      case ItemType::Identifier:
      case ItemType::Number:
      case ItemType::Nil:
      case ItemType::RawString:
      case ItemType::String:
      case ItemType::Variable:
      case ItemType::LeftParen:
        Backup();
        pipe->cmds.push_back(Command());
        break;
      default:
        Unexpected(token, context);
    }
  }
}

void Parser::CheckPipeline(const PipeNode& pipe, std::string_view context) {
  if (pipe.cmds.empty()) Errorf(fmt::format("missing value for {}", context));
  // From the second stage on a command receives the result of the one before, which a constant
  // cannot take: ".X | 3" fails at stage 2. The first stage may be a constant. Reading args[0]
  // relies on Command refusing empty commands.
  for (size_t i = 1; i < pipe.cmds.size(); i++) {
    switch (pipe.cmds[i]->args[0]->type) {
      case NodeType::Bool:
      case NodeType::Dot:
      case NodeType::Nil:
      case NodeType::Number:
      case NodeType::String:
        Errorf(fmt::format("non executable command in pipeline stage {}", i + 1));
      default:
        break;
    }
  }
}

// Command: operand (space operand)*, ended by a right delimiter, a right
// paren or a pipe.
std::unique_ptr<CommandNode> Parser::Command() {
  auto cmd = std::make_unique<CommandNode>(PeekNonSpace().pos);
  for (;;) {
    PeekNonSpace();
    NodePtr operand = Operand();
    // Null means that no operand starts here, as after the blank in "{{.X }}". The item that
    // follows then ends the command.
    if (operand) cmd->args.push_back(std::move(operand));
    // Operands must be separated by a space, so two strings written side by side are an error.
    Item& token = Next();
    if (token.type == ItemType::Space) continue;
    if (token.type == ItemType::RightDelim || token.type == ItemType::RightParen) {
      // The closing item is given back, since Pipeline has to see it to know that it is finished.
      Backup();
    } else if (token.type != ItemType::Pipe) {
      Unexpected(token, "operand");
    }
    break;
  }
  if (cmd->args.empty()) Errorf("empty command");
  return cmd;
}

void HashNames(const std::vector<std::string>& names, std::vector<uint64_t>& hash) {
  hash.clear();
  // Hashes stand at the same index as their names, and for a variable the first one is that of the
  // name with its $.
  for (const std::string& n : names) hash.push_back(ObjectType::HashName(n));
}

// The hashes of the names a node looks up, computed once here.
NodePtr WithHashes(NodePtr node) {
  // Call this only when the last name has been added, as Operand does. A name appended later would
  // have no hash.
  switch (node->type) {
    case NodeType::Field: {
      auto* f = static_cast<FieldNode*>(node.get());
      HashNames(f->ident, f->hash);
      break;
    }
    case NodeType::Variable: {
      auto* v = static_cast<VariableNode*>(node.get());
      HashNames(v->ident, v->hash);
      break;
    }
    case NodeType::Chain: {
      auto* c = static_cast<ChainNode*>(node.get());
      HashNames(c->field, c->hash);
      break;
    }
    default:
      break;
  }
  return node;
}

// Operand: term .Field*
NodePtr Parser::Operand() {
  NodePtr node = Term();
  if (!node) return nullptr;
  if (Peek().type == ItemType::Field) {
    // The further fields are collected first, with no node attached, because what becomes of them
    // depends on the kind of term in front.
    auto chain = std::make_unique<ChainNode>(Peek().pos, nullptr);
    while (Peek().type == ItemType::Field) chain->field.emplace_back(Next().val.substr(1));
    switch (node->type) {
      // .X.Y and $x.Y stay one node, placed where the chain begins (at
      // ".Y"), which is where error locations point.
      case NodeType::Field: {
        auto* f = static_cast<FieldNode*>(node.get());
        for (auto& id : chain->field) f->ident.push_back(std::move(id));
        f->pos = chain->pos;
        return WithHashes(std::move(node));
      }
      case NodeType::Variable: {
        auto* v = static_cast<VariableNode*>(node.get());
        for (auto& id : chain->field) v->ident.push_back(std::move(id));
        v->pos = chain->pos;
        return WithHashes(std::move(node));
      }
      case NodeType::Bool:
      case NodeType::String:
      case NodeType::Number:
      case NodeType::Nil:
      case NodeType::Dot:
        // Constants, nil and the dot have no field chain, so "nil.X" is refused while parsing.
        Errorf(fmt::format("unexpected . after term {}", Quote(node->String())));
      default:
        // The remaining terms, such as a parenthesized pipeline in (index .M 1).Name, are wrapped
        // in the chain node, which then takes the position of the term.
        chain->pos = node->pos;
        chain->node = std::move(node);
        return WithHashes(std::move(chain));
    }
  }
  return WithHashes(std::move(node));
}

// Term: literal | function | . | nil | $var | .Field | '(' pipeline ')'
NodePtr Parser::Term() {
  Item& token = NextNonSpace();
  switch (token.type) {
    case ItemType::Identifier:
      // An unknown function fails while parsing, so functions have to be in the map before the
      // text is parsed.
      if (!HasFunction(token.val)) {
        Errorf(fmt::format("function {} not defined", Quote(token.val)));
      }
      return std::make_unique<IdentifierNode>(token.pos, std::string(token.val));
    case ItemType::Dot:
      return std::make_unique<DotNode>(token.pos);
    case ItemType::Nil:
      return std::make_unique<NilNode>(token.pos);
    case ItemType::Variable:
      return UseVar(token.pos, token.val);
    case ItemType::Field:
      return std::make_unique<FieldNode>(token.pos, std::vector{std::string(token.val.substr(1))});
    case ItemType::Bool:
      return std::make_unique<BoolNode>(token.pos, token.val == "true");
    case ItemType::CharConstant:
    case ItemType::Complex:
    case ItemType::Number: {
      Item t = token;
      return Number(t);
    }
    case ItemType::LeftParen: {
      Enter();
      // The pipeline itself is the term. No node records the parentheses, and writing the tree
      // back adds them again.
      auto pipe = Pipeline("parenthesized pipeline", ItemType::RightParen);
      Leave();
      return pipe;
    }
    case ItemType::String:
    case ItemType::RawString: {
      std::string text;
      if (!Unquote(token.val, text)) Errorf("invalid syntax");
      return std::make_unique<StringNode>(token.pos, std::string(token.val), std::move(text));
    }
    default:
      // Not an error yet: the item goes back, and Command decides whether it may stand there.
      Backup();
      return nullptr;
  }
}

NodePtr Parser::UseVar(uint32_t pos, std::string_view name) {
  // Finding the name once is enough. The node keeps only the name, so it does not matter here
  // which of several declarations is meant.
  for (const std::string& v : vars_) {
    if (v == name) return std::make_unique<VariableNode>(pos, std::vector{std::string(name)});
  }
  Errorf(fmt::format("undefined variable {}", Quote(name)));
}

NodePtr Parser::Number(const Item& token) {
  auto n = std::make_unique<NumberNode>(token.pos, std::string(token.val));
  std::string_view text = token.val;
  if (token.type == ItemType::Complex) {
    if (!ParseGoComplex(text, n->complexValue)) {
      Errorf(fmt::format("illegal number syntax: {}", Quote(text)));
    }
    n->SimplifyComplex();
    return n;
  }
  // An imaginary constant; "0xi" and the like are not one.
  double imag = 0;
  // 2i gives the complex value 0+2i. 0i has no imaginary part left, so it also counts as the float
  // and int 0.
  if (!text.empty() && text.back() == 'i' && ParseGoFloat(text.substr(0, text.size() - 1), imag)) {
    n->complexValue = {0, imag};
    n->SimplifyComplex();
    return n;
  }
  if (token.type == ItemType::CharConstant) {
    std::string_view s = text.substr(1);
    char32_t r = 0;
    bool multibyte = false;
    if (!UnquoteChar(s, '\'', r, multibyte)) Errorf("invalid syntax");
    // Exactly the closing quote must remain after one character. 'ab' leaves b and the quote, and
    // is refused.
    if (s != "'") Errorf(fmt::format("malformed character constant: {}", text));
    // A character constant is also a number: 'a' serves as the int 97 or the float 97.
    n->isInt = n->isFloat = n->isChar = true;
    n->intValue = r;
    n->floatValue = r;
    return n;
  }
  bool overflow = false;
  int64_t i = 0;
  // The kinds are tried from narrow to wide: int64, uint64, then float. 42 is therefore both int
  // and float from the start, with the int value exact even where the double has to round.
  if (ParseGoInt(text, i, overflow)) {
    n->isInt = n->isFloat = true;
    n->intValue = i;
    n->floatValue = static_cast<double>(i);
    return n;
  }
  // Beyond int64 but within uint64: kept, failing only where an int is
  // needed.
  uint64_t u = 0;
  if (ParseGoUint(text, u)) {
    // isInt stays false, so 18446744073709551615 can be used as a float only.
    n->isFloat = true;
    n->floatValue = static_cast<double>(u);
    return n;
  }
  double f = 0;
  if (ParseGoFloat(text, f)) {
    // Decimal digits alone that fit neither integer type, such as 99999999999999999999, would pass
    // as a float and silently lose digits. Only a fraction or an exponent marks a number as meant
    // to be one.
    if (text.find_first_of(".eEpP") == std::string_view::npos) {
      Errorf(fmt::format("integer overflow: {}", Quote(text)));
    }
    n->isFloat = true;
    n->floatValue = f;
    // A whole float also serves as an int: 1e3 gives 1000 in both, while 1.5 stays a float. The
    // range is tested before the cast, which would be undefined outside it.
    if (std::isfinite(f) && f >= -9.2233720368547758e18 && f < 9.2233720368547758e18 &&
        static_cast<double>(static_cast<int64_t>(f)) == f) {
      n->isInt = true;
      n->intValue = static_cast<int64_t>(f);
    }
    return n;
  }
  // Reached by hexadecimal integers that are too large, such as 0x1ffffffffffffffff, since
  // ParseGoFloat refuses them for lack of an exponent.
  if (overflow) Errorf(fmt::format("integer overflow: {}", Quote(text)));
  Errorf(fmt::format("illegal number syntax: {}", Quote(text)));
}

}  // namespace

// On failure trees is left as it was, because the results are gathered apart and appended only
// after the whole text has parsed.
Error ParseText(std::string_view name, std::string_view text, const ParseOptions& options,
                std::vector<std::unique_ptr<Tree>>& trees) {
  // The parser works on this copy and not on the caller's text. The trees share it, so it lives as
  // long as the last of them.
  auto source = std::make_shared<const std::string>(text);
  std::map<std::string, std::unique_ptr<Tree>, std::less<>> treeSet;
  std::vector<std::string> order;
  try {
    Parser parser(name, *source, options, treeSet, order, source);
    parser.ParseTop(std::string(name));
  } catch (const ParseFailure& failure) {
    return Error(failure.message);
  }
  for (const std::string& n : order) trees.push_back(std::move(treeSet[n]));
  return Error();
}

}  // namespace kelvara::tmpl

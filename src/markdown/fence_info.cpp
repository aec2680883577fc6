/*
 * Splits a fence's info string into a language and a braced attribute list, and turns the list
 * into highlighting options. ParseFenceInfo cuts off the first word, then hands the text after the
 * brace to AttrReader, which moves forward through it and reports each complete pair to a
 * callback. Apply picks the option by name and kind of value and writes it to the result. Since
 * pairs are applied while reading, those before a malformed one keep their effect.
 */
#include "markdown/fence_info.h"

#include <charconv>
#include <optional>
#include <string>
#include <vector>

namespace kelvara::render {
namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// One attribute value: a number, true or false, a text (quoted or bare), or
// a list of such values.
struct Value {
  enum Kind { kNumber, kBool, kText, kList } kind = kText;
  long number = 0;
  bool flag = false;
  std::string text;
  std::vector<Value> list;
};

std::optional<long> ToNumber(std::string_view s) {
  long n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  // The whole string has to be a number: from_chars alone would read 4 from "4-6" and stop at the
  // dash. Overflow gives nullopt too.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return n;
}

// A recursive-descent reader over the text inside the braces.
class AttrReader {
 public:
  explicit AttrReader(std::string_view s) : s_(s) {}

  // Pairs: name ('=' value)?, separated by spaces or commas, up to '}'.
  template <class F>
  void Pairs(F&& onPair) {
    for (;;) {
      SkipSeparators();
      if (AtEnd() || Peek() == '}') return;
      std::string_view name = Word();
      // Word stops without advancing at a stray '=', quote or bracket, so going on from here would
      // loop forever.
      if (name.empty()) return;
      SkipSpaces();
      std::optional<Value> value;
      if (!AtEnd() && Peek() == '=') {
        ++pos_;
        SkipSpaces();
        value = ReadValue();
        if (!value) return;
      }
      onPair(name, value);
    }
  }

 private:
  bool AtEnd() const { return pos_ >= s_.size(); }
  char Peek() const { return s_[pos_]; }
  void SkipSpaces() {
    while (!AtEnd() && IsSpace(Peek())) ++pos_;
  }
  void SkipSeparators() {
    while (!AtEnd() && (IsSpace(Peek()) || Peek() == ',')) ++pos_;
  }
  // A bare word: anything up to a space, separator, bracket or brace.
  std::string_view Word() {
    size_t start = pos_;
    while (!AtEnd()) {
      char c = Peek();
      if (IsSpace(c) || c == ',' || c == '=' || c == '}' || c == ']' || c == '[' || c == '"') {
        break;
      }
      ++pos_;
    }
    return s_.substr(start, pos_ - start);
  }

  std::optional<Value> ReadValue() {
    if (AtEnd()) return std::nullopt;
    Value v;
    if (Peek() == '"') return Quoted();
    if (Peek() == '[') {
      ++pos_;
      v.kind = Value::kList;
      for (;;) {
        SkipSeparators();
        // A list that never closes yields no value at all, so the items already read are dropped
        // with it.
        if (AtEnd()) return std::nullopt;
        if (Peek() == ']') {
          ++pos_;
          return v;
        }
        std::optional<Value> item = ReadValue();
        if (!item) return std::nullopt;
        v.list.push_back(std::move(*item));
      }
    }
    std::string_view word = Word();
    if (word.empty()) return std::nullopt;
    if (word == "true" || word == "false") {
      v.kind = Value::kBool;
      v.flag = word == "true";
    } else if (std::optional<long> n = ToNumber(word)) {
      v.kind = Value::kNumber;
      v.number = *n;
    } else {
      v.text = std::string(word);
    }
    return v;
  }

  std::optional<Value> Quoted() {
    ++pos_;
    Value v;
    while (!AtEnd() && Peek() != '"') {
      // The backslash is skipped and the next character taken literally, so an escaped quote goes
      // into the text without ending it.
      if (Peek() == '\\' && pos_ + 1 < s_.size()) ++pos_;
      v.text.push_back(Peek());
      ++pos_;
    }
    if (AtEnd()) return std::nullopt;
    ++pos_;
    return v;
  }

  std::string_view s_;
  size_t pos_ = 0;
};

// "4" or "4-6" as an inclusive range.
std::optional<std::pair<int, int>> ToRange(std::string_view text) {
  // "7" has no dash and becomes 7 to 7; "4-6" becomes 4 to 6; "3-" fails on its empty right side.
  size_t dash = text.find('-');
  std::optional<long> from = ToNumber(text.substr(0, dash));
  if (!from) return std::nullopt;
  if (dash == std::string_view::npos) return std::pair<int, int>(*from, *from);
  std::optional<long> to = ToNumber(text.substr(dash + 1));
  if (!to) return std::nullopt;
  return std::pair<int, int>(*from, *to);
}

// Nested lists are flattened. A boolean, or a text that is no range, adds nothing and leaves the
// other items in place.
void AddLines(highlight::BlockAttrs& attrs, const Value& v) {
  if (v.kind == Value::kList) {
    for (const Value& item : v.list) AddLines(attrs, item);
  } else if (v.kind == Value::kNumber) {
    attrs.hlLines.emplace_back(v.number, v.number);
  } else if (v.kind == Value::kText) {
    if (auto range = ToRange(v.text)) attrs.hlLines.push_back(*range);
  }
}

void Apply(highlight::BlockAttrs& attrs, std::string_view name, const std::optional<Value>& v) {
  using highlight::LineNumbers;
  if (name == "nohl") {
    // A bare nohl or any value but the unquoted false sets the flag; a quoted "false" is text and
    // so sets it too.
    attrs.nohl = !(v && v->kind == Value::kBool && !v->flag);
  }
  if (!v) return;
  if (name == "hl_lines") {
    AddLines(attrs, *v);
  } else if (name == "linenos") {
    if (v->kind == Value::kBool) {
      attrs.lineNumbers = v->flag ? LineNumbers::kOn : LineNumbers::kOff;
    } else if (v->kind == Value::kNumber) {
      attrs.lineNumbers = v->number != 0 ? LineNumbers::kOn : LineNumbers::kOff;
    } else if (v->text == "table") {
      attrs.lineNumbers = LineNumbers::kTable;
    } else if (v->text == "inline") {
      attrs.lineNumbers = LineNumbers::kInline;
    } else {
      // Other texts such as yes turn line numbers on, and so does a list, whose own text is empty.
      attrs.lineNumbers = LineNumbers::kOn;
    }
  } else if (name == "linenostart" && v->kind == Value::kNumber) {
    attrs.lineNoStart = static_cast<int>(v->number);
  } else if (name == "hl_style" && v->kind == Value::kText) {
    attrs.hlStyle = v->text;
  }
}

}  // namespace

FenceInfo ParseFenceInfo(std::string_view info) {
  FenceInfo result;
  size_t end = 0;
  while (end < info.size() && !IsSpace(info[end])) ++end;
  // A view into `info`, not a copy, so the caller's text has to outlive the result's lang.
  result.lang = info.substr(0, end);
  std::string_view rest = info.substr(end);
  while (!rest.empty() && IsSpace(rest.front())) rest.remove_prefix(1);
  // In "{linenos=true}" the brace opens the first word, so the whole string is taken as the
  // language and no attributes are read.
  if (result.lang.empty() || rest.empty() || rest.front() != '{') return result;
  AttrReader reader(rest.substr(1));
  reader.Pairs(
      [&](std::string_view name, const std::optional<Value>& v) { Apply(result.attrs, name, v); });
  return result;
}

}  // namespace kelvara::render

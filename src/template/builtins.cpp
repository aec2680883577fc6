/*
 * Implements the functions a template can call by name without registering them, plus the
 * comparison and escaping helpers behind them. FindBuiltin searches a table built once, whose
 * entries pair a name with a signature and a body that takes already evaluated arguments. The
 * indexing, slicing and length bodies treat plain lists and maps like objects whose type supplies
 * list or map operations, going through IsList, IsMap, Length and ListAt. The ordering functions
 * are derived from Less and Equal, and the escaping ones first join their operands with EvalArgs.
 * The bodies report failures as errors inside the Result.
 */
#include "template/builtins.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/find_any.h"
#include "template/format.h"
#include "template/utf8.h"

namespace kelvara::tmpl {

namespace {

// Classes of values that compare by content. Invalid covers nil as well as lists, maps, times,
// objects and functions, so Equal has to tell those apart afterwards.
enum class Basic { Invalid, Bool, Int, Float, Complex, String };

Basic BasicKind(const Value& v) {
  switch (v.kind()) {
    case Kind::Bool:
      return Basic::Bool;
    case Kind::Int:
      return Basic::Int;
    case Kind::Float:
      return Basic::Float;
    case Kind::Complex:
      return Basic::Complex;
    case Kind::String:
      return Basic::String;
    default:
      return Basic::Invalid;
  }
}

// Nil and invalid values, which compare equal only to each other and to a
// null object.
bool IsUntypedNil(const Value& v) { return !v.IsValid() || v.kind() == Kind::Nil; }

// True for a null object too when its type has list operations, so callers test the object pointer
// before they reach Length or ListAt.
bool IsList(const Value& v) {
  return v.kind() == Kind::List || (v.TypeOfObject() && v.TypeOfObject()->list());
}

bool IsMap(const Value& v) {
  return v.kind() == Kind::Map || (v.TypeOfObject() && v.TypeOfObject()->map());
}

Error Errorf(std::string message) { return Error(std::move(message)); }

// The %v text of a value for messages.
std::string Text(const Value& v) { return ToString(v); }

// An integer index in [0, cap].
Result<int64_t> IndexArg(const Value& index, size_t cap) {
  // The upper bound is inclusive because Slice may end exactly at the length. Index has to reject
  // that one value itself: with 3 items, 3 passes here but is no element.
  if (IsUntypedNil(index)) return Errorf("cannot index slice/array with nil");
  if (index.kind() != Kind::Int) {
    return Errorf("cannot index slice/array with type " + index.TypeName());
  }
  int64_t x = index.AsInt();
  // The sign is tested first, since a negative number cast to unsigned would turn into a huge one.
  // After that the cast makes the comparison with a size_t well defined.
  if (x < 0 || static_cast<uint64_t>(x) > cap)
    return Errorf(fmt::format("index out of range: {}", x));
  return x;
}

// Requires a string, a list, a map or a non-null object with list or map operations; for other
// values the type pointer below would be null. Strings count bytes, not characters.
size_t Length(const Value& v) {
  switch (v.kind()) {
    case Kind::String:
      return v.AsString().size();
    case Kind::List:
      return v.AsList().size();
    case Kind::Map:
      return v.AsMap().size();
    default:
      break;
  }
  const ObjectType* t = v.TypeOfObject();
  if (t->list()) return t->list()->len(v.object());
  return t->map()->len(v.object());
}

// Does no bounds check of its own: the caller has shown that i is below Length(v).
Result<Value> ListAt(const Value& v, size_t i) {
  if (v.kind() == Kind::List) return v.AsList()[i];
  return v.TypeOfObject()->list()->at(v.object(), i);
}

// Applies the indexes from left to right, each to the result of the one before, so index x 1 "a"
// reads element 1 of x and then key "a" of that. With no index at all, the item comes back
// unchanged.
Result<Value> Index(Args args, Context&) {
  Value item = args[0];
  if (IsUntypedNil(item)) return Errorf("index of untyped nil");
  for (size_t k = 1; k < args.size(); k++) {
    const Value& index = args[k];
    // Tested on every round, because an earlier index may itself have produced a null object.
    if (item.kind() == Kind::Object && item.object() == nullptr)
      return Errorf("index of nil pointer");
    if (item.kind() == Kind::String || IsList(item)) {
      size_t n = Length(item);
      auto x = IndexArg(index, n);
      if (!x) return x.error();
      if (static_cast<size_t>(*x) == n) return Errorf(fmt::format("index out of range: {}", *x));
      if (item.kind() == Kind::String) {
        // A string yields the byte as an integer, not a one-character string: index "abc" 1 gives
        // 98. The cast through unsigned char keeps bytes from 0x80 up from turning negative.
        item = Value(static_cast<int64_t>(static_cast<unsigned char>(item.AsString()[*x])));
      } else {
        auto e = ListAt(item, static_cast<size_t>(*x));
        if (!e) return e.error();
        item = *e;
      }
    } else if (IsMap(item)) {
      if (IsUntypedNil(index)) return Errorf("value is nil; should be of type string");
      if (index.kind() != Kind::String) {
        return Errorf("value has type " + index.TypeName() + "; should be string");
      }
      if (item.kind() == Kind::Map) {
        auto it = item.AsMap().find(index.AsString());
        // A missing key is not an error. A plain map gives nil, while a map object gives the zero
        // value its operations name.
        item = it == item.AsMap().end() ? Value::Nil() : it->second;
      } else {
        const MapOps* ops = item.TypeOfObject()->map();
        auto found = ops->get(item.object(), index.AsString());
        item = found ? *found : ops->zero;
      }
    } else {
      return Errorf("can't index item of type " + item.TypeName());
    }
  }
  return item;
}

// Takes up to three indexes. One gives the start, two give start and end, and a third is only
// checked against the end without changing the result. For "hello", slice with 1 yields "ello" and
// with 1 3 yields "el".
Result<Value> Slice(Args args, Context&) {
  const Value& item = args[0];
  if (IsUntypedNil(item)) return Errorf("slice of untyped nil");
  size_t nidx = args.size() - 1;
  if (nidx > 3) return Errorf(fmt::format("too many slice indexes: {}", nidx));
  if (item.kind() == Kind::String) {
    if (nidx == 3) return Errorf("cannot 3-index slice a string");
  } else if (!IsList(item)) {
    return Errorf("can't slice item of type " + item.TypeName());
  }
  // IsList lets a null list object through, so it is refused here, before Length would hand the
  // null pointer to the type's operations.
  if (item.kind() == Kind::Object && item.object() == nullptr) {
    return Errorf("can't slice item of type " + item.TypeName());
  }
  size_t len = Length(item);
  // Defaults for omitted indexes: start at 0 and end at the length. The third slot is read only
  // when three indexes were given.
  int64_t idx[3] = {0, static_cast<int64_t>(len), 0};
  for (size_t i = 0; i < nidx; i++) {
    auto x = IndexArg(args[i + 1], len);
    if (!x) return x.error();
    idx[i] = *x;
  }
  // IndexArg has bounded both values by the length, but not their order. Without this test, to -
  // from below would wrap around.
  if (idx[0] > idx[1]) return Errorf(fmt::format("invalid slice index: {} > {}", idx[0], idx[1]));
  if (nidx == 3 && idx[1] > idx[2]) {
    return Errorf(fmt::format("invalid slice index: {} > {}", idx[1], idx[2]));
  }
  auto from = static_cast<size_t>(idx[0]);
  auto to = static_cast<size_t>(idx[1]);
  if (item.kind() == Kind::String) return item.Substr(from, to - from);
  if (item.kind() == Kind::List) {
    const ValueList& l = item.AsList();
    return Value::List(ValueList(l.begin() + static_cast<ptrdiff_t>(from),
                                 l.begin() + static_cast<ptrdiff_t>(to)));
  }
  const ListOps* ops = item.TypeOfObject()->list();
  // A type may supply its own slice operation. Otherwise the elements are fetched one by one into
  // a plain list, so the result no longer has the object's type.
  if (ops->slice) return ops->slice(item, from, to);
  ValueList out;
  out.reserve(to - from);
  for (size_t i = from; i < to; i++) out.push_back(ops->at(item.object(), i));
  return Value::List(std::move(out));
}

Result<Value> Len(Args args, Context&) {
  const Value& v = args[0];
  // Must come before the type tests, as a null object with list or map operations would pass them
  // and reach Length.
  if (v.kind() == Kind::Object && v.object() == nullptr) return Errorf("len of nil pointer");
  if (v.kind() == Kind::String || IsList(v) || IsMap(v)) {
    return Value(static_cast<int64_t>(Length(v)));
  }
  if (IsUntypedNil(v)) return Errorf("len of untyped nil");
  return Errorf("len of type " + v.TypeName());
}

// The text html, js and urlquery work on: a lone text as it is, otherwise
// the operands printed as print does, except that a missing or nil operand
// reads "<no value>" (a null object stays "<nil>").
std::string EvalArgs(Args args) {
  if (args.size() == 1 && args[0].kind() == Kind::String) return std::string(args[0].AsString());
  std::string s;
  // The operands are copied only when one of them needs its text replaced; otherwise they are
  // printed straight from args.
  if (std::none_of(args.begin(), args.end(), IsUntypedNil)) {
    AppendSprint(s, args);
    return s;
  }
  ValueList shown(args.begin(), args.end());
  for (Value& v : shown) {
    if (IsUntypedNil(v)) v = Value("<no value>");
  }
  AppendSprint(s, shown);
  return s;
}

// True as soon as the first argument equals one of the others, so eq 1 2 1 is true. An error stops
// the search, but a match found earlier hides a type mismatch further on.
Result<Value> Eq(Args args, Context&) {
  if (args.size() < 2) return Errorf("missing argument for comparison");
  for (size_t i = 1; i < args.size(); i++) {
    auto r = Equal(args[0], args[i]);
    if (!r) return r.error();
    if (*r) return Value(true);
  }
  return Value(false);
}

std::string NonComparable(const Value& v) {
  return "non-comparable type " + Text(v) + ": " + v.TypeName();
}

// ---- the table ----

using Table = std::vector<std::pair<std::string_view, BuiltinFunction>>;

BuiltinFunction Make(Builtin kind, std::string name, Signature sig, FunctionBody body) {
  return BuiltinFunction{kind, Function{std::move(name), std::move(sig), std::move(body)}};
}

// The lambdas here produce function bodies from a small parameter. Argument counts are declared in
// the signatures and not tested again in the bodies, so a signature and its body have to change
// together.
Table BuildTable() {
  using P = ParamKind;
  // Returns the deciding operand itself, not a boolean: the first one whose truth equals wantOr,
  // or else the last. These bodies see operands that are already evaluated; the executor handles
  // direct calls of and and or itself so that it can stop early. args.back() needs one argument,
  // which the signature guarantees.
  auto truthOp = [](bool wantOr) {
    return [wantOr](Args args, Context&) -> Result<Value> {
      for (const Value& v : args) {
        if (v.Truth() == wantOr) return v;
      }
      return args.back();
    };
  };
  // Builds five comparisons from Equal and Less. The op codes are those passed in the add calls
  // below: 0 ne, 1 lt, 2 le, 3 gt, and 4 ge as the default.
  auto compare = [](int op) {
    return [op](Args args, Context&) -> Result<Value> {
      Result<bool> r = false;
      switch (op) {
        case 0: {  // ne
          auto e = Equal(args[0], args[1]);
          if (!e) return e.error();
          return Value(!*e);
        }
        case 1:  // lt
          r = Less(args[0], args[1]);
          break;
        case 2: {  // le
          r = Less(args[0], args[1]);
          // Equality is tried only when Less succeeded with false, so an error from Less is kept
          // for the return below.
          if (r && !*r) r = Equal(args[0], args[1]);
          break;
        }
        case 3: {  // gt
          // Computes le and negates it. For 5 and 3, Less is false and Equal is false, so the
          // negation gives true.
          r = Less(args[0], args[1]);
          if (r && !*r) r = Equal(args[0], args[1]);
          if (r) r = !*r;
          break;
        }
        default: {  // ge
          r = Less(args[0], args[1]);
          if (r) r = !*r;
          break;
        }
      }
      if (!r) return r.error();
      return Value(*r);
    };
  };
  // Adapts an appending escaper to a function body. The operands are joined first and escaped as
  // one text.
  auto escaper = [](void (*escape)(std::string&, std::string_view)) {
    return [escape](Args args, Context&) -> Result<Value> {
      std::string out;
      escape(out, EvalArgs(args));
      return Value(std::move(out));
    };
  };
  Table t;
  auto add = [&t](std::string_view name, Builtin kind, Signature sig, FunctionBody body) {
    t.emplace_back(name, Make(kind, std::string(name), std::move(sig), std::move(body)));
  };
  // Variadic signatures let the last parameter repeat zero or more times, so {Any, Any} demands
  // one argument while {Any} demands none.
  add("and", Builtin::And, Signature::Variadic({P::Any, P::Any}), truthOp(false));
  add("or", Builtin::Or, Signature::Variadic({P::Any, P::Any}), truthOp(true));
  add("not", Builtin::Other, {P::Any},
      [](Args a, Context&) -> Result<Value> { return Value(!a[0].Truth()); });
  add("len", Builtin::Other, {P::Any}, Len);
  add("index", Builtin::Other, Signature::Variadic({P::Any, P::Any}), Index);
  add("slice", Builtin::Other, Signature::Variadic({P::Any, P::Any}), Slice);
  add("print", Builtin::Other, Signature::Variadic({P::Any}),
      [](Args a, Context&) -> Result<Value> {
        std::string s;
        AppendSprint(s, a);
        return Value(std::move(s));
      });
  add("println", Builtin::Other, Signature::Variadic({P::Any}),
      [](Args a, Context&) -> Result<Value> {
        std::string s;
        AppendSprintln(s, a);
        return Value(std::move(s));
      });
  add("printf", Builtin::Other, Signature::Variadic({P::String, P::Any}),
      [](Args a, Context&) -> Result<Value> {
        std::string s;
        AppendSprintf(s, a[0].AsString(), a.subspan(1));
        return Value(std::move(s));
      });
  add("html", Builtin::Other, Signature::Variadic({P::Any}), escaper(AppendHtmlEscaped));
  add("js", Builtin::Other, Signature::Variadic({P::Any}), escaper(AppendJsEscaped));
  add("urlquery", Builtin::Other, Signature::Variadic({P::Any}), escaper(AppendQueryEscaped));
  add("eq", Builtin::Other, Signature::Variadic({P::Any, P::Any}), Eq);
  add("ne", Builtin::Other, {P::Any, P::Any}, compare(0));
  add("lt", Builtin::Other, {P::Any, P::Any}, compare(1));
  add("le", Builtin::Other, {P::Any, P::Any}, compare(2));
  add("gt", Builtin::Other, {P::Any, P::Any}, compare(3));
  add("ge", Builtin::Other, {P::Any, P::Any}, compare(4));
  // Goes through the context, which checks the arguments against the called function's own
  // signature. Direct calls in a template get a different body from the executor, one that can
  // name the callee in messages.
  add("call", Builtin::Call, Signature::Variadic({P::Any, P::Any}),
      [](Args a, Context& ctx) -> Result<Value> { return ctx.Call(a[0], a.subspan(1)); });
  return t;
}

}  // namespace

const BuiltinFunction* FindBuiltin(std::string_view name) {
  // Built on first use; the language makes that initialization happen once even with several
  // threads. The table is not changed afterwards, so the returned pointers stay valid while the
  // program runs.
  static const Table table = BuildTable();
  for (const auto& [n, fn] : table) {
    if (n == name) return &fn;
  }
  return nullptr;
}

Result<bool> Equal(const Value& a, const Value& b) {
  Basic k1 = BasicKind(a);
  Basic k2 = BasicKind(b);
  // Operands of different classes are an error unless one is nil, which is simply unequal. So 1
  // against 1.0 fails, while 1 against nil is false.
  if (k1 != k2) {
    if (!IsUntypedNil(a) && !IsUntypedNil(b)) return Errorf("incompatible types for comparison");
    return false;
  }
  switch (k1) {
    case Basic::Bool:
      return a.AsBool() == b.AsBool();
    case Basic::Int:
      return a.AsInt() == b.AsInt();
    case Basic::Float:
      return a.AsFloat() == b.AsFloat();
    case Basic::Complex:
      return a.AsComplex() == b.AsComplex();
    case Basic::String:
      return a.AsString() == b.AsString();
    case Basic::Invalid:
      break;
  }
  // From here on neither operand has a basic kind. A null object counts as nil, so it equals an
  // untyped nil.
  bool nil1 = IsUntypedNil(a) || a.IsNil();
  bool nil2 = IsUntypedNil(b) || b.IsNil();
  if (IsUntypedNil(a) || IsUntypedNil(b)) return nil1 == nil2;
  if (a.kind() != b.kind() || a.TypeOfObject() != b.TypeOfObject()) {
    return Errorf("incompatible types for comparison");
  }
  // Placed before the kind switch so that two null list objects compare equal, although non-null
  // ones are refused as non-comparable.
  if (nil1 || nil2) return nil1 == nil2;
  switch (a.kind()) {
    case Kind::Time: {
      const Time& x = a.AsTime();
      const Time& y = b.AsTime();
      // The same instant is not enough: two times also need the same offset and zone to be equal.
      return x.Equal(y) && x.Offset() == y.Offset() && x.Zone() == y.Zone();
    }
    case Kind::Object:
      if (IsList(a) || IsMap(a)) return Errorf(NonComparable(b));
      // Objects compare by address, not by content.
      return a.object() == b.object();
    case Kind::Func:
      return Errorf(NonComparable(b));
    default:  // lists and maps
      return Errorf(NonComparable(b));
  }
}

// Orders integers, floats and strings, both operands being of the same class. Strings compare byte
// by byte, so "10" is less than "9". Booleans and complex numbers can be tested for equality but
// have no order, and end in the default error.
Result<bool> Less(const Value& a, const Value& b) {
  Basic k1 = BasicKind(a);
  if (k1 == Basic::Invalid) return Errorf("invalid type for comparison");
  Basic k2 = BasicKind(b);
  if (k2 == Basic::Invalid) return Errorf("invalid type for comparison");
  if (k1 != k2) return Errorf("incompatible types for comparison");
  switch (k1) {
    case Basic::Int:
      return a.AsInt() < b.AsInt();
    case Basic::Float:
      return a.AsFloat() < b.AsFloat();
    case Basic::String:
      return a.AsString() < b.AsString();
    default:
      return Errorf("invalid type for comparison");
  }
}

void AppendHtmlEscaped(std::string& out, std::string_view s) {
  size_t run = 0;
  // Copies stretches without special characters in one go. For "a<b" the search stops at 1, "a" is
  // appended, then the entity, and run moves to 2; the next search reaches the end and the final
  // append adds "b".
  for (size_t i = 0; (i = FindAny<'"', '\'', '&', '<', '>', '\0'>(s, i)) < s.size(); run = ++i) {
    out.append(s.data() + run, i - run);
    switch (s[i]) {
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:  // NUL
        out += "\xEF\xBF\xBD";
        break;
    }
  }
  out.append(s.data() + run, s.size() - run);
}

void AppendJsEscaped(std::string& out, std::string_view s) {
  static const char* kHex = "0123456789ABCDEF";
  for (size_t i = 0; i < s.size(); i++) {
    auto c = static_cast<unsigned char>(s[i]);
    // A multi-byte character is decoded whole: printable ones are copied unchanged, the others
    // written as a numeric escape.
    if (c >= 0x80) {
      size_t size = 0;
      char32_t r = utf8::Decode(s.substr(i), size);
      if (utf8::IsPrint(r)) {
        out.append(s.substr(i, size));
      } else {
        out += fmt::format("\\u{:04X}", static_cast<uint32_t>(r));
      }
      // The loop adds one more, so i ends up just past the decoded character.
      i += size - 1;
      continue;
    }
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\'':
        out += "\\'";
        break;
      case '"':
        out += "\\\"";
        break;
      // The angle brackets, ampersand and equals sign are written as numeric escapes, so they do
      // not appear literally in the result if it is placed inside HTML.
      case '<':
        out += "\\u003C";
        break;
      case '>':
        out += "\\u003E";
        break;
      case '&':
        out += "\\u0026";
        break;
      case '=':
        out += "\\u003D";
        break;
      default:
        if (c < ' ') {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
}

// Works on bytes, so a two-byte character becomes two escapes: é, C3 A9 in UTF-8, gives %C3%A9. A
// space becomes a plus sign, and a real plus sign becomes %2B, which keeps the two apart.
void AppendQueryEscaped(std::string& out, std::string_view s) {
  static const char* kHex = "0123456789ABCDEF";
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
}

}  // namespace kelvara::tmpl

/*
 * Supplies the functions templates can call by name, as one table pairing each name with its
 * parameter kinds and a small adapter. An adapter unpacks the template values, calls a plain C++
 * function and wraps the result or error as a template result. Text functions work from their
 * arguments alone, while `changed` remembers values in a process-wide map, `exec` and `exectext`
 * run programs, and `version` processes another page. Those last ones are therefore absent from
 * the pure functions in order.cpp, and pages that use them are kept in site order.
 */
#include "functions/template_funcs.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <map>

#include "base/subprocess.h"
#include "base/utils.h"
#include "functions/bindings.h"
#include "functions/text_funcs.h"
#include "markdown/markdown.h"
#include "site/page.h"
#include "site/paginators.h"
#include "site/queries.h"
#include "site/site.h"

namespace kelvara {

namespace {

using tmpl::Args;
using tmpl::Context;
using tmpl::Kind;
using tmpl::ParamKind;
using tmpl::Signature;
using tmpl::Value;

constexpr ParamKind kAny = ParamKind::Any;
constexpr ParamKind kInt = ParamKind::Int;
constexpr ParamKind kText = ParamKind::String;

// The value last passed to `changed` under each key, for the life of the
// process: it carries over from page to page and from rebuild to rebuild.
std::map<std::string, Value, std::less<>>& ChangedValues() {
  // std::less<> lets a string_view be looked up without building a string. The map has no lock of
  // its own; it relies on pages that call `changed` being run in order.
  static auto* values = new std::map<std::string, Value, std::less<>>();
  return *values;
}

// Treats an absent value and an explicit nil alike.
bool IsNothing(const Value& v) { return v.kind() == Kind::Invalid || v.kind() == Kind::Nil; }

// Turns a plain result into a template result, moving the value out on success and passing the
// error on.
template <class T>
Result<Value> Wrap(Result<T> result) {
  if (!result) return result.error();
  return Value(std::move(*result));
}

std::vector<std::string> Texts(Args args) {
  std::vector<std::string> out;
  out.reserve(args.size());
  for (const Value& v : args) out.emplace_back(v.AsString());
  return out;
}

Result<std::string> WorkingDir() {
  char buf[PATH_MAX];
  if (getcwd(buf, sizeof buf) == nullptr) {
    // errno is read straight after the failed call, before another call can change it. The first
    // letter is lowered to fit behind the prefix, as in "getwd: no such file or directory".
    std::string reason = std::strerror(errno);
    if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(reason[0]));
    return Error("getwd: " + reason);
  }
  return std::string(buf);
}

// The program a command names: on the search path (or as a path), else in
// the current directory.
Result<std::string> FindCommand(const std::string& command) {
  // The search path comes first, so a program installed there wins over one of the same name in
  // the current directory. The directory is asked for just when the first search fails.
  if (auto found = FindProgram(command)) return *found;
  auto cwd = WorkingDir();
  if (!cwd) return cwd.error();
  if (auto found = FindProgram(JoinPath(*cwd, command))) return *found;
  return Error(fmt::format("command '{}' not found", command));
}

// Fails in three separate ways: the program is not found, it cannot be run, or it runs without
// success. In the last case its output is dropped and the failure text becomes the error.
Result<std::string> RunCommand(const std::string& command, const std::vector<std::string>& args,
                               std::string_view input) {
  auto path = FindCommand(command);
  if (!path) return path.error();
  auto run = RunProgram(*path, args, "", input, /*combineOutput=*/true);
  if (!run) return run.error();
  if (!run->Success()) return Error(run->Failure());
  return std::move(run->out);
}

Value TextList(std::vector<std::string> texts) {
  tmpl::ValueList items;
  items.reserve(texts.size());
  for (auto& t : texts) items.emplace_back(std::move(t));
  return Value::List(std::move(items));
}

// One row of the table: the name used in templates, the parameter kinds, and the adapter that
// relies on those kinds when it reads its arguments.
struct Entry {
  const char* name;
  Signature sig;
  tmpl::FunctionBody body;
};

// Every function, in one table. Arguments come in template order; a piped
// value is the last one.
tmpl::FuncMap BuildTable() {
  const Entry entries[] = {
      {"changed",
       {kText, kAny},
       [](Args a, Context&) { return Wrap(HasChanged(a[0].AsString(), a[1])); }},
      {"cut",
       {kText, kText, kText},
       [](Args a, Context&) {
         return Wrap(Cut(a[0].AsString(), a[1].AsString(), a[2].AsString()));
       }},
      {"hash",
       {kText},
       [](Args a, Context&) -> Result<Value> { return Value(Hash(a[0].AsString())); }},
      {"version",
       {tmpl::Param(PageType()), kText},
       [](Args a, Context&) { return Wrap(Versionize(PageOf(a[0]), a[1].AsString())); }},
      {"truncate",
       {kInt, kText},
       [](Args a, Context&) { return Wrap(Truncate(a[0].AsInt(), a[1].AsString())); }},
      {"strip_html",
       {kText},
       [](Args a, Context&) -> Result<Value> { return Value(StripHTML(a[0].AsString())); }},
      {"strip_newlines",
       {kText},
       [](Args a, Context&) -> Result<Value> { return Value(StripNewlines(a[0].AsString())); }},
      {"trim",
       {kText},
       [](Args a, Context&) -> Result<Value> { return Value(TrimUnicodeSpace(a[0].AsString())); }},
      {"replace",
       {kText, kText, kText},
       [](Args a, Context&) -> Result<Value> {
         return Value(Replace(a[0].AsString(), a[1].AsString(), a[2].AsString()));
       }},
      {"replacen",
       {kText, kText, kInt, kText},
       [](Args a, Context&) -> Result<Value> {
         return Value(ReplaceN(a[0].AsString(), a[1].AsString(), a[2].AsInt(), a[3].AsString()));
       }},
      {"replacere",
       {kText, kText, kText},
       [](Args a, Context&) {
         return Wrap(ReplaceRe(a[0].AsString(), a[1].AsString(), a[2].AsString()));
       }},
      {"split",
       {kText, kText},
       [](Args a, Context&) -> Result<Value> {
         return TextList(SplitAll(a[0].AsString(), a[1].AsString()));
       }},
      {"contains",
       {kText, kText},
       [](Args a, Context&) -> Result<Value> {
         // The text searched is the second argument, so that it can be piped in: "b" and then
         // "abc" finds position 1 and gives true. `starts` and `ends` use the same order.
         return Value(a[1].AsString().find(a[0].AsString()) != std::string_view::npos);
       }},
      {"starts",
       {kText, kText},
       [](Args a, Context&) -> Result<Value> {
         return Value(a[1].AsString().starts_with(a[0].AsString()));
       }},
      {"ends",
       {kText, kText},
       [](Args a, Context&) -> Result<Value> {
         return Value(a[1].AsString().ends_with(a[0].AsString()));
       }},
      {"matches",
       {kText, kText},
       [](Args a, Context&) { return Wrap(Matches(a[0].AsString(), a[1].AsString())); }},
      {"refind",
       {kText, kText},
       [](Args a, Context&) { return Wrap(ReFind(a[0].AsString(), a[1].AsString())); }},
      {"markdown", Signature::Variadic({kText}),
       [](Args a, Context&) -> Result<Value> {
         // The signature allows a call with no arguments, and both back() and size() - 1 below
         // need at least one.
         if (a.empty()) return Error("no text given");
         // The last argument is the text and those before it are options, so three arguments give
         // two options and one text.
         return Value(Markdown(a.back().AsString(), Texts(a.first(a.size() - 1))));
       }},
      {"exec", Signature::Variadic({kText, kText}),
       [](Args a, Context&) {
         // The first argument is the command, and what follows, possibly nothing, becomes its
         // arguments.
         return Wrap(Exec(std::string(a[0].AsString()), Texts(a.subspan(1))));
       }},
      {"exectext", Signature::Variadic({kText, kText}),
       [](Args a, Context&) -> Result<Value> {
         // Needs a command and an input text. With exactly two arguments the middle span is empty
         // and the program gets no arguments; with four, the second and third are passed to it and
         // the fourth is its input.
         if (a.size() < 2) return Error("no text given for the program's input");
         return Wrap(ExecText(std::string(a[0].AsString()), Texts(a.subspan(1, a.size() - 2)),
                              a.back().AsString()));
       }},
      {"excerpt",
       {kText, kInt},
       [](Args a, Context&) -> Result<Value> {
         return Value(Excerpt(a[0].AsString(), a[1].AsInt()));
       }},
      {"even", {kInt}, [](Args a, Context&) -> Result<Value> { return Value(Even(a[0].AsInt())); }},
      {"odd", {kInt}, [](Args a, Context&) -> Result<Value> { return Value(Odd(a[0].AsInt())); }},
      {"count",
       {kText},
       [](Args a, Context&) -> Result<Value> { return Value(Count(a[0].AsString())); }},
      {"reading_time",
       {kText},
       [](Args a, Context&) -> Result<Value> { return Value(ReadingTime(a[0].AsString())); }},
      {"some", Signature::Variadic({kAny}),
       [](Args a, Context&) -> Result<Value> { return Value(Some(a)); }},
      {"dir",
       {kText},
       [](Args a, Context&) -> Result<Value> { return Value(DirName(a[0].AsString())); }},
      {"base",
       {kText},
       [](Args a, Context&) -> Result<Value> { return Value(BaseName(a[0].AsString())); }},
      // A listing page's share of the paginate command's pages.
      {"paginator",
       {tmpl::Param(PageType())},
       [](Args a, Context&) -> Result<Value> {
         // A page without a current paginator gives nil, which a template can test for.
         return PaginatorValue(CurrentPaginator(PageOf(a[0])));
       }},
  };
  tmpl::FuncMap table;
  for (const Entry& e : entries) table.Add(e.name, e.sig, e.body);
  return table;
}

}  // namespace

// Built on first use and then shared, so template sets hold the same table instead of each
// building one.
const std::shared_ptr<const tmpl::FuncMap>& TemplateFunctions() {
  static const auto* table =
      new std::shared_ptr<const tmpl::FuncMap>(std::make_shared<tmpl::FuncMap>(BuildTable()));
  return *table;
}

// Equality as `changed` needs it: strict about types, and an error rather than a guess for values
// that cannot be compared.
Result<bool> SameValue(const Value& a, const Value& b) {
  // Nothing equals just nothing. This comes before the kind test, so an absent value and nil are
  // the same although their kinds differ.
  if (IsNothing(a) || IsNothing(b)) return IsNothing(a) && IsNothing(b);
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Kind::Bool:
      return a.AsBool() == b.AsBool();
    case Kind::Int:
      // The integer type counts as well as the number, so 1 in two different integer types is not
      // the same value.
      return a.TypeOfInt() == b.TypeOfInt() && a.AsInt() == b.AsInt();
    case Kind::Float:
      // Follows floating-point rules, so NaN differs even from itself and `changed` reports it
      // each time.
      return a.AsFloat() == b.AsFloat();
    case Kind::String:
      return a.AsString() == b.AsString();
    case Kind::Time:
      // The same instant is not enough: 12:00 at UTC and 14:00 at +02:00 are equal as instants but
      // print differently, so offset and zone name must match too.
      return a.AsTime().Equal(b.AsTime()) && a.AsTime().Offset() == b.AsTime().Offset() &&
             a.AsTime().Zone() == b.AsTime().Zone();
    case Kind::Object: {
      const tmpl::ObjectType* type = a.TypeOfObject();
      if (type != b.TypeOfObject()) return false;
      // Lists and maps bound as objects have no equality, as slices and maps.
      if (type->list() != nullptr || type->map() != nullptr) break;
      // Objects are compared by address: two pages with equal contents are still different.
      return a.object() == b.object();
    }
    default:
      break;
  }
  // Reached when both values have the same kind but no equality, such as two lists. A list
  // compared with nothing has already returned false above.
  return Error("runtime error: comparing uncomparable type " + a.TypeName());
}

// Reports whether the value differs from the last one under this key, and remembers it if so.
// Passing "a", "a", "b" under one key gives true, false, true.
Result<bool> HasChanged(std::string_view key, const Value& value) {
  auto& values = ChangedValues();
  auto it = values.find(key);
  static const Value kNothing;
  // A key not seen before is compared as nothing, so a first value of nil reports no change. If
  // the comparison fails, the remembered value stays as it was.
  auto same = SameValue(it == values.end() ? kNothing : it->second, value);
  if (!same) return same.error();
  if (*same) return false;
  if (it == values.end()) {
    // The value may be a view of page data or of a buffer, while the map outlives the page and the
    // execution, so an owned form is stored.
    values.emplace(std::string(key), value.Owned());
  } else {
    it->second = value.Owned();
  }
  return true;
}

// Returns the first value whose text is not empty, or an empty string if there is none. The test
// is on the printed text, not on truth, so a value that counts as false is still chosen when it
// prints something.
std::string Some(Args values) {
  for (const Value& v : values) {
    if (IsNothing(v)) continue;
    if (v.kind() == Kind::String) {
      if (!v.AsString().empty()) return std::string(v.AsString());
      continue;
    }
    std::string text = tmpl::ToString(v);
    if (!text.empty()) return text;
  }
  return std::string();
}

Result<std::string> Versionize(Page* page, std::string_view path) {
  if (page == nullptr) return Error("no page given");
  // A page without a site takes the same path as a target that is not found.
  Page* target = page->site == nullptr ? nullptr : ByPath(*page->site->Pages, path);
  if (target == nullptr) {
    Error err(fmt::format("trying to versionize page which does not exist: {}, current: {}", path,
                          page->Path));
    // The error is handed to errhandle as well as returned, so it is reported here and also fails
    // the call.
    errhandle(err);
    return err;
  }
  // The target has to be processed first, because the hash is taken of its content and should
  // reflect the processed text.
  if (Error err = target->Process()) return err;
  // The link is relative to the calling page and ends in a hash of the target's content, so it
  // changes when the content does, and browsers then fetch the file again instead of using a
  // cached copy.
  return UrlTo(page, target) + "?v=" + Hash(target->Content());
}

// Runs the command with empty input; otherwise it takes the same path as ExecText.
Result<std::string> Exec(const std::string& command, const std::vector<std::string>& args) {
  return RunCommand(command, args, {});
}

Result<std::string> ExecText(const std::string& command, const std::vector<std::string>& args,
                             std::string_view input) {
  return RunCommand(command, args, input);
}

}  // namespace kelvara

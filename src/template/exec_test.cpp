// Table tests of the template language: each case parses one text as the
// template "t", runs it on the fixture data and compares the output or the
// error text word for word.
#include "template/exec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include "template/parse.h"
#include "template/reach.h"
#include "template/set.h"
#include "template/testdata.h"

namespace kelvara::tmpl {
namespace {

// One row of a table. A row that expects output gives three values and leaves `fails` at false,
// while a row that expects an error puts the full message in `want` and adds true. The flag is
// checked apart from the text, so an error whose words happen to equal the wanted output still
// fails the row.
struct Case {
  const char* name;
  // Passed on as a C string, so a zero byte would cut the template short. Other raw bytes survive,
  // which the row with \xFF and \xFE around an action relies on.
  const char* text;
  const char* want;  // output, or the error when `fails`
  bool fails = false;
};

// Parses and executes in one go and folds both kinds of failure into `failed` plus the returned
// message. The wording still tells them apart: a parse error reads "template: t:1: ...", an
// execution error adds a column and "executing". `failed` is written on each path, so the caller's
// earlier value does not matter.
std::string RunText(const char* text, const Value& data, bool& failed) {
  // A new set for each text keeps definitions from leaking between rows. Several rows define a
  // template "T", and with a shared set the later ones would run into the "multiple definition"
  // error that the parse tests expect.
  Set set("t");
  failed = false;
  // An Error converts to true when there is one, so this branch is the failure path. Returning
  // here means a text that does not parse is not executed at all.
  if (Error err = set.Parse("t", text)) {
    failed = true;
    return err.message();
  }
  std::string out;
  // Text printed before an execution error stays in `out` and is dropped here; for a failing row
  // only the message is compared.
  if (Error err = set.Execute("t", data, out)) {
    failed = true;
    return err.message();
  }
  return out;
}

// Runs the rows one after another on the same fixture. The checks are EXPECT and not ASSERT, so a
// wrong row is reported and the rows after it still run; both messages carry the row's name and
// text because the line of the check is the same for each row.
void RunTable(const std::vector<Case>& cases) {
  // Built on the first call and then shared by the tests that use this helper in the process. Rows
  // must therefore leave the data as they found it, or the result of a later row would depend on
  // which tests ran before.
  static const testing::Fixture fixture;
  for (const Case& c : cases) {
    bool failed = false;
    std::string got = RunText(c.text, fixture.data, failed);
    // Prints what came back as well, so a row that failed unexpectedly shows its error text right
    // here and not just a mismatch of two flags.
    EXPECT_EQ(failed, c.fails) << c.name << ": " << c.text << " gave " << got;
    EXPECT_EQ(got, c.want) << c.name << ": " << c.text;
  }
}

// Pins how values print when an action stands alone. A missing key gives "<no value>", but a key
// that holds nil gives "<nil>". Floats drop a zero fraction and switch to an exponent when large
// or small: 1.0 gives 1, 100000.0 gives 100000, 1e6 gives 1e+06. Integer forms print in decimal:
// 0x1F is 16 + 15 = 31, 017 is 8 + 7 = 15, and 'a' is its code point 97.
TEST(TemplateExec, TextConstantsAndPrinting) {
  RunTable({
      {"empty", "", ""},
      {"text only", "some text", "some text"},
      {"string field", "{{.Str}}", "hello"},
      {"missing key", "{{.Missing}}", "<no value>"},
      {"missing key chain", "{{.Missing.X}}", "<no value>"},
      {"nil", "{{.Nil}}", "<nil>"},
      {"int", "{{.Int}}", "7"},
      {"float", "{{.Float}}", "1.5"},
      {"list", "{{.List}}", "[1 2 3]"},
      {"nested list", "{{.Nested}}", "[[1 2] [3 4]]"},
      {"map sorted", "{{.Map}}", "map[a:1 b:2]"},
      {"time", "{{.Time}}", "2012-12-12 00:00:00 +0000 UTC"},
      {"null object", "{{.NilItem}}", "<nil>"},
      {"string list view", "{{.Item.Tags}}", "[x y]"},
      {"string map view", "{{.Item.Other}}", "map[Author:Ann Lang:en]"},
      {"int constant", "{{1}}", "1"},
      {"negative", "{{-3}}", "-3"},
      {"float constant", "{{1.5}}", "1.5"},
      {"integral float", "{{1.0}}", "1"},
      {"exponent float", "{{1e6}}", "1e+06"},
      {"float below exponent", "{{100000.0}}", "100000"},
      {"small float", "{{0.000001}}", "1e-06"},
      {"hex", "{{0x1F}}", "31"},
      {"octal", "{{0o17}} {{017}}", "15 15"},
      {"binary and underscores", "{{0b101}} {{1_000}}", "5 1000"},
      {"char constant", "{{'a'}} {{'\\n'}}", "97 10"},
      {"string escapes", "{{\"a\\tb\\u00e9\"}}", "a\tb\xC3\xA9"},
      {"raw string", "{{`a\\n`}}", "a\\n"},
      {"bools", "{{true}} {{false}}", "true false"},
  });
}

// Complex constants, and integers beyond int64 that only fail where an int
// is needed, as Go's own tests have them.
TEST(TemplateExec, ComplexAndLargeConstants) {
  // The limits sit one step past each integer range. 0x8000000000000000 is 2^63, one more than
  // int64 holds: it parses, goes unnoticed in a branch that is not taken, and fails once evaluated
  // as an argument. 18446744073709551616 is 2^64, one more than uint64 holds, and already fails in
  // the parser. A complex constant keeps its type when its imaginary part is zero, so 1+0i prints
  // as (1+0i), yet 0i counts as false.
  RunTable({
      {"complex constants", "{{1i}} {{0i}} {{1+7i}} {{16.2-17i}} {{1.5i}} {{-1e3+2e-2i}}",
       "(0+1i) (0+0i) (1+7i) (16.2-17i) (0+1.5i) (-1000+0.02i)"},
      {"complex printed", "{{printf \"%g|%v|%.2f|%T\" 1+7i 2i 1.5+0.25i 1i}} {{print 1i 2}}",
       "(1+7i)|(0+2i)|(1.50+0.25i)|complex128 (0+1i) 2"},
      {"complex truth",
       "{{if 1.5i}}NON-ZERO{{else}}ZERO{{end}} {{if 0i}}NON-ZERO{{else}}ZERO{{end}}",
       "NON-ZERO ZERO"},
      {"complex equality", "{{eq 1i 1i}} {{eq 1+2i 1+3i}} {{ne 1+2i 1+3i}}", "true false true"},
      {"complex as dot", "{{with 1.5i}}{{.}}{{else}}ZERO{{end}}", "(0+1.5i)"},
      {"complex among others", "{{printf \"%d %s %g\" 127 \"hello\" 7-3i}}", "127 hello (7-3i)"},
      {"complex with no imaginary part", "{{1+0i}} {{printf \"%T\" 0i}}", "(1+0i) complex128"},
      {"complex has no order", "{{lt 1i 2i}}",
       "template: t:1:2: executing \"t\" at <lt 1i 2i>: error calling lt: invalid type for "
       "comparison",
       true},
      {"not a complex", "{{0xi}}", "template: t:1: illegal number syntax: \"0xi\"", true},
      {"beyond int64 unused", "{{if false}}{{print 0x8000000000000000}}{{end}}ok", "ok"},
      {"beyond int64 as an int", "{{print 0x8000000000000000}}",
       "template: t:1:8: executing \"t\" at <0x8000000000000000>: 0x8000000000000000 overflows "
       "int",
       true},
      {"beyond uint64", "{{18446744073709551616}}",
       "template: t:1: integer overflow: \"18446744073709551616\"", true},
  });
}

TEST(TemplateExec, TrimMarkersAndComments) {
  RunTable({
      {"trim both", "a  {{- .Str -}}  b", "ahellob"},
      {"trim newlines", "x\n\t {{- 3}}\n", "x3\n"},
      {"trim right", "{{3 -}}\n\n y", "3y"},
      {"minus number is no marker", "{{-3}}", "-3"},
      {"comment", "a{{/* note */}}b", "ab"},
      {"comment keeps spaces", "a {{/* note */}} b", "a  b"},
      {"trimmed comment", "a {{- /* note */ -}} b", "ab"},
      {"multi-line comment", "a{{/* one\ntwo */}}b", "ab"},
      {"non-UTF-8 text", "\xFF{{.Str}}\xFE", "\xFFhello\xFE"},
  });
}

// Covers what a chain of names can reach: fields, methods with and without arguments, map keys,
// and results in parentheses. A piped value becomes the last argument, so "3 | .Item.Add 2" calls
// Add with 2 and 3. On the string map view a missing key differs by route: as a field it prints
// "<no value>", through index it gives an empty string. The year day 347 counts February 29, as
// 2012 is a leap year: 335 days up to the end of November plus 12.
TEST(TemplateExec, FieldsAndMethods) {
  RunTable({
      {"embedded field", "{{.Item.Title}}", "First"},
      {"own field", "{{.Item.Path}} {{.Item.Weight}}", "a.html 3"},
      {"method with argument", "{{.Item.Rel \"a/b\"}}", "../a/b"},
      {"method with two", "{{.Item.Add 2 3}}", "5"},
      {"piped last argument", "{{3 | .Item.Add 2}}", "5"},
      {"method chain", "{{.Item.Self.Self.Title}}", "First"},
      {"map view key", "{{.Item.Other.Author}}", "Ann"},
      {"map view missing key", "{{.Item.Other.Nope}}", "<no value>"},
      {"index of map view missing", "[{{index .Item.Other \"Nope\"}}]", "[]"},
      {"time method", "{{.Item.Date.Year}} {{.Item.Date.Day}}", "2012 12"},
      {"month prints its name", "{{.Item.Date.Month}}", "December"},
      {"month is an int", "{{printf \"%d\" .Item.Date.Month}} {{eq .Item.Date.Month 12}}",
       "12 true"},
      {"time format", "{{.Item.Date.Format \"January 2, 2006\"}}", "December 12, 2012"},
      // Each date is formatted in one buffer of the thread: a text kept in a
      // variable must not change when the next one is formatted.
      {"time formats kept apart",
       "{{$long := .Item.Date.Format \"Monday, January 2, 2006\"}}"
       "{{$short := .Item.Date.Format \"2006\"}}"
       "{{$other := .Time.Format \"2006-01-02 15:04:05 MST\"}}{{$long}}|{{$short}}|{{$other}}",
       "Wednesday, December 12, 2012|2012|2012-12-12 00:00:00 UTC"},
      {"time comparisons",
       "{{.Time.Before .Item.Date}} {{.Time.Equal .Item.Date}} {{.Time.After .Item.Date}}",
       "false true false"},
      {"time methods", "{{.Time.IsZero}} {{.Time.UTC.Unix}} {{.Time.Weekday}} {{.Time.YearDay}}",
       "false 1355270400 Wednesday 347"},
      {"time arithmetic", "{{(.Time.AddDate 0 1 0).Format \"2006-01-02\"}}", "2013-01-12"},
      {"list method", "{{.Items.First.Path}}", "a.html"},
      {"list method with argument", "{{len (.Items.WithTag \"x\")}}", "1"},
      {"null object method", "{{.NilItem.Exists}} {{.Item.Exists}}", "false true"},
      {"variable chain", "{{$x := .Item}}{{$x.Title}}", "First"},
      {"parenthesised chain", "{{(.Item).Title}} {{(index .Nested 1)}}", "First [3 4]"},
      {"predicate method", "{{.Items.Any .Heavy}} {{.NoItems.Any .Heavy}}", "true false"},
      {"method calls a function value", "{{.Item.Apply .Heavy}}", "true"},
      {"call", "{{call .Add 2 3}}", "5"},
      {"method with arguments on a parenthesised result",
       "{{len ((.Items.WithTag \"y\").WithTag \"x\")}} {{(.Items.WithTag \"y\").First.Title}}",
       "1 First"},
  });
}

// Separates := from =. Declaring inside a block makes a new variable that ends with the block, so
// the scoped row prints 2 inside and 1 after it; assigning changes the outer one. A range that
// assigns to a single variable stores the element and not the index, hence 3 after the list [1 2
// 3], where the last index would be 2. Inside a called template $ is the value passed to it, not
// the caller's data.
TEST(TemplateExec, Variables) {
  RunTable({
      {"declare", "{{$x := 1}}{{$x}}", "1"},
      {"assign in block", "{{$x := 1}}{{if true}}{{$x = 2}}{{end}}{{$x}}", "2"},
      {"inner declaration is scoped", "{{$x := 1}}{{if true}}{{$x := 2}}{{$x}}{{end}}{{$x}}", "21"},
      {"dollar is data", "{{with .Item}}{{$.Str}}{{end}}", "hello"},
      {"range assigns", "{{$i := 0}}{{range $i = .List}}{{end}}{{$i}}", "3"},
      {"template gets its own dollar",
       "{{define \"T\"}}{{$}}{{end}}{{$x := 1}}{{template \"T\" 5}}", "5"},
  });
}

// Covers truth, dot and loops. One range variable receives the element, two receive index or key
// and then element; maps go in key order so that output is stable. An integer n counts from 0 to n
// - 1. In the row with both jumps over [1 2 3], the pass for 1 prints, the pass for 2 skips its
// printing and the pass for 3 ends the loop, leaving "1". The range of a million empty passes
// shows that a long loop does not use up the depth limit.
TEST(TemplateExec, Control) {
  RunTable({
      {"if else if else", "{{if .Empty}}a{{else if .Int}}b{{else}}c{{end}}", "b"},
      {"if false", "{{if .Zero}}a{{else}}b{{end}}", "b"},
      {"null object is false", "{{if .NilItem}}a{{else}}b{{end}}", "b"},
      {"empty list object is false", "{{if .NoItems}}a{{else}}b{{end}}", "b"},
      {"time is always true", "{{if .Item.Date}}t{{end}}", "t"},
      {"with sets dot", "{{with .Item}}{{.Title}}{{end}}", "First"},
      {"else with", "{{with .Empty}}a{{else with .Str}}{{.}}{{end}}", "hello"},
      {"with else", "{{with .Missing}}a{{else}}b{{end}}", "b"},
      {"with declares", "{{with $i := .Item}}{{$i.Path}}{{end}}", "a.html"},
      {"long else-if chain",
       "{{range .List}}{{if eq . 1}}one{{else if eq . 2}}two{{else if eq . 3}}three{{end}};{{end}}",
       "one;two;three;"},
      {"range list", "{{range .List}}{{.}},{{end}}", "1,2,3,"},
      {"range index and element", "{{range $i, $e := .Strs}}{{$i}}={{$e}} {{end}}", "0=a 1=b "},
      {"range map sorted", "{{range $k, $v := .Map}}{{$k}}{{$v}}{{end}}", "a1b2"},
      {"range map one variable", "{{range $v := .Map}}{{$v}}{{end}}", "12"},
      {"range integer", "{{range 3}}{{.}}{{end}}", "012"},
      {"range integer variable", "{{range $i := 2}}{{$i}}{{end}}", "01"},
      {"range else", "{{range .EmptyList}}x{{else}}none{{end}}", "none"},
      {"range missing value", "{{range .Missing}}x{{else}}none{{end}}", "none"},
      {"range list object", "{{range .Items}}{{.Path}} {{end}}", "a.html b.html "},
      {"range empty list object", "{{range .NoItems}}x{{else}}none{{end}}", "none"},
      {"range map view", "{{range $k, $v := .Item.Other}}{{$k}}={{$v}};{{end}}",
       "Author=Ann;Lang=en;"},
      {"break and continue",
       "{{range .List}}{{if eq . 2}}{{continue}}{{end}}{{if eq . 3}}{{break}}{{end}}{{.}}{{end}}",
       "1"},
      {"break ends the loop", "{{range 5}}{{.}}{{if eq . 1}}{{break}}{{end}}{{end}}", "01"},
      {"define and template", "{{define \"T\"}}[{{.}}]{{end}}{{template \"T\" .Str}}", "[hello]"},
      {"template without data", "{{define \"T\"}}[{{.}}]{{end}}{{template \"T\"}}", "[<no value>]"},
      {"block", "{{block \"B\" .Int}}<{{.}}>{{end}}", "<7>"},
      {"parenthesised pipeline", "{{printf \"%d\" (len .List)}}", "3"},
      {"pipeline of functions", "{{.Str | printf \"%s!\" | len}}", "6"},
      {"huge range", "{{range 1000000}}{{end}}done", "done"},
  });
}

// and/or give back an operand, not a bool: "and 1 0 2" stops at 0, "and 1 2" gives the last one,
// 2. The short-circuit row uses .Item.Fail, which returns an error when called, so it passes only
// if that operand stays unevaluated. print puts a space between two operands only when neither is
// a string: 1 2 "a" "b" 3 gives "1 2ab3". The escapers turn a missing or nil value into the text
// "<no value>" before escaping, while print shows nil as "<nil>".
TEST(TemplateExec, Builtins) {
  RunTable({
      {"and returns operand", "{{and 1 0 2}} {{and 1 2}}", "0 2"},
      {"or returns operand", "{{or 0 \"\" \"x\"}} [{{or 0 \"\"}}]", "x []"},
      {"and short-circuits", "{{and false .Item.Fail}} {{or true .Item.Fail}}", "false true"},
      {"and keeps no value", "{{and .Missing 1}}", "<no value>"},
      {"not", "{{not 0}} {{not .Str}}", "true false"},
      {"len", "{{len .Str}} {{len .List}} {{len .Map}} {{len .Items}} {{len .Item.Tags}}",
       "5 3 2 2 2"},
      {"index list and map", "{{index .List 1}} {{index .Map \"a\"}} {{index .Nested 1 0}}",
       "2 1 3"},
      {"index missing key of a map", "{{index .Map \"z\"}}", "<nil>"},
      {"index string gives byte", "{{index \"abc\" 1}}", "98"},
      {"index list object", "{{(index .Items 1).Path}}", "b.html"},
      {"slice", "{{slice \"hello\" 1 3}} {{slice .List 1}} {{slice .List 0 1}} {{slice .List}}",
       "el [2 3] [1] [1 2 3]"},
      {"slice list object", "{{len (slice .Items 1)}}", "1"},
      {"print", "{{print 1 2 \"a\" \"b\" 3}}", "1 2ab3"},
      {"print nothing", "{{print .Missing}}", "<nil>"},
      {"println", "{{println 1 \"a\"}}", "1 a\n"},
      {"html", "{{html .Html}}", "&lt;a href=&#34;x&#34;&gt;&amp;&#39;&lt;/a&gt;"},
      {"html of several", "{{html 1 2}}", "1 2"},
      {"js", "{{js \"a'b\\\"c<>&=\\n\"}}", "a\\'b\\\"c\\u003C\\u003E\\u0026\\u003D\\u000A"},
      {"urlquery", "{{urlquery \"a b&c=d/\xC3\xA9\"}}", "a+b%26c%3Dd%2F%C3%A9"},
      {"escapers show nothing as no value",
       "{{html .Missing}}|{{html nil}}|{{js .Nil}}|{{urlquery .Missing}}|{{html .NilItem}}",
       "&lt;no value&gt;|&lt;no value&gt;|\\u003Cno value\\u003E|%3Cno+value%3E|&lt;nil&gt;"},
      {"escapers with nothing among others", "{{html 1 nil \"<\"}}", "1&lt;no value&gt;&lt;"},
      {"print keeps nil", "{{print nil}} {{printf \"%v\" .Missing}}", "<nil> <nil>"},
      {"eq several", "{{eq 1 2 3 1}} {{eq \"a\" \"b\"}}", "true false"},
      {"eq nil", "{{eq .Nil nil}} {{eq .Str nil}} {{eq .NilItem nil}}", "true false true"},
      {"eq objects", "{{eq .Item .Item}} {{eq .Item (index .Items 1)}}", "true false"},
      {"ordering", "{{ne 1 2}} {{lt 1 2}} {{le 2 2}} {{gt \"b\" \"a\"}} {{ge 1.5 2.5}}",
       "true true true true false"},
  });
}

// A bad verb or a wrong number of arguments is no execution error: the complaint is written into
// the output, as in "%!d(string=x)", so those rows leave `fails` false. Zero padding goes between
// sign and digits: -3.14159 with %08.3f rounds to -3.142, six characters, and becomes -003.142. A
// star takes its width from the arguments ahead of the value, so "%*d" with 4 and 7 prints 7 in
// four columns.
TEST(TemplateExec, Printf) {
  RunTable({
      {"common verbs", "{{printf \"%s|%d|%v|%q\" \"a\" 5 .List \"b\"}}", "a|5|[1 2 3]|\"b\""},
      {"widths and flags",
       "{{printf \"%5.2f|%-10s|%03d|%%|%x|%X|%t|%c\" 3.14159 \"hi\" 7 255 255 true 65}}",
       " 3.14|hi        |007|%|ff|FF|true|A"},
      {"wrong verb", "{{printf \"%d\" \"x\"}}", "%!d(string=x)"},
      {"missing argument", "{{printf \"%d %s\" 1}}", "1 %!s(MISSING)"},
      {"extra argument", "{{printf \"x\" 1 \"a\"}}", "x%!(EXTRA int=1, string=a)"},
      {"nil with s", "{{printf \"%s\" .Nil}}", "%!s(<nil>)"},
      {"time", "{{printf \"%v|%s\" .Time .Time}}",
       "2012-12-12 00:00:00 +0000 UTC|2012-12-12 00:00:00 +0000 UTC"},
      {"map", "{{printf \"%v\" .Map}}", "map[a:1 b:2]"},
      {"lists per element", "{{printf \"%d|%s|%q\" .List .Strs .Strs}}",
       "[1 2 3]|[a b]|[\"a\" \"b\"]"},
      {"float forms", "{{printf \"%e|%g|%6.3v|%08.3f\" 1234.5678 0.00001 3.14159 -3.14159}}",
       "1.234568e+03|1e-05|  3.14|-003.142"},
      {"shortest float", "{{printf \"%v %v\" 123456789.0 1e21}}", "1.23456789e+08 1e+21"},
      {"signs", "{{printf \"%+d|% d|%+.1f\" 5 5 2.0}}", "+5| 5|+2.0"},
      {"hex of text", "{{printf \"%x|% X\" \"hi\" \"hi\"}}", "6869|68 69"},
      {"quoted rune", "{{printf \"%q|%U\" 65 65}}", "'A'|U+0041"},
      {"precision of text", "{{printf \"%.2s|%5t\" \"hello\" true}}", "he| true"},
      {"type", "{{printf \"%T %T %T\" 1 \"a\" .List}}", "int string []interface {}"},
      {"quoted text", "{{printf \"%q\" \"a\\\"b\\n\"}}", "\"a\\\"b\\n\""},
      {"argument index", "{{printf \"%[2]d %[1]d\" 1 2}}", "2 1"},
      {"star width", "{{printf \"%*d|%-*d|\" 4 7 3 1}}", "   7|1  |"},
      {"no verb", "{{printf \"%\"}}", "%!(NOVERB)"},
      {"integer forms",
       "{{printf \"%010d|%#x|%#o|%b|%x|%.3d|%8.3d|%-5d|%030d\" -42 255 8 5 -255 7 7 3 1}}",
       "-000000042|0xff|010|101|-ff|007|     007|3    |000000000000000000000000000001"},
  });
}

// Each message names template, line, column, the running template and the source of the node that
// failed. Columns count from 0 within the line, and a chain is located at the dot of its last
// name: in "{{.Str.X}}" that is 6. Context longer than 20 characters is cut and ends in "...". The
// limit in the recursion row is spelled out as 5000, so a change of kMaxExecDepth needs a change
// there too.
TEST(TemplateExec, ExecutionErrors) {
  RunTable({
      {"field of text", "{{.Str.X}}",
       "template: t:1:6: executing \"t\" at <.Str.X>: can't evaluate field X in type string", true},
      {"text for a time parameter", "{{.Time.Before \"x\"}}",
       "template: t:1:15: executing \"t\" at <\"x\">: can't handle \"x\" for arg of type time.Time",
       true},
      {"unknown field of object", "{{.Item.Nope}}",
       "template: t:1:7: executing \"t\" at <.Item.Nope>: can't evaluate field Nope in type "
       "*tmpl.Item",
       true},
      {"error from a method", "{{.Item.Fail}}",
       "template: t:1:7: executing \"t\" at <.Item.Fail>: error calling Fail: boom", true},
      {"error from a list method", "{{.NoItems.First}}",
       "template: t:1:10: executing \"t\" at <.NoItems.First>: error calling First: list is empty",
       true},
      {"too few arguments", "{{.Item.Add 1}}",
       "template: t:1:7: executing \"t\" at <.Item.Add>: wrong number of args for Add: want 2 got "
       "1",
       true},
      {"too many arguments", "{{.Item.Rel \"a\" \"b\"}}",
       "template: t:1:7: executing \"t\" at <.Item.Rel>: wrong number of args for Rel: want 1 got "
       "2",
       true},
      {"wrong constant type", "{{.Item.Add \"a\" 1}}",
       "template: t:1:12: executing \"t\" at <\"a\">: expected integer; found \"a\"", true},
      {"wrong value type", "{{.Item.Add .Str 1}}",
       "template: t:1:12: executing \"t\" at <.Str>: wrong type for value; expected int; got "
       "string",
       true},
      {"field with arguments", "{{.Item.Title 1}}",
       "template: t:1:7: executing \"t\" at <.Item.Title>: Title has arguments but cannot be "
       "invoked as function",
       true},
      {"field of null object", "{{.NilItem.Title}}",
       "template: t:1:10: executing \"t\" at <.NilItem.Title>: nil pointer evaluating "
       "*tmpl.Item.Title",
       true},
      {"method of null object", "{{.NilItem.Rel \"x\"}}",
       "template: t:1:10: executing \"t\" at <.NilItem.Rel>: error calling Rel: runtime error: "
       "invalid memory address or nil pointer dereference",
       true},
      {"field of nil", "{{(index .Map \"z\").X}}",
       "template: t:1:14: executing \"t\" at <\"z\">: nil pointer evaluating interface {}.X", true},
      {"index out of range", "{{index .List 5}}",
       "template: t:1:2: executing \"t\" at <index .List 5>: error calling index: index out of "
       "range: 5",
       true},
      {"index of wrong key type", "{{index .Map 1}}",
       "template: t:1:2: executing \"t\" at <index .Map 1>: error calling index: value has type "
       "int; should be string",
       true},
      {"bad slice", "{{slice .List 2 1}}",
       "template: t:1:2: executing \"t\" at <slice .List 2 1>: error calling slice: invalid slice "
       "index: 2 > 1",
       true},
      {"len of int", "{{len 3}}",
       "template: t:1:2: executing \"t\" at <len 3>: error calling len: len of type int", true},
      {"nil command", "{{nil}}", "template: t:1:2: executing \"t\" at <nil>: nil is not a command",
       true},
      {"argument to constant", "{{1 2}}",
       "template: t:1:2: executing \"t\" at <1>: can't give argument to non-function 1", true},
      {"undefined template", "{{template \"nope\"}}",
       "template: t:1:11: executing \"t\" at <{{template \"nope\"}}>: template \"nope\" not "
       "defined",
       true},
      {"int and float", "{{eq 1 1.0}}",
       "template: t:1:2: executing \"t\" at <eq 1 1.0>: error calling eq: incompatible types for "
       "comparison",
       true},
      {"ordering bools", "{{lt true false}}",
       "template: t:1:2: executing \"t\" at <lt true false>: error calling lt: invalid type for "
       "comparison",
       true},
      {"comparing lists", "{{eq .List .List}}",
       "template: t:1:2: executing \"t\" at <eq .List .List>: error calling eq: non-comparable "
       "type [1 2 3]: []interface {}",
       true},
      {"two variables over an int", "{{range $i, $e := 3}}{{end}}",
       "template: t:1:18: executing \"t\" at <3>: can't use 3 to iterate over more than one "
       "variable",
       true},
      {"range over text", "{{range .Str}}{{end}}",
       "template: t:1:8: executing \"t\" at <.Str>: range can't iterate over hello", true},
      {"call of non-function", "{{call .Str}}",
       "template: t:1:2: executing \"t\" at <call .Str>: error calling call: non-function .Str of "
       "type string",
       true},
      {"call with wrong arguments", "{{call .Add 1}}",
       "template: t:1:2: executing \"t\" at <call .Add 1>: error calling call: wrong number of "
       "args for .Add: got 1 want 2",
       true},
      {"printing a function", "{{.Add}}",
       "template: t:1:2: executing \"t\" at <{{.Add}}>: can't print {{.Add}} of type "
       "func(...interface "
       "{}) (interface {}, error)",
       true},
      {"error location in a definition", "{{define \"T\"}}{{.X.Y}}{{end}}{{template \"T\" .Str}}",
       "template: t:1:18: executing \"T\" at <.X.Y>: can't evaluate field X in type string", true},
      {"location on a later line", "line1\n  {{.Str.X}}",
       "template: t:2:8: executing \"t\" at <.Str.X>: can't evaluate field X in type string", true},
      {"long context is cut", "{{index .List 1 2 3 4 5 6}}",
       "template: t:1:2: executing \"t\" at <index .List 1 2 3 4 ...>: error calling index: "
       "can't index item of type int",
       true},
      {"recursion limit", "{{define \"a\"}}{{template \"a\"}}{{end}}{{template \"a\"}}",
       "template: t:1:25: executing \"a\" at <{{template \"a\"}}>: exceeded maximum template depth "
       "(5000)",
       true},
  });
}

// Runs the chunks of a split range on threads of their own, the last first,
// so that a pass that sees another, or output joined out of order, shows.
class ReversedSplitter : public RangeSplitter {
 public:
  // Accepts a body only if each function and name it reaches is on a fixed list; a body that
  // reaches nothing passes as well. The lists hold just what the splitting cases below need.
  bool Safe(const Reach& reach) const override {
    // The case "a function not allowed" depends on len being absent here; adding it would let that
    // range split and break the expectation. The transparent comparator std::less<> lets count()
    // look up other string types without first building a std::string.
    static const std::set<std::string, std::less<>> functions = {"eq", "ge", "index", "printf"};
    // Other is left out for the case "a field not allowed". Items is absent too, although the
    // cases range over it: the list is evaluated before the passes start and is not part of the
    // body.
    static const std::set<std::string, std::less<>> names = {"N", "Name", "Short", "Tag"};
    // Generic over both containers, so one lambda serves the three checks below. all_of on an
    // empty range is true, which is why a body without functions is not refused.
    auto within = [](const auto& used, const auto& allowed) {
      return std::all_of(used.begin(), used.end(), [&](const auto& n) { return allowed.count(n); });
    };
    return within(reach.functions, functions) && within(reach.ofData, names) &&
           within(reach.ofOthers, names);
  }
  // Starts the chunks from the highest number down, at most four at a time, and returns only when
  // the last has finished. With a count of 10 the batches are 9 to 6, 5 to 2, then 1 and 0. The
  // bool from `run` is not looked at, so chunks before and after a failing one run in full and the
  // executor has to pick the error that comes first in item order.
  void ForEach(size_t count, const std::function<bool(size_t)>& run) const override {
    // Counts calls of ForEach, not chunks; the test only asks whether there was one.
    ++splits;
    std::vector<std::thread> threads;
    // Testing before decrementing suits the unsigned counter: the body sees count - 1 down to 0,
    // and a count of 0 does not enter the loop. A condition of k >= 0 would hold forever.
    for (size_t k = count; k-- > 0;) {
      // `k` is captured by value because the loop changes it while the thread runs. `run` can be
      // captured by reference since the threads are joined before this function returns.
      threads.emplace_back([&run, k] { run(k); });
      if (threads.size() == 4) {
        // Joining must come before clear(): destroying a std::thread that is still joinable ends
        // the program.
        for (auto& t : threads) t.join();
        threads.clear();
      }
    }
    // Picks up the last, incomplete batch; a count of 6 leaves two threads here, a count of 8
    // leaves none.
    for (auto& t : threads) t.join();
  }
  // Mutable because ForEach is const in the interface, and atomic so that the count holds
  // whichever thread makes the call.
  mutable std::atomic<int> splits{0};
};

// A long range whose passes cannot see one another runs split into chunks,
// and gives the output, or the first error in item order, of one pass after
// another; a body that breaks, assigns, or reaches what the splitter does
// not allow runs in order.
TEST(TemplateExec, LongRangesSplitGiveWhatTheyGiveInOrder) {
  // `items` is long enough to be worth splitting, `few` is not. `few` also serves as the inner
  // range and as the list whose end the error case runs past.
  ValueList items, few;
  for (int64_t i = 0; i < 5000; ++i) {
    // Each item carries its own position in N and in Name, "n0" to "n4999", so a chunk joined in
    // the wrong place changes the output.
    items.push_back(Value::Map({{"N", Value(i)}, {"Name", Value("n" + std::to_string(i))}}));
  }
  for (int64_t i = 0; i < 3; ++i) few.push_back(Value(i));
  const Value data =
      Value::Map({{"Items", Value::List(items)}, {"Short", Value::List(few)}, {"Tag", Value("t")}});
  struct SplitCase {
    const char* name;
    const char* text;
    // Whether ForEach must have been called. Without this check a case would pass just as well if
    // the range had quietly run in order.
    bool splits;
  };
  // A continue ends only its own pass and a variable declared in the body belongs to that pass, so
  // both still split. A break or an assignment to an outer variable ties passes together, and the
  // assignment counts even in a branch taken for one item only. In the error case items from 2600
  // on index past the three entries of Short; the later chunks fail earlier in time, yet the error
  // for 2600 must be returned. The short range reaches nothing forbidden, so its length alone
  // keeps it in order.
  const SplitCase cases[] = {
      {"fields", "{{range .Items}}{{.Name}},{{end}}", true},
      {"index and element", "{{range $i, $e := .Items}}{{$i}}={{$e.N}} {{end}}", true},
      {"the data and a local variable",
       "{{range .Items}}{{$n := .N}}{{$.Tag}}{{printf \"%d\" $n}}{{end}}", true},
      {"continue", "{{range .Items}}{{if eq .N 7}}{{continue}}{{end}}{{.N}}{{end}}", true},
      {"a called template",
       "{{define \"row\"}}<{{.N}}>{{end}}{{range .Items}}{{template \"row\" .}}{{end}}", true},
      {"inner range", "{{range .Items}}{{range $.Short}}{{.}}{{end}}{{end}}", true},
      {"first error in item order",
       "{{range .Items}}{{if ge .N 2600}}{{index $.Short .N}}{{end}}{{.N}}{{end}}", true},
      {"break", "{{range .Items}}{{if eq .N 3000}}{{break}}{{end}}{{.N}}{{end}}", false},
      {"assignment", "{{$x := 0}}{{range .Items}}{{$x = .N}}{{end}}{{$x}}", false},
      {"assignment in a branch",
       "{{$x := 0}}{{range .Items}}{{if eq .N 9}}{{$x = .N}}{{end}}{{end}}{{$x}}", false},
      {"range variables assigned", "{{$i := 0}}{{$e := 0}}{{range $i, $e = .Items}}{{end}}{{$i}}",
       false},
      {"a function not allowed", "{{range .Items}}{{len .Name}}{{end}}", false},
      {"a field not allowed", "{{range .Items}}{{.Other}}{{end}}", false},
      {"a template not defined", "{{range .Items}}{{template \"none\" .}}{{end}}", false},
      {"a short range", "{{range .Short}}{{.}}{{end}}", false},
  };
  for (const auto& c : cases) {
    Set set("t");
    // ASSERT and not EXPECT: if the text does not parse, the two runs below would compare nothing
    // useful, so the whole test stops here.
    ASSERT_FALSE(set.Parse("t", c.text)) << c.name;
    std::string inOrder, split;
    // The reference run, made outside any SplitScope. The expected result comes from the executor
    // itself, so no case has to spell out the output for 5000 items.
    Error inOrderErr = set.Execute("t", data, inOrder);
    // Made anew for each case so that `splits` starts at 0, and declared outside the block below
    // so that it outlives the scope that points to it.
    ReversedSplitter splitter;
    Error splitErr;
    {
      // The inner block ends the scope right after this one execution; otherwise the reference run
      // of the next case could be split as well.
      SplitScope scope(&splitter);
      splitErr = set.Execute("t", data, split);
    }
    EXPECT_EQ(splitter.splits.load() > 0, c.splits) << c.name;
    EXPECT_EQ(bool(splitErr), bool(inOrderErr)) << c.name;
    // Also compared when both runs succeed, where the two messages have to agree just the same.
    EXPECT_EQ(splitErr.message(), inOrderErr.message()) << c.name;
    // After an error the output is left out of the comparison; only the error itself has to match
    // the run in order.
    if (!inOrderErr) {
      EXPECT_EQ(split, inOrder) << c.name;
    }
  }
}

TEST(TemplateParse, Errors) {
  RunTable({
      {"stray brace", "{{.X }", "template: t:1: unexpected \"}\" in operand", true},
      {"brace after field", "{{.X}", "template: t:1: bad character U+007D '}'", true},
      {"unclosed if", "{{if .X}}", "template: t:1: unexpected EOF", true},
      {"stray end", "{{end}}", "template: t:1: unexpected {{end}}", true},
      {"stray else", "{{else}}", "template: t:1: unexpected {{else}}", true},
      {"unknown function", "{{foo 1}}", "template: t:1: function \"foo\" not defined", true},
      {"undefined variable", "{{$x}}", "template: t:1: undefined variable \"$x\"", true},
      {"variable out of scope", "{{if true}}{{$x := 1}}{{end}}{{$x}}",
       "template: t:1: undefined variable \"$x\"", true},
      {"unclosed action", "{{.X", "template: t:1: unclosed action", true},
      {"unclosed action over lines", "a\n{{.X\n\n", "template: t:4: unclosed action started at t:2",
       true},
      {"break outside range", "{{break}}", "template: t:1: {{break}} outside {{range}}", true},
      {"two elses", "{{range .}}{{else}}{{else}}{{end}}",
       "template: t:1: expected end; found {{else}}", true},
      {"duplicate definition", "{{define \"a\"}}x{{end}}{{define \"a\"}}y{{end}}",
       "template: t:1: template: multiple definition of template \"a\"", true},
      {"constant in pipeline", "{{1 | 2}}",
       "template: t:1: non executable command in pipeline stage 2", true},
      {"field of constant", "{{\"x\".Y}}", "template: t:1: unexpected . after term \"\\\"x\\\"\"",
       true},
      {"bad number", "{{3x}}", "template: t:1: bad number syntax: \"3x\"", true},
      {"bad char constant", "{{'ab'}}", "template: t:1: malformed character constant: 'ab'", true},
      {"unclosed paren", "{{(1}}", "template: t:1: unclosed left paren", true},
      {"stray paren", "{{)}}", "template: t:1: unexpected \")\" in command", true},
      {"stray paren after arguments", "{{.X 1 2 3 ) }}",
       "template: t:1: unexpected \")\" in command", true},
      {"unclosed comment", "{{/* x }}", "template: t:1: unclosed comment", true},
      {"comment before text", "{{/* x */ y}}",
       "template: t:1: comment ends before closing delimiter", true},
      {"unterminated string", "{{\"abc}}", "template: t:1: unterminated quoted string", true},
      {"empty with", "{{with}}{{end}}", "template: t:1: missing value for with", true},
      {"empty action", "{{}}", "template: t:1: missing value for command", true},
      {"too many range variables", "{{range $a, $b, $c := .}}{{end}}",
       "template: t:1: too many declarations in range", true},
      {"declaration list outside range", "{{$x, $y := 1}}",
       "template: t:1: too many declarations in command", true},
      {"bad character", "{{.X\x01}}", "template: t:1: bad character U+0001", true},
      {"error on a later line", "a\nb\n{{end}}", "template: t:3: unexpected {{end}}", true},
      {"integer overflow", "{{99999999999999999999}}",
       "template: t:1: integer overflow: \"99999999999999999999\"", true},
      {"define name must be text", "{{define x}}{{end}}",
       "template: t:1: unexpected \"x\" in define clause", true},
      {"keyword in operand", "{{template 1}}", "template: t:1: unexpected \"1\" in template clause",
       true},
  });
}

// Stands outside the table because its text is built from kMaxParseDepth and so follows a change
// of the limit. The parser has to stop by itself at this depth, or deeply nested input could
// exhaust the stack.
TEST(TemplateParse, NestingLimit) {
  std::string deep;
  // Each piece opens one more level and none is closed. Twice the limit is well past it, so the
  // depth error must come up before the parser reaches the end and reports the missing {{end}} as
  // "unexpected EOF".
  for (int i = 0; i < 2 * kMaxParseDepth; i++) deep += "{{if 1}}";
  bool failed = false;
  // The empty Value only fills the parameter: RunText returns at the parse error and does not get
  // to the data.
  std::string got = RunText(deep.c_str(), Value(), failed);
  EXPECT_TRUE(failed);
  EXPECT_EQ(got, "template: t:1: max expression depth exceeded");
}

}  // namespace
}  // namespace kelvara::tmpl

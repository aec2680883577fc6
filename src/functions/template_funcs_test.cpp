/*
 * Checks the template functions at two levels: Call runs a function body directly, while Render
 * parses and executes a whole template, so the engine's own argument checks take part. Direct
 * calls pin down results and error messages; template runs also show what output remains when a
 * call fails. The memory behind changed is shared by the whole process, so the tests that use it
 * depend on keys of their own and on the order of their calls. The version tests get a freshly
 * built site for each test and link between its pages.
 */
#include "functions/template_funcs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "functions/bindings.h"
#include "functions/text_funcs.h"
#include "site/page.h"
#include "site/site.h"
#include "support/test_site.h"
#include "support/testutil.h"
#include "template/set.h"

namespace kelvara {
namespace {

using testing_site::Printed;
using testing_site::TestSite;
using tmpl::Value;

// Calls a function of the table the way the engine does once the arguments
// have been checked.
Result<Value> Call(std::string_view name, std::vector<Value> args) {
  // The engine's checks are bypassed, so a body sees exactly the arguments given here, even too
  // few of them. An unknown name becomes an error, not a null dereference.
  const tmpl::Function* fn = TemplateFunctions()->Find(name);
  if (fn == nullptr) return Error("no function " + std::string(name));
  tmpl::Context ctx;
  return fn->body(args, ctx);
}

// A failed result is recorded as a non-fatal failure and yields the empty text, so the caller's
// comparison still runs. The text is copied out because the result passed in is often a temporary.
std::string Text(const Result<Value>& r) {
  EXPECT_TRUE(r.ok()) << r.error().message();
  return r.ok() ? std::string(r->AsString()) : std::string();
}

TEST(TemplateFunctionsTest, TableHoldsTheLibrary) {
  std::vector<std::string> names;
  // The comparison below covers order as well as content, so a new function must be added to the
  // list at the position where the table yields it. The paginator entry is skipped and may be
  // present or not.
  for (const auto& [name, fn] : TemplateFunctions()->all()) {
    if (name != "paginator") names.push_back(name);
  }
  const std::vector<std::string> want = {
      "base",  "changed",      "contains",   "count",          "cut",      "dir",       "ends",
      "even",  "excerpt",      "exec",       "exectext",       "hash",     "markdown",  "matches",
      "odd",   "reading_time", "refind",     "replace",        "replacen", "replacere", "some",
      "split", "starts",       "strip_html", "strip_newlines", "trim",     "truncate",  "version"};
  EXPECT_EQ(names, want);
}

// Steps run in order against memory that outlives the test, so reordering them changes the
// expected answers. For example, the number 2013 counts as a change for "year" near the end
// because the text "2013" was remembered last, while "other" has an entry of its own.
TEST(ChangedTest, RemembersAcrossCalls) {
  struct Step {
    std::string key;
    Value value;
    bool want;
  } steps[] = {
      {"year", Value(2012), true},    {"year", Value(2012), false},
      {"year", Value(2013), true},    {"year", Value("2013"), true},  // a text is not a number
      {"year", Value("2013"), false}, {"other", Value(2013), true},
      {"year", Value(2013), true},    {"fresh", Value(), false},  // nothing equals the empty entry
      {"fresh", Value::Nil(), false}, {"fresh", Value(false), true},
      {"fresh", Value(false), false}, {"fresh", Value(), true},
  };
  for (const auto& s : steps) {
    auto got = HasChanged(s.key, s.value);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(*got, s.want) << s.key << " " << tmpl::ToString(s.value);
  }
}

TEST(ChangedTest, KeepsItsOwnCopyOfBorrowedText) {
  std::string page = "2012";
  ASSERT_TRUE(*HasChanged("borrowed", Value::View(page)));
  // The new text has the same length and overwrites the old characters in place. Had only the view
  // been remembered, the entry would now read "2099" and the next call would report a change.
  page = "2099";
  EXPECT_FALSE(*HasChanged("borrowed", Value("2012")));
}

TEST(ChangedTest, UncomparableValuesFail) {
  Value list = Value::List({Value(1)});
  // Storing a list succeeds because there is no earlier list to compare it with; the error comes
  // with the second list, when two values of the same uncomparable type meet.
  ASSERT_TRUE(*HasChanged("list", list));
  auto got = HasChanged("list", Value::List({Value(1)}));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "runtime error: comparing uncomparable type []interface {}");
  // Another type compares unequal without looking inside.
  EXPECT_TRUE(*HasChanged("list", Value("x")));

  // The same rule seen through the table: the first map is accepted and the second fails, even
  // though both are empty.
  auto call = Call("changed", {"map", Value::Map(tmpl::ValueMap{})});
  ASSERT_TRUE(call.ok());
  EXPECT_FALSE(Call("changed", {"map", Value::Map(tmpl::ValueMap{})}).ok());
}

// Equality follows the address, not the contents: a and b are both 0 yet differ. A null object
// still has its type, so it equals another null object of that type but not the plain nothing
// value. A string list has no equality even when both sides point to the same vector.
TEST(ChangedTest, ObjectsCompareByIdentity) {
  static const tmpl::ObjectType thing("*main.Thing");
  int a = 0, b = 0;
  EXPECT_TRUE(*SameValue(Value::Object(&a, thing), Value::Object(&a, thing)));
  EXPECT_FALSE(*SameValue(Value::Object(&a, thing), Value::Object(&b, thing)));
  EXPECT_FALSE(*SameValue(Value::Object<int>(nullptr, thing), Value::Nil()));
  EXPECT_TRUE(*SameValue(Value::Object<int>(nullptr, thing), Value::Object<int>(nullptr, thing)));
  std::vector<std::string> tags = {"a"};
  EXPECT_FALSE(SameValue(Value::Strings(&tags), Value::Strings(&tags)).ok());
}

// What counts is the printed form, not truth: false and 0 are chosen, and a null object is chosen
// as "<nil>" because it is neither nothing nor an empty text.
TEST(SomeTest, FirstValueWithText) {
  static const tmpl::ObjectType thing("*main.Page");
  struct Case {
    std::vector<Value> values;
    std::string want;
  } cases[] = {
      {{Value(), Value(""), Value("x")}, "x"},
      {{Value(""), Value("")}, ""},
      {{}, ""},
      {{Value::Nil(), Value(false), Value("x")}, "false"},
      {{Value(""), Value(0)}, "0"},
      {{Value::Object<int>(nullptr, thing), Value("x")}, "<nil>"},
  };
  for (const auto& c : cases) EXPECT_EQ(Some(c.values), c.want) << c.want;
}

TEST(ExecFunctionTest, RunsProgramsAndReportsFailures) {
  EXPECT_EQ(Text(Call("exec", {"echo", "a", "b"})), "a b\n");
  // The expected text keeps the order in which the program wrote to its two outputs. Collecting
  // them separately and joining them afterwards would give "out\nout2\nerr\n".
  EXPECT_EQ(Text(Call("exec", {"sh", "-c", "echo out; echo err >&2; echo out2"})),
            "out\nerr\nout2\n");

  // With a non-zero exit status the call yields an error that carries just the status; the text
  // already printed is not part of the message.
  auto failed = Call("exec", {"sh", "-c", "echo printed; exit 1"});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "exit status 1");

  auto missing = Call("exec", {"no-such-program-here"});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "command 'no-such-program-here' not found");

  auto empty = Call("exec", {""});
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().message(), "command '' not found");
}

TEST(ExecFunctionTest, FindsProgramsInTheCurrentDirectory) {
  testing::TempDir tmp;
  testing::WriteFile(tmp / "tool", "#!/bin/sh\necho tool \"$@\"\n");
  chmod((tmp / "tool").c_str(), 0755);
  testing::WriteFile(tmp / "plain", "#!/bin/sh\necho no\n");  // no execute bit
  char old[4096];
  // The working directory belongs to the whole process. The results are therefore stored first and
  // checked after the old directory is back, since a fatal assertion in between would return early
  // and leave later tests in the temporary directory.
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(tmp.path().c_str()), 0);
  auto tool = Call("exec", {"tool", "x"});
  // A file without the execute bit is reported just like a missing one, so the message below is
  // "not found" and not a permission error.
  auto plain = Call("exec", {"plain"});
  auto dotted = Call("exec", {"./tool"});
  ASSERT_EQ(chdir(old), 0);
  EXPECT_EQ(Text(tool), "tool x\n");
  ASSERT_FALSE(plain.ok());
  EXPECT_EQ(plain.error().message(), "command 'plain' not found");
  EXPECT_EQ(Text(dotted), "tool\n");
}

TEST(ExecFunctionTest, TextGoesToStandardInput) {
  // The last argument becomes the input and the ones before it the command line, so this runs tr
  // with two arguments and feeds it "hello". No newline is added to the input, hence none in the
  // output.
  EXPECT_EQ(Text(Call("exectext", {"tr", "a-z", "A-Z", "hello"})), "HELLO");
  EXPECT_EQ(Text(Call("exectext", {"cat", ""})), "");

  // The single argument is taken as the command, which leaves no text; an empty text as in the
  // line above is a valid input.
  auto noText = Call("exectext", {"cat"});
  ASSERT_FALSE(noText.ok());
  EXPECT_EQ(noText.error().message(), "no text given for the program's input");

  auto failed = Call("exectext", {"sh", "-c", "cat; exit 3", "in"});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "exit status 3");
}

TEST(ExecFunctionTest, ProgramThatIgnoresItsInputAndWritesALot) {
  // Neither side may wait on the other: the program never reads its 8 MB of
  // input and writes 4 MB before it exits.
  std::string input(8 << 20, 'x');
  // head reads /dev/zero, not its standard input. Input that is left unread when the program exits
  // must not turn the call into a failure, and the size check proves that the output arrives
  // complete.
  auto got = Call("exectext", {"sh", "-c", "head -c 4194304 /dev/zero", input});
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(got->AsString().size(), 4u << 20);
}

TEST(MarkdownFunctionTest, LastArgumentIsTheText) {
  EXPECT_EQ(Text(Call("markdown", {"*hi*"})), "<p><em>hi</em></p>\n");
  // Arguments before the last do not change the result here: an unknown option gives the same HTML
  // as no option.
  EXPECT_EQ(Text(Call("markdown", {"unknown-option", "# T"})), Text(Call("markdown", {"# T"})));
  auto none = Call("markdown", {});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(), "no text given");
}

// Both fields can be filled at once: out keeps what was written before the error in err stopped
// the template.
struct Rendered {
  std::string out;
  std::string err;
};

// Parses and runs `text` in a set that carries the function table.
Rendered Render(std::string_view text, const Value& data = Value()) {
  // A new set is built for each call, so anything that survives from one Render to the next lives
  // behind the function table, not in the set.
  tmpl::Set set("t", TemplateFunctions());
  if (Error err = set.Parse("t", text)) return {"", err.message()};
  Rendered r;
  if (Error err = set.Execute("t", data, r.out)) r.err = err.message();
  return r;
}

// The raw strings need the delimiter T because some templates contain a parenthesis followed by a
// quote, as in "n(a)", which would end a plain raw string. Escapes such as \r\n are thus left for
// the template engine to read. A piped value becomes the last argument, which is why the functions
// take their text last.
TEST(TemplateCallsTest, FunctionsRunInTemplates) {
  struct Case {
    const char* text;
    std::string want;  // the output, or a part of the error when `fails`
    bool fails = false;
  } cases[] = {
      {R"T({{ "Hello World" | truncate 5 }})T", "Hello"},
      {R"T({{ truncate 0 "abc" }}|{{ truncate 99 "abc" }})T", "|abc"},
      {R"T({{ truncate -1 "abc" }})T", "error calling truncate: negative length -1", true},
      {R"T({{ "a<section>b</section>c" | cut "<section>" "</section>" }})T", "b"},
      {R"T([{{ cut "<x>" "</x>" "<x>open" }}])T", "[]"},
      {R"T({{ cut "(" "x" "y" }})T", "error calling cut: error parsing regexp: missing ): (", true},
      {R"T({{ hash "Wikipedia" }})T", "11e60398"},
      {R"T({{ "<p>a <b>b</b></p>" | strip_html }})T", "a b"},
      {R"T({{ "a\r\nb" | strip_newlines }})T", "ab"},
      {R"T([{{ trim "\t x y \n" }}])T", "[x y]"},
      {R"T({{ replace "a" "o" "banana" }} {{ replacen "a" "o" 2 "banana" }})T", "bonono bonona"},
      {R"T({{ replacen "a" "o" -1 "banana" }} {{ replacen "a" "o" 0 "banana" }})T",
       "bonono banana"},
      {R"T({{ "banana" | replacere "(?P<x>an)" "<${x}>" }})T", "b<an><an>a"},
      {R"T({{ replacere "a(" "" "x" }})T", "error parsing regexp", true},
      {R"T({{ range split "," "a,,b" }}[{{ . }}]{{ end }}{{ len (split "," "a,,b") }})T",
       "[a][][b]3"},
      {R"T({{ contains "an" "banana" }} {{ starts "ba" "banana" }} {{ ends "x" "banana" }})T",
       "true true false"},
      {R"T({{ matches "^b" "banana" }} {{ matches "^a" "banana" }})T", "true false"},
      {R"T({{ matches "[" "x" }})T", "error calling matches: error parsing regexp", true},
      {R"T([{{ refind "a(b)?" "ac" }}] {{ refind "n(a)" "banana" }} {{ refind "n+" "banana" }})T",
       "[] a n"},
      {R"T({{ markdown "*x*" }}{{ "# T" | markdown }})T",
       "<p><em>x</em></p>\n<h1 id=\"t\">T</h1>\n"},
      {R"T({{ markdown }})T", "error calling markdown: no text given", true},
      {R"T({{ exec "echo" "hi" }})T", "hi\n"},
      {R"T({{ "hello" | exectext "tr" "a-z" "A-Z" }})T", "HELLO"},
      {R"T({{ exectext "cat" }})T", "error calling exectext: no text given", true},
      {R"T({{ exec "no-such-program-here" }})T", "command 'no-such-program-here' not found", true},
      {R"T({{ excerpt "one two three" 2 }}|{{ excerpt "one two three" 3 }}|{{ excerpt "a" -1 }})T",
       "one two [...]|one two three|"},
      {R"T({{ even 0 }} {{ odd -3 }} {{ even -4 }} {{ odd 2 }})T", "true true true false"},
      {R"T({{ count "" }} {{ count "a  b" }} {{ reading_time "" }})T", "1 3 1"},
      {R"T([{{ some .missing "" "x" }}] [{{ some "" "" }}] [{{ some "" false }}] [{{ some }}])T",
       "[x] [] [false] []"},
      {R"T({{ dir "a/b/c" }} {{ dir "/a" }} {{ dir "" }} {{ base "a/b/" }} {{ base "" }})T",
       "a/b / . b ."},
      {R"T({{ hash }})T", "wrong number of args for hash", true},
      {R"T({{ truncate "x" "y" }})T", R"(expected integer; found "x")", true},
  };
  for (const auto& c : cases) {
    // The data is an empty map, so .missing in the some case evaluates to nothing and is passed
    // over in favour of "x".
    Rendered r = Render(c.text, Value::Map(tmpl::ValueMap{}));
    if (c.fails) {
      // Just a part of the message is compared, because the engine puts its own words around the
      // function's error. The output of a failing case is not checked.
      EXPECT_NE(r.err.find(c.want), std::string::npos) << c.text << "\n  error: " << r.err;
    } else {
      EXPECT_EQ(r.err, "") << c.text;
      EXPECT_EQ(r.out, c.want) << c.text;
    }
  }
}

TEST(TemplateCallsTest, FailedProgramDropsItsOutputAndStopsTheTemplate) {
  Rendered r = Render(R"T(before {{ exec "sh" "-c" "echo printed; exit 1" }} after)T");
  EXPECT_NE(r.err.find("error calling exec: exit status 1"), std::string::npos) << r.err;
  // The text before the failing action is deliberately left open: the checks cover the program's
  // output and what follows the action.
  EXPECT_EQ(r.out.find("printed"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("after"), std::string::npos) << r.out;
}

TEST(TemplateCallsTest, ChangedCarriesOverBetweenExecutions) {
  const char* text = R"T({{ range . }}{{ if changed "tmpl-year" . }}[{{ . }}]{{ end }}{{ end }})T";
  // In the first run 2013 is new, its repeat is not, and 2012 and the second 2013 are changes
  // again. The second run starts with 2013 remembered, so both leading entries stay silent and the
  // output begins with 2012.
  Value years = Value::List({Value(2013), Value(2013), Value(2012), Value(2013)});
  EXPECT_EQ(Render(text, years).out, "[2013][2012][2013]");
  // The last year of the previous run is remembered.
  EXPECT_EQ(Render(text, years).out, "[2012][2013]");

  Rendered r = Render(
      R"T({{ changed "tmpl-list" (split "," "a") }}{{ changed "tmpl-list" (split "," "a") }})T");
  // The first call has already written its "true" when the second one fails on comparing two
  // lists.
  EXPECT_EQ(r.out, "true");
  EXPECT_NE(r.err.find("comparing uncomparable type"), std::string::npos) << r.err;
}

// A site with a Markdown page, a stylesheet and an empty text without rule,
// a page whose rule fails, and pages at the top and two levels down.
class VersionTest : public ::testing::Test {
 protected:
  // GoogleTest creates a new fixture object for each test, so no page is already processed because
  // of an earlier test. The page pointers are unset until this has run.
  void SetUp() override {
    ts.AddRule("*.md:", {"markdown"});
    ts.AddRule("*.broken:", {"no-such-processor"});
    notes = ts.Collect("notes.md", "*x*");
    css = ts.Collect("static/style.css", "body{}");
    plain = ts.Collect("static/plain.txt", "");
    broken = ts.Collect("x.broken", "x");
    index = ts.Collect("index.html", "");
    post = ts.Collect("blog/post/index.html", "");
  }
  Value PageArg(Page* p) { return PageValue(p); }

  TestSite ts;
  Page *notes, *css, *plain, *broken, *index, *post;
};

TEST_F(VersionTest, LinksWithTheHashOfTheProcessedContent) {
  const std::string html = Hash("<p><em>x</em></p>\n");
  // The hash is that of the rendered HTML, not of the source "*x*". The link climbs one level for
  // each directory of the calling page: two from blog/post/, none from the top, where it starts
  // with "./".
  EXPECT_EQ(Text(Call("version", {PageArg(post), "notes.md"})), "../../notes.md?v=" + html);
  // Asking for the version has processed the target page on demand.
  EXPECT_TRUE(notes->Processed());
  EXPECT_EQ(Text(Call("version", {PageArg(index), "notes.md"})), "./notes.md?v=" + html);
  // Without a rule the file's text counts, also when it is empty.
  EXPECT_EQ(Text(Call("version", {PageArg(post), "static/style.css"})),
            "../../static/style.css?v=" + Hash("body{}"));
  // For an empty text the hash's sums keep their starting values, 1 and 0, which print as
  // 00000001.
  EXPECT_EQ(Text(Call("version", {PageArg(index), "static/plain.txt"})),
            "./static/plain.txt?v=00000001");
}

TEST_F(VersionTest, RunsInTemplates) {
  Rendered r = Render(R"({{ version . "notes.md" }})", PageArg(post));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "../../notes.md?v=" + Hash("<p><em>x</em></p>\n"));

  // The render runs inside the lambda so that the printed message and the returned error can both
  // be checked: a missing target is reported in both ways.
  std::string printed =
      Printed([&] { r = Render(R"(a{{ version . "gone.css" }}b)", PageArg(index)); });
  EXPECT_EQ(
      printed,
      "Error: trying to versionize page which does not exist: gone.css, current: index.html\n");
  EXPECT_NE(r.err.find("error calling version: trying to versionize page which does not exist"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.out, "a");

  // Only pages are accepted.
  EXPECT_NE(Render(R"({{ version "index.html" "notes.md" }})").err, "");
}

TEST_F(VersionTest, MissingPageIsReportedAndFails) {
  Result<Value> got = Value();
  std::string out = Printed([&] { got = Call("version", {PageArg(post), "static/nope.css"}); });
  const std::string msg =
      "trying to versionize page which does not exist: static/nope.css, current: "
      "blog/post/index.html";
  EXPECT_EQ(out, "Error: " + msg + "\n");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), msg);
}

TEST_F(VersionTest, ProcessingErrorsAndMissingCallerFail) {
  auto got = Call("version", {PageArg(index), "x.broken"});
  ASSERT_FALSE(got.ok());
  // The target's processing error reaches the caller unchanged, with no mention of the link being
  // built.
  EXPECT_EQ(got.error().message(), "processor 'no-such-processor' not found");
  // The target exists here, so the failure comes from the null calling page alone.
  EXPECT_FALSE(Call("version", {PageArg(nullptr), "static/style.css"}).ok());
}

}  // namespace
}  // namespace kelvara

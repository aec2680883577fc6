/*
 * Exercises the template functions by name through the shared table, and the helpers HasChanged,
 * SameValue and Some directly. Call looks a function up and runs its body with a fresh context,
 * and Text turns the result into a string to compare. The table and the values remembered for
 * "changed" outlive a single test, so each test that remembers values uses keys of its own. The
 * exec tests start real programs, and VersionTest builds a small site so that "version" has pages
 * to link from and to.
 */
#include "lib/template_funcs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "lib/page.h"
#include "lib/site.h"
#include "lib/text_funcs.h"
#include "processors/test_site.h"
#include "support/testutil.h"

namespace kelvara {
namespace {

using tmpl::Value;
using testing_site::Printed;
using testing_site::TestSite;

// Calls a function of the table the way the engine does once the arguments
// have been checked.
Result<Value> Call(std::string_view name, std::vector<Value> args) {
  // An unknown name becomes an error result, so a misspelled function fails the calling test with
  // a message instead of dereferencing null.
  const tmpl::Function* fn = TemplateFunctions()->Find(name);
  if (fn == nullptr) return Error("no function " + std::string(name));
  tmpl::Context ctx;
  return fn->body(args, ctx);
}

// A failed result is recorded as a test failure and read as an empty text, so the caller's
// comparison still runs and the test goes on.
std::string Text(const Result<Value>& r) {
  EXPECT_TRUE(r.ok()) << r.error().message();
  return r.ok() ? std::string(r->AsString()) : std::string();
}

TEST(TemplateFunctionsTest, TableHoldsTheLibrary) {
  std::vector<std::string> names;
  for (const auto& [name, fn] : TemplateFunctions()->all()) {
    if (name != "paginator") names.push_back(name);
  }
  // The vectors are compared element by element, so the names must stand in the order in which
  // all() yields them, which is alphabetical here. A new library function needs its entry at that
  // place.
  const std::vector<std::string> want = {
      "base",     "changed",   "contains",     "count",     "cut",     "dir",
      "ends",     "even",      "excerpt",      "exec",      "exectext", "hash",
      "markdown", "matches",   "odd",          "reading_time", "refind", "replace",
      "replacen", "replacere", "some",         "split",     "starts",  "strip_html",
      "strip_newlines", "trim", "truncate",    "version"};
  EXPECT_EQ(names, want);
}

// The entry added here stays in the shared table for the rest of the process. The exact list in
// the test above therefore holds only while that test runs before this one.
TEST(TemplateFunctionsTest, AddIfAbsentKeepsExistingEntries) {
  const tmpl::Function* hash = TemplateFunctions()->Find("hash");
  EXPECT_FALSE(AddTemplateFunctionIfAbsent("hash", {}, [](tmpl::Args, tmpl::Context&) {
    return Result<Value>(Value("replaced"));
  }));
  // Comparing the pointers shows that the entry itself was left in place. The call after it shows
  // that its body still computes the hash: 00620062 equals the Adler-32 of "a", whose low half is
  // 1 + 97 = 98 = 0x62 and whose high half is 0 + 98.
  EXPECT_EQ(TemplateFunctions()->Find("hash"), hash);
  EXPECT_EQ(Text(Call("hash", {"a"})), "00620062");

  EXPECT_TRUE(AddTemplateFunctionIfAbsent("added_in_test", {}, [](tmpl::Args, tmpl::Context&) {
    return Result<Value>(Value("here"));
  }));
  EXPECT_EQ(Text(Call("added_in_test", {})), "here");
}

// The steps depend on their order, since each is compared with the value last given under the same
// key. Only that last value counts: the number 2013 is new again for "year" once the text "2013"
// has come between, and "other" does not see what "year" holds.
TEST(ChangedTest, RemembersAcrossCalls) {
  struct Step {
    std::string key;
    Value value;
    bool want;
  } steps[] = {
      {"year", Value(2012), true},   {"year", Value(2012), false}, {"year", Value(2013), true},
      {"year", Value("2013"), true},  // a text is not a number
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
  // The new text has the same length and overwrites the characters the view pointed at. Had only
  // the view been kept, the entry would now read 2099 and the next call would report a change.
  page = "2099";
  EXPECT_FALSE(*HasChanged("borrowed", Value("2012")));
}

TEST(ChangedTest, UncomparableValuesFail) {
  Value list = Value::List({Value(1)});
  ASSERT_TRUE(*HasChanged("list", list));
  // The lists hold equal elements, yet the comparison is an error rather than true or false. The
  // wording is that of Go's runtime panic for the same comparison.
  auto got = HasChanged("list", Value::List({Value(1)}));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "runtime error: comparing uncomparable type []interface {}");
  // Another type compares unequal without looking inside.
  EXPECT_TRUE(*HasChanged("list", Value("x")));

  // Both calls go through Call, which makes a new context each time. The second still meets the
  // map the first one left, so the memory does not live in the context.
  auto call = Call("changed", {"map", Value::Map(tmpl::ValueMap{})});
  ASSERT_TRUE(call.ok());
  EXPECT_FALSE(Call("changed", {"map", Value::Map(tmpl::ValueMap{})}).ok());
}

TEST(ChangedTest, ObjectsCompareByIdentity) {
  static const tmpl::ObjectType thing("*main.Thing");
  int a = 0, b = 0;
  EXPECT_TRUE(*SameValue(Value::Object(&a, thing), Value::Object(&a, thing)));
  // Both ints are 0, so only their addresses can tell the objects apart.
  EXPECT_FALSE(*SameValue(Value::Object(&a, thing), Value::Object(&b, thing)));
  // A null object still carries its type and so differs from the plain nil, as a typed nil pointer
  // does in a Go interface. Two nulls of the same type are equal.
  EXPECT_FALSE(*SameValue(Value::Object<int>(nullptr, thing), Value::Nil()));
  EXPECT_TRUE(*SameValue(Value::Object<int>(nullptr, thing), Value::Object<int>(nullptr, thing)));
  std::vector<std::string> tags = {"a"};
  // A string list is uncomparable even with itself: the shared address does not make it an object
  // compared by identity.
  EXPECT_FALSE(SameValue(Value::Strings(&tags), Value::Strings(&tags)).ok());
}

// What counts is whether the printed text is empty, not whether the value is true. Nil and empty
// values are passed over, but false, 0 and a null object print as "false", "0" and "<nil>" and so
// end the search.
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

TEST(ExecTest, RunsProgramsAndReportsFailures) {
  EXPECT_EQ(Text(Call("exec", {"echo", "a", "b"})), "a b\n");
  // Standard output and standard error end up in one text, in the order they were written.
  EXPECT_EQ(Text(Call("exec", {"sh", "-c", "echo out; echo err >&2; echo out2"})),
            "out\nerr\nout2\n");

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

TEST(ExecTest, FindsProgramsInTheCurrentDirectory) {
  testing::TempDir tmp;
  testing::WriteFile(tmp / "tool", "#!/bin/sh\necho tool \"$@\"\n");
  chmod((tmp / "tool").c_str(), 0755);
  testing::WriteFile(tmp / "plain", "#!/bin/sh\necho no\n");  // no execute bit
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(tmp.path().c_str()), 0);
  auto tool = Call("exec", {"tool", "x"});
  auto plain = Call("exec", {"plain"});
  auto dotted = Call("exec", {"./tool"});
  // The working directory belongs to the whole process, so it is restored before the results are
  // checked. A failed ASSERT returns at once and would otherwise leave later tests in the
  // temporary directory.
  ASSERT_EQ(chdir(old), 0);
  EXPECT_EQ(Text(tool), "tool x\n");
  ASSERT_FALSE(plain.ok());
  EXPECT_EQ(plain.error().message(), "command 'plain' not found");
  EXPECT_EQ(Text(dotted), "tool\n");
}

TEST(ExecTest, TextGoesToStandardInput) {
  // The last argument is the input and the ones before it form the command line. No line end is
  // added to the input, hence none in the output.
  EXPECT_EQ(Text(Call("exectext", {"tr", "a-z", "A-Z", "hello"})), "HELLO");
  EXPECT_EQ(Text(Call("exectext", {"cat", ""})), "");

  // With one argument there is only the program. An empty text, as in the call above, does count
  // as given.
  auto noText = Call("exectext", {"cat"});
  ASSERT_FALSE(noText.ok());
  EXPECT_EQ(noText.error().message(), "exectext: no text given for the program's input");

  auto failed = Call("exectext", {"sh", "-c", "cat; exit 3", "in"});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "exit status 3");
}

TEST(ExecTest, ProgramThatIgnoresItsInputAndWritesALot) {
  // Neither side may wait on the other: the program never reads its 8 MB of
  // input and writes 4 MB before it exits.
  std::string input(8 << 20, 'x');
  // The input comes last and is therefore not passed to sh as an argument. Unread input is no
  // failure when the program exits with 0.
  auto got = Call("exectext", {"sh", "-c", "head -c 4194304 /dev/zero", input});
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(got->AsString().size(), 4u << 20);
}

TEST(MarkdownFunctionTest, LastArgumentIsTheText) {
  EXPECT_EQ(Text(Call("markdown", {"*hi*"})), "<p><em>hi</em></p>\n");
  // An unknown option before the text changes nothing, so both calls must render alike.
  EXPECT_EQ(Text(Call("markdown", {"unknown-option", "# T"})),
            Text(Call("markdown", {"# T"})));
  auto none = Call("markdown", {});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(), "markdown: no text given");
}

// A site with a Markdown page, a stylesheet and an empty text without rule,
// a page whose rule fails, and pages at the top and two levels down.
class VersionTest : public ::testing::Test {
 protected:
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
  // Wraps the page the way a template would pass it as the calling page. A null p gives an object
  // without a page, which the test of the missing caller uses.
  Value PageArg(Page* p) { return Value::Object(p, PageTypeStandIn()); }
  static const tmpl::ObjectType& PageTypeStandIn() {
    static const tmpl::ObjectType type("*main.Page");
    return type;
  }

  TestSite ts;
  Page *notes, *css, *plain, *broken, *index, *post;
};

TEST_F(VersionTest, LinksWithTheHashOfTheProcessedContent) {
  // The expected hash is taken from the rendered HTML, not from the source "*x*", so a change in
  // rendering alone also changes the link.
  const std::string html = Hash("<p><em>x</em></p>\n");
  // The prefix climbs from the calling page's directory to the top: blog/post/index.html lies two
  // levels down and gets "../../", while index.html gets "./".
  EXPECT_EQ(Text(Call("version", {PageArg(post), "notes.md"})), "../../notes.md?v=" + html);
  // Asking for the link is enough to have the page processed, because the hash needs its output.
  EXPECT_TRUE(notes->Processed());
  EXPECT_EQ(Text(Call("version", {PageArg(index), "notes.md"})), "./notes.md?v=" + html);
  // Without a rule the file's text counts, also when it is empty.
  EXPECT_EQ(Text(Call("version", {PageArg(post), "static/style.css"})),
            "../../static/style.css?v=" + Hash("body{}"));
  EXPECT_EQ(Text(Call("version", {PageArg(index), "static/plain.txt"})),
            "./static/plain.txt?v=00000001");
}

TEST_F(VersionTest, MissingPageIsReportedAndFails) {
  Result<Value> got = Value();
  // The call runs inside Printed so that its output can be compared. The result is carried out
  // through the captured variable, as the same message must be both printed and returned.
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
  EXPECT_EQ(got.error().message(), "processor 'no-such-processor' not found");
  EXPECT_FALSE(Call("version", {PageArg(nullptr), "static/style.css"}).ok());
}

}  // namespace
}  // namespace kelvara

// Template sets: members per file and per definition, replacement rules,
// copies, function tables, delimiters and re-entrant execution.
#include "template/set.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "template/testdata.h"

namespace kelvara::tmpl {
namespace {

// Gives each test its own directory for template files and removes it with its contents
// afterwards.
class TemplateSetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so the pattern has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/kelvara-set-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  std::string Write(const std::string& name, const std::string& text) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path) << text;
    return path;
  }

  // Folds both outcomes into one string, so a table of cases can list results and errors in the
  // same column. Output written before an error is dropped; only the message comes back, after
  // "ERROR ".
  static std::string Exec(const Set& set, const std::string& name, const Value& data = Value()) {
    std::string out;
    if (Error err = set.Execute(name, data, out)) return "ERROR " + err.message();
    return out;
  }

  std::string dir_;
};

TEST_F(TemplateSetTest, FilesAndDefinitionsBecomeMembers) {
  Set set("no-idea-what-to-pass-here");
  std::string base =
      Write("base.tmpl", "{{define \"header\"}}H1{{end}}BASE {{template \"header\"}}");
  // This file has no text outside its definition, so its own tree is empty. It is still expected
  // in Names below, because no earlier member has that name to protect.
  std::string page = Write("page.tmpl", "{{define \"footer\"}}F{{end}}");
  // An Error converts to true when it holds a failure, so ASSERT_FALSE here means that parsing
  // succeeded.
  ASSERT_FALSE(set.ParseFiles({base, page}));
  EXPECT_EQ(set.Names(), (std::vector<std::string>{"base.tmpl", "footer", "header", "page.tmpl"}));
  EXPECT_EQ(Exec(set, "base.tmpl"), "BASE H1");
  EXPECT_EQ(Exec(set, "footer"), "F");
  EXPECT_EQ(Exec(set, "nope"),
            "ERROR template: no template \"nope\" associated with template "
            "\"no-idea-what-to-pass-here\"");
}

TEST_F(TemplateSetTest, LaterDefinitionReplacesButEmptyDoesNot) {
  struct {
    const char* name;
    const char* second;
    const char* want;
  } cases[] = {
      {"non-empty replaces", "{{define \"header\"}}H2{{end}}", "H2"},
      {"blank does not replace", "{{define \"header\"}} \n {{end}}", "H1"},
      {"comment only does not replace", "{{define \"header\"}}{{/* x */}}{{end}}", "H1"},
  };
  for (const auto& c : cases) {
    // Each case starts with a new set, while the two files are rewritten under the same names. The
    // order of a before b matters: the second definition of "header" is the one tested for
    // replacing the first.
    Set set("s");
    std::string a = Write("a.tmpl", "{{define \"header\"}}H1{{end}}");
    std::string b = Write("b.tmpl", c.second);
    ASSERT_FALSE(set.ParseFiles({a, b})) << c.name;
    EXPECT_EQ(Exec(set, "header"), c.want) << c.name;
  }
}

TEST_F(TemplateSetTest, FailedParseKeepsNothing) {
  Set set("s");
  ASSERT_FALSE(set.Parse("keep", "kept"));
  // The definition of y is complete before the broken action in x is reached. The parse error
  // returns before any tree is merged, so neither name may appear.
  Error err = set.Parse("x", "{{define \"y\"}}ok{{end}}{{.X }");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "template: x:1: unexpected \"}\" in operand");
  EXPECT_FALSE(set.Has("x"));
  EXPECT_FALSE(set.Has("y"));
  EXPECT_EQ(Exec(set, "keep"), "kept");

  std::string good = Write("good.tmpl", "{{define \"g\"}}g{{end}}");
  std::string bad = Write("bad.tmpl", "{{if}}");
  // The first file parses and is merged into the working table before the second fails. That table
  // is then discarded, which is why "g" must be missing although its own file was valid.
  err = set.ParseFiles({good, bad});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "template: bad.tmpl:1: missing value for if");
  EXPECT_FALSE(set.Has("g"));
}

TEST_F(TemplateSetTest, FileErrors) {
  Set set("s");
  Error err = set.ParseFiles({dir_ + "/missing.tmpl"});
  ASSERT_TRUE(err);
  // The system's text starts with a capital letter; the expected message has it lowered.
  EXPECT_EQ(err.message(), "open " + dir_ + "/missing.tmpl: no such file or directory");
  err = set.ParseFiles({});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "template: no files named in call to ParseFiles");
}

TEST_F(TemplateSetTest, ExecutionErrorsNameTheFile) {
  Set set("s");
  std::string path = Write("site.tmpl", "{{define \"page\"}}\n  {{.Nope}}{{end}}");
  ASSERT_FALSE(set.ParseFiles({path}));
  EXPECT_EQ(Exec(set, "page", Value("text")),
            "ERROR template: site.tmpl:2:4: executing \"page\" at <.Nope>: can't evaluate field "
            "Nope in type string");
}

TEST_F(TemplateSetTest, CopyIsIsolated) {
  Set site("s");
  ASSERT_FALSE(site.Parse("base", "{{define \"header\"}}SITE{{end}}"));
  Set copy = site.Copy();
  // Both sets start with the same table. This parse gives the copy a new one in which "header" is
  // replaced, so the copy prints OWN while the original still prints SITE.
  ASSERT_FALSE(copy.Parse("ad-hoc", "{{define \"header\"}}OWN{{end}}[{{template \"header\"}}]"));
  EXPECT_EQ(Exec(copy, "ad-hoc"), "[OWN]");
  EXPECT_EQ(Exec(site, "header"), "SITE");
  EXPECT_FALSE(site.Has("ad-hoc"));

  // The copy shares the namespace: it reaches the site's members.
  Set other = site.Copy();
  ASSERT_FALSE(other.Parse("ad-hoc", "<{{template \"header\"}}>"));
  EXPECT_EQ(Exec(other, "ad-hoc"), "<SITE>");
}

TEST_F(TemplateSetTest, FunctionTable) {
  auto funcs = std::make_shared<FuncMap>();
  using P = ParamKind;
  funcs->Add("upper", {P::String}, [](Args a, Context&) -> Result<Value> {
    std::string s(a[0].AsString());
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return Value(s);
  });
  // The first argument is the separator and the rest are the parts, so the loop starts at 1 and
  // writes a separator only from the second part on: "-", "a", "b", "c" gives "a-b-c". A separator
  // alone gives an empty string, and a piped value arrives as the last part.
  funcs->Add("join", Signature::Variadic({P::String, P::String}),
             [](Args a, Context&) -> Result<Value> {
               std::string s;
               for (size_t i = 1; i < a.size(); i++) {
                 if (i > 1) s += a[0].AsString();
                 s += a[i].AsString();
               }
               return Value(s);
             });
  funcs->Add("fail", {}, [](Args, Context&) -> Result<Value> { return Error("nope"); });
  // Shares its name with a built-in function, to check that the set's own table wins: the result
  // is "mine" and not a length.
  funcs->Add("len", {P::Any}, [](Args, Context&) -> Result<Value> { return Value("mine"); });
  struct {
    const char* text;
    const char* want;
  } cases[] = {
      {"{{upper \"ab\"}}", "AB"},
      {"{{\"ab\" | upper}}", "AB"},
      {"{{join \"-\" \"a\" \"b\" \"c\"}} [{{join \",\"}}]", "a-b-c []"},
      {"{{\"c\" | join \"+\" \"a\" \"b\"}}", "a+b+c"},
      {"{{len 1}}", "mine"},
      {"{{upper 3}}", "ERROR template: t:1:8: executing \"t\" at <3>: expected string; found 3"},
      {"{{upper}}",
       "ERROR template: t:1:2: executing \"t\" at <upper>: wrong number of args for upper: want 1 "
       "got 0"},
      {"{{join}}",
       "ERROR template: t:1:2: executing \"t\" at <join>: wrong number of args for join: want at "
       "least 1 got 0"},
      {"{{fail}}", "ERROR template: t:1:2: executing \"t\" at <fail>: error calling fail: nope"},
  };
  for (const auto& c : cases) {
    Set set("s", funcs);
    ASSERT_FALSE(set.Parse("t", c.text)) << c.text;
    EXPECT_EQ(Exec(set, "t"), c.want) << c.text;
  }
  // Without a function table the unknown name already fails in Parse. The argument 1, which has
  // the wrong type for upper, is never looked at by an execution.
  Set bare("s");
  Error err = bare.Parse("t", "{{upper 1}}");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "template: t:1: function \"upper\" not defined");
}

TEST_F(TemplateSetTest, Delimiters) {
  Set set("s");
  set.SetDelims("[[", "]]");
  // With other delimiters, {{x}} is plain text. The dashes trim the spaces on both sides of the
  // value and the comment prints nothing, which leaves "{{x}}v".
  ASSERT_FALSE(set.Parse("t", "{{x}} [[- .Str -]] [[/* c */]]"));
  ValueMap m;
  m["Str"] = "v";
  EXPECT_EQ(Exec(set, "t", Value::Map(m)), "{{x}}v");
}

TEST_F(TemplateSetTest, MethodMayExecuteAnotherMember) {
  Set set("s");
  ASSERT_FALSE(set.Parse("inner", "<{{.Title}}>"));
  ASSERT_FALSE(set.Parse("outer", "{{range .}}{{.Render}}{{end}}"));
  testing::Item a, b;
  a.Title = "A";
  b.Title = "B";
  // Render runs "inner" through this pointer while "outer" is still ranging, so two executions of
  // one set are active at once. The list below holds plain pointers to a and b, which live until
  // the test ends.
  a.set = b.set = &set;
  auto items = std::make_shared<testing::ItemList>(testing::ItemList{&a, &b});
  EXPECT_EQ(Exec(set, "outer", testing::MakeItems(items)), "<A><B>");
}

TEST_F(TemplateSetTest, DepthLimitCountsNestedExecutions) {
  // A member that runs itself through a method: the nesting goes through
  // separate executions and still ends with an error.
  Set set("s");
  // Render executes "inner" again with the same item, so each level starts a new execution from
  // within the last. A depth counted per execution would start afresh each time and never reach
  // the limit.
  ASSERT_FALSE(set.Parse("inner", "{{.Render}}"));
  testing::Item a;
  a.set = &set;
  std::string out = Exec(set, "inner", Value::Object(&a, testing::ItemType()));
  // The failure text shows no more than the first 300 characters of the result.
  EXPECT_NE(out.find("exceeded maximum template depth"), std::string::npos) << out.substr(0, 300);
}

}  // namespace
}  // namespace kelvara::tmpl

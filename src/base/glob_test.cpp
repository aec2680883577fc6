#include "base/glob.h"

#include <gtest/gtest.h>

namespace kelvara {
namespace {

TEST(GlobTest, Matches) {
  struct Case {
    const char* pattern;
    const char* path;
    bool want;
  } cases[] = {
      {"*.md", "a.md", true},
      {"*.md", "a/b.md", false},  // * never crosses '/'
      {"blog/*.md", "blog/x.md", true},
      {"**/*.md", "a.md", true},
      {"**/*.md", "a/b/c.md", true},
      {"a/**", "a", true},
      {"a/**", "a/b/c", true},
      {"a/**/b", "a/b", true},
      {"a/**/b", "a/x/y/b", true},
      {"a**b", "axxb", true},  // ** inside an element is a plain *
      {"a**b", "ax/xb", false},
      {"?.md", "a.md", true},
      {"?.md", "é.md", true},  // one character, not one byte
      {"?.md", "/.md", false},
      {"[a-c].txt", "b.txt", true},
      {"[a-c].txt", "d.txt", false},
      {"[^a-c].txt", "d.txt", true},
      {"[!a].txt", "!.txt", true},  // ! is an ordinary character
      {"[\\]].txt", "].txt", true},
      {"{a,b}.md", "b.md", true},
      {"{a,b}.md", "c.md", false},
      {"{a,{b,c}d}.md", "cd.md", true},
      {"x.{md,*}", "x.txt", true},
      {"{a,b}{c,d}", "bd", true},
      {"{,x}y", "y", true},
      {"a{}b", "ab", true},
      {"a}b,c", "a}b,c", true},  // outside braces, plain characters
      {"{a\\,b,c}", "a,b", true},
      {"[{]x", "{x", true},
      {"{blog,news}/**/*.md", "news/2020/x.md", true},
      {"\\*.md", "*.md", true},
      {"\\*.md", "a.md", false},
      {"index.html", "index.html", true},
      {"", "", true},
      {"", "a", false},
      {"blog/*.md", "blog", false},  // fewer elements than the pattern
      {"a/b", "a/b/", false},        // an empty last element
      {"a/b/", "a/b/", true},
      // More elements than are kept in place for the usual path.
      {"**/x", "1/2/3/4/5/6/7/8/9/10/11/12/13/14/15/16/17/18/19/20/x", true},
      {"*/*/*/*/*/*/*/*/*/*/*/*/*/*/*/*/*/*/*/*",
       "1/2/3/4/5/6/7/8/9/10/11/12/13/14/15/16/17/18/19/20", true},
      {"*/*/*/*/*/*/*/*/*/*/*/*/*/*/*/*/*/*/*",
       "1/2/3/4/5/6/7/8/9/10/11/12/13/14/15/16/17/18/19/20", false},
  };
  for (const auto& c : cases) {
    auto got = GlobMatch(c.pattern, c.path);
    ASSERT_TRUE(got.ok()) << c.pattern;
    EXPECT_EQ(*got, c.want) << c.pattern << " ~ " << c.path;
  }
}

TEST(GlobTest, Malformed) {
  for (const char* pattern : {"[", "a[b", "[]", "[a-]", "[-a]", "{a,b", "a\\", "[a\\"}) {
    auto got = GlobMatch(pattern, "a");
    ASSERT_FALSE(got.ok()) << pattern;
    EXPECT_EQ(got.error().message(), "syntax error in pattern");
  }
}

// Hostile patterns cost bounded work: brace groups stop at a cap with an
// error that says so, and many "**" never try every split of a path.
TEST(GlobTest, HostilePatternsAreBounded) {
  std::string groups;
  for (int i = 0; i < 13; ++i) groups += "{a,b,c}";
  auto tooMany = Glob::Compile(groups + "*.md");
  ASSERT_FALSE(tooMany.ok());
  EXPECT_EQ(tooMany.error().message(), "pattern has more than 1024 alternatives in braces");
  std::string ten;
  for (int i = 0; i < 10; ++i) ten += "{a,b}";
  auto atCap = Glob::Compile(ten + ".md");
  ASSERT_TRUE(atCap.ok());
  EXPECT_TRUE(atCap->Match("abababbbaa.md"));

  // Nesting and long runs of groups cost a pass over the pattern, however
  // deep or long: 100,000 levels would blow the stack of a recursive
  // expansion, and the runs take quadratic time copying the pattern.
  const std::string nested = std::string(100000, '{') + "a" + std::string(100000, '}');
  auto deepGroups = Glob::Compile(nested + ".md");
  ASSERT_TRUE(deepGroups.ok());
  EXPECT_TRUE(deepGroups->Match("a.md"));
  std::string run;
  for (int i = 0; i < 100000; ++i) run += "{a}";
  auto longRun = Glob::Compile(run);
  ASSERT_TRUE(longRun.ok());
  EXPECT_TRUE(longRun->Match(std::string(100000, 'a')));
  auto wide = Glob::Compile(ten + std::string(1 << 13, 'x'));
  ASSERT_FALSE(wide.ok());
  EXPECT_EQ(wide.error().message(), "pattern expands to more than 4 MiB in braces");

  std::string stars, deep;
  for (int i = 0; i < 20; ++i) stars += "**/x/";
  for (int i = 0; i < 60; ++i) deep += "x/";
  auto g = Glob::Compile(stars + "y");
  ASSERT_TRUE(g.ok());
  EXPECT_FALSE(g->Match(deep + "z"));
  EXPECT_TRUE(g->Match(deep + "y"));
}

}  // namespace
}  // namespace kelvara

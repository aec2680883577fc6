/*
 * Table tests for the path and text helpers, which need no files because those helpers work on the
 * text alone. Each row pairs an input with its exact result, and the checks do not stop at a
 * failure, so one run reports every row that differs.
 */
#include "base/utils.h"

#include <gtest/gtest.h>

namespace kelvara {
namespace {

TEST(PathTest, Join) {
  struct Case {
    std::vector<std::string_view> parts;
    std::string want;
  } cases[] = {
      {{"a", "b"}, "a/b"},
      {{"a/", "/b"}, "a/b"},
      {{"site/", "/var/www"}, "site/var/www"},
      {{"", "/var/www"}, "/var/www"},
      {{"", ""}, ""},
      {{"a", ""}, "a"},
      {{"a//b", "./c/"}, "a/b/c"},
      {{"a/b", "../c"}, "a/c"},
      {{"..", "a"}, "../a"},
      {{"/", "..", "a"}, "/a"},
      {{"a", ".."}, "."},
  };
  for (const auto& c : cases) {
    std::string got;
    // An initializer_list cannot be built from a vector, so the row's size picks the call. Rows
    // must hold two or three parts; with another size JoinPath is not called and `got` stays
    // empty.
    if (c.parts.size() == 2) got = JoinPath(c.parts[0], c.parts[1]);
    if (c.parts.size() == 3) got = JoinPath({c.parts[0], c.parts[1], c.parts[2]});
    EXPECT_EQ(got, c.want) << c.parts[0] << " + " << c.parts[1];
  }
}

// Paths clean already come back as they are; any empty, "." or ".."
// element, or a slash at the end, is taken out.
TEST(PathTest, Clean) {
  // Names that merely start with dots, such as ".hidden" and "...", are ordinary elements and must
  // stay.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"a/b/c.html", "a/b/c.html"},
      {".hidden/x", ".hidden/x"},
      {"a/.b/...", "a/.b/..."},
      {"/var/www", "/var/www"},
      {"/", "/"},
      {"", "."},
      {".", "."},
      {"..", ".."},
      {"../..", "../.."},
      {"/..", "/"},
      {"//", "/"},
      {"a/", "a"},
      {"a//b", "a/b"},
      {"./a", "a"},
      {"a/.", "a"},
      {"a/..", "."},
      {"a/b/../c", "a/c"},
      {"../a/./b/", "../a/b"},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(CleanPath(path), want) << path;
}

// Rows with `ok` false expect an error: one path is absolute and the other is not, or the base
// climbs with ".." where the target does not.
TEST(PathTest, Rel) {
  struct Case {
    std::string base, target, want;
    bool ok;
  } cases[] = {
      {"site/src", "site/src/blog/a.md", "blog/a.md", true},
      {"a/b", "a/b", ".", true},
      {"a/b", "a/c/d", "../c/d", true},
      {"a/b/c", "a", "../..", true},
      {"/a", "b", "", false},
      {"a", "/b", "", false},
      {"../a", "b", "", false},
      {".", "x/y", "x/y", true},
      {"", "x", "x", true},
  };
  for (const auto& c : cases) {
    auto got = RelPath(c.base, c.target);
    EXPECT_EQ(got.ok(), c.ok) << c.base << " -> " << c.target;
    // The value is read only when there is one, so a row that fails unexpectedly is reported by
    // the check above instead of reading a missing value.
    if (got && c.ok) {
      EXPECT_EQ(*got, c.want) << c.base << " -> " << c.target;
    }
  }
}

TEST(PathTest, BaseDirExt) {
  EXPECT_EQ(BaseName("a/b.md"), "b.md");
  EXPECT_EQ(BaseName("a/b/"), "b");
  EXPECT_EQ(BaseName(""), ".");
  EXPECT_EQ(BaseName("///"), "/");
  EXPECT_EQ(DirName("a/b/c.md"), "a/b");
  EXPECT_EQ(DirName("c.md"), ".");
  EXPECT_EQ(DirName("/c.md"), "/");
  EXPECT_EQ(Ext("a/b.tar.gz"), ".gz");
  EXPECT_EQ(Ext("a.b/c"), "");
  EXPECT_EQ(Ext("a/.hidden"), ".hidden");
}

TEST(TextTest, Helpers) {
  // With n of 2 only the first colon splits; the second stays inside the last piece.
  EXPECT_EQ(TrimSplitN(" a : b : c ", ":", 2), (std::vector<std::string>{"a", "b : c"}));
  EXPECT_EQ(TrimSplitN("abc", ":", 2), (std::vector<std::string>{"abc"}));
  EXPECT_EQ(NonEmptySplit(" a  b ", " "), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(Split("a  b", " "), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(SliceStringIndexOf({"x", "y", "y"}, "y"), 1);
  EXPECT_EQ(SliceStringIndexOf({"x"}, "z"), -1);
}

}  // namespace
}  // namespace kelvara

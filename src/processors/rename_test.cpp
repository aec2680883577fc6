/*
 * Calls ProcessRename on single pages and checks both the resulting path and the exact error text.
 * Successful and failing renames share one table, and targets that would leave the output
 * directory have a test of their own.
 */
#include "processors/rename.h"

#include <gtest/gtest.h>

#include "support/test_site.h"

namespace kelvara {
namespace {

using testing_site::TestSite;

// One rename: a page at `before`, matched by rule pattern `pattern`, is renamed with the argument
// `target`.
struct RenameCase {
  std::string pattern;
  std::string before;
  std::string target;
  std::string after;  // the path, or the error message
  // Decides how `after` is read; rows that expect success leave it out.
  bool ok = true;
};

// Among the less obvious rows, "beta.2.md" keeps its inner dot because the stem runs up to the
// final ".md", and "x(1)+[2].md" shows that special characters in a file name pass through
// untouched.
TEST(RenameProcessorTest, Table) {
  TestSite ts;
  const std::vector<RenameCase> cases = {
      {"*.md", "blog/post.md", "*.html", "blog/post.html"},
      {"blog/*.md", "blog/post.md", "../archive/*.html", "archive/post.html"},
      {"*.md", "beta.2.md", "*.txt", "beta.2.txt"},
      {"blog/*.md", "blog/hello.md", "*.html", "blog/hello.html"},
      {"about.md", "about.md", "about/index.html", "about/index.html"},
      {"*.md", "blog/post.md", "*-*.html", "blog/post-*.html"},
      {"*.md", "blog/post.md", "fixed.html", "blog/fixed.html"},
      {"*.md", "x(1)+[2].md", "*.html", "x(1)+[2].html"},
      {"post-*.md", "blog/post-hello.md", "*/index.html", "blog/hello/index.html"},
      {"about.md", "about.md", "*.html", "'rename' rule cannot rename 'about.md' to '*.html'",
       false},
      // No stem: an earlier command changed the extension the pattern names.
      {"*.md", "post.html", "*.txt", "'rename' rule cannot rename '*.md' to '*.txt'", false},
      // The "*" lies in a directory part of the pattern.
      {"*/index.md", "blog/index.md", "*.html",
       "'rename' rule cannot rename '*/index.md' to '*.html'", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern + " " + c.before + " " + c.target);
    auto page = ts.NewPage(c.before, "", c.pattern);
    Error err = ProcessRename(*page, {c.target});
    if (c.ok) {
      ASSERT_FALSE(err) << err.message();
      EXPECT_EQ(page->Path, c.after);
    } else {
      ASSERT_TRUE(err);
      EXPECT_EQ(err.message(), c.after);
      // A refused rename must not leave a half-changed path behind.
      EXPECT_EQ(page->Path, c.before);
    }
  }
}

TEST(RenameProcessorTest, Errors) {
  TestSite ts;
  // The same page serves every call below, which works because each of them fails and leaves it as
  // it was.
  auto page = ts.NewPage("blog/post.md", "", "blog/*.md");
  Error err = ProcessRename(*page, {});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "'rename' rule needs an argument");

  // A target that climbs out of the output directory keeps the path.
  for (const char* target : {"../../*.html", "../../../etc/passwd", ".."}) {
    // From "blog", the target ".." leads to the output directory itself, which is refused because
    // it names no file.
    SCOPED_TRACE(target);
    err = ProcessRename(*page, {target});
    ASSERT_TRUE(err);
    EXPECT_NE(err.message().find("blog/post.md"), std::string::npos) << err.message();
    EXPECT_EQ(page->Path, "blog/post.md");
  }
}

}  // namespace
}  // namespace kelvara

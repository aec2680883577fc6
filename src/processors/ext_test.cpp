/*
 * Covers the two processors that rewrite the end of a page's path: one replaces the extension, the
 * other turns an HTML file into a directory index. Failing calls must also leave the path alone.
 */
#include "processors/ext.h"

#include <gtest/gtest.h>

#include "processors/directorify.h"
#include "support/test_site.h"

namespace kelvara {
namespace {

using testing_site::TestSite;

struct PathCase {
  std::string before;
  std::vector<std::string> args;
  std::string after;
};

// Only the last extension goes, and a dot in a directory name does not count. The name ".hidden"
// is all extension, so nothing of it remains. Arguments after the first are ignored.
TEST(ExtProcessorTest, ReplacesLastExtension) {
  TestSite ts;
  const std::vector<PathCase> cases = {
      {"blog/post.md", {".html"}, "blog/post.html"},
      {"README", {".html"}, "README.html"},
      {"archive.tar.gz", {".zip"}, "archive.tar.zip"},
      {"lib.d/notes", {".txt"}, "lib.d/notes.txt"},
      {"post.md", {"html"}, "posthtml"},
      {".hidden", {".txt"}, ".txt"},
      {"a.md", {".html", "ignored"}, "a.html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    auto page = ts.NewPage(c.before);
    ASSERT_FALSE(ProcessExt(*page, c.args));
    EXPECT_EQ(page->Path, c.after);
    // Source keeps the original name; only Path changes.
    EXPECT_EQ(page->Source, c.before);
  }
}

TEST(ExtProcessorTest, NeedsAnArgument) {
  TestSite ts;
  auto page = ts.NewPage("a.md");
  Error err = ProcessExt(*page, {});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "'ext' rule requires an extension prefixed with dot");
  EXPECT_EQ(page->Path, "a.md");

  // Dropping ".md" gives "a.d/../../../x": one directory down and three up, which ends above the
  // output root.
  err = ProcessExt(*page, {".d/../../../x"});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(),
            "'ext' rule cannot give page a.md the path 'a.d/../../../x' outside the output "
            "directory");
  EXPECT_EQ(page->Path, "a.md");
}

// The first ".html" in the whole path is replaced, even in the middle of a name or in a directory,
// as the last two rows show.
TEST(DirectorifyProcessorTest, Paths) {
  TestSite ts;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"blog/post.html", "blog/post/index.html"},
      {"about.html", "about/index.html"},
      {"index.html", "index.html"},
      {"blog/index.html", "blog/index.html"},
      {"feed.xml", "feed.xml"},
      {"notes.html.md", "notes/index.html.md"},
      {"a.html/b.html", "a/index.html/b.html"},
  };
  for (const auto& [before, after] : cases) {
    SCOPED_TRACE(before);
    auto page = ts.NewPage(before);
    ASSERT_FALSE(ProcessDirectorify(*page, {}));
    EXPECT_EQ(page->Path, after);
  }
}

}  // namespace
}  // namespace kelvara

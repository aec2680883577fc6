/*
 * Runs ProcessRelativize directly on pages made in memory and compares the rewritten text. One
 * table varies the link while the page path stays fixed, the other varies the path while the link
 * stays fixed.
 */
#include "processors/relativize.h"

#include <gtest/gtest.h>

#include "support/test_site.h"

namespace kelvara {
namespace {

using testing_site::TestSite;

// The page lies two directories deep, so the prefix is "../../". Rewritten values come out in
// double quotes whatever they had before, while links left alone keep theirs. "HREF" stays because
// matching is case-sensitive; "data-src" changes because it ends in "src".
TEST(RelativizeProcessorTest, LinksOfNestedPage) {
  TestSite ts;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"(<a href="/about/">)", R"(<a href="../../about/">)"},
      {R"(<img src='/img/a.png'>)", R"(<img src="../../img/a.png">)"},
      {R"(<a href="/">)", R"(<a href="../../">)"},
      {R"(<link href="//cdn.example/x.css">)", R"(<link href="//cdn.example/x.css">)"},
      {R"(<a href="about/">)", R"(<a href="about/">)"},
      {R"(<a HREF="/x">)", R"(<a HREF="/x">)"},
      {R"(<img data-src="/lazy.png">)", R"(<img data-src="../../lazy.png">)"},
      {R"(<a href="/a"><img src="/b"><a href='//c'><a href="/d'>)",
       R"(<a href="../../a"><img src="../../b"><a href='//c'><a href="../../d">)"},
  };
  for (const auto& [before, after] : cases) {
    SCOPED_TRACE(before);
    auto page = ts.NewPage("blog/post/index.html", before);
    ASSERT_FALSE(ProcessRelativize(*page, {}));
    EXPECT_EQ(page->Content(), after);
  }
}

TEST(RelativizeProcessorTest, PrefixFollowsPath) {
  TestSite ts;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"index.html", "./"},     {"about.html", "./"},       {"blog/post.html", "../"},
      {"a/b/c.html", "../../"}, {"blog/index.html", "../"},
  };
  for (const auto& [path, prefix] : cases) {
    SCOPED_TRACE(path);
    auto page = ts.NewPage("src.html", R"(<a href="/about/">)");
    // The prefix must come from Path: "src.html" alone would give "./" in each case.
    page->Path = path;  // as a path processor left it
    ASSERT_FALSE(ProcessRelativize(*page, {}));
    EXPECT_EQ(page->Content(), "<a href=\"" + prefix + "about/\">");
  }
}

}  // namespace
}  // namespace kelvara

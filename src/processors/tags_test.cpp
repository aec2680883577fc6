/*
 * Exercises tag pages in two ways: by collecting posts with a header through a test site, so that
 * the rules run the `tags` command, and by calling ProcessTags directly on a hand-made page. The
 * checks rest mainly on the ordered list of sources, which shows which pages were made and when,
 * and on captured error output.
 */
#include "processors/tags.h"

#include <gtest/gtest.h>

#include "support/test_site.h"

namespace kelvara {
namespace {

using testing_site::Printed;
using testing_site::TestSite;
using Sources = std::vector<std::string>;

// Gives each test a fresh site with one rule for posts and one for the tag pages they produce.
class TagsProcessorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // `config` must come before `tags`, because it reads the header that the tags are taken from.
    ts_.AddRule("blog/*.md:", {"config", "tags tags/*.tag"});
    ts_.AddRule("*.tag: blog/*.md", {"ext .html", "directorify"});
  }
  // Collects a post whose header holds the given comma-separated tags.
  Page* Post(const std::string& source, const std::string& tags) {
    return ts_.Collect(source, "title: " + source + "\ntags: " + tags + "\n----\nbody");
  }
  TestSite ts_;
};

TEST_F(TagsProcessorTest, OnePagePerTag) {
  std::string out = Printed([&] {
    Post("blog/first.md", "blog, news");
    Post("blog/second.md", "news, web");
  });
  // Errors for single tags are printed and not returned, so empty output is the proof that none
  // occurred.
  EXPECT_EQ(out, "");
  // Tag pages stand before the post that caused them, as a post joins the list after its early
  // processors have run. The second post adds only "tags/web.tag", since "news" exists by then.
  EXPECT_EQ(ts_.Sources(), (Sources{"tags/blog.tag", "tags/news.tag", "blog/first.md",
                                    "tags/web.tag", "blog/second.md"}));
  Page* news = ts_.site().BySource("tags/news.tag");
  ASSERT_NE(news, nullptr);
  EXPECT_EQ(news->Title, "news");
  // The tag page's own rule has already run: "tags/news.tag" became "tags/news.html" and then
  // "tags/news/index.html".
  EXPECT_EQ(news->Path, "tags/news/index.html");
  EXPECT_EQ(news->Pattern, "*.tag");
  EXPECT_EQ(news->rule, ts_.site().Rules.Find("*.tag")->front().get());
  EXPECT_EQ(news->ModTime.Unix(), 0);
  // The zero time is expressed in the local zone, so its offset is compared with that of a local
  // time and not with zero.
  EXPECT_EQ(news->ModTime.Offset(), Time::UnixLocal(0).Offset());
  // The page counts as read, with empty content, although no text was supplied for it.
  EXPECT_TRUE(news->WasRead());
  EXPECT_EQ(news->Content(), "");
  EXPECT_TRUE(news->Date.IsZero());
  // Tags has no value at all, while Other below holds an empty collection; the two states are told
  // apart.
  EXPECT_FALSE(news->Tags.has_value());
  ASSERT_TRUE(news->Other.has_value());
  EXPECT_TRUE(news->Other->empty());
}

// Covers both a header without tags and a text without any header.
TEST_F(TagsProcessorTest, NoTagsNoPages) {
  ts_.Collect("blog/a.md", "title: a\n----\nbody");
  ts_.Collect("blog/b.md", "no header");
  EXPECT_EQ(ts_.Sources(), (Sources{"blog/a.md", "blog/b.md"}));
}

TEST_F(TagsProcessorTest, TagsMakePathsAsWritten) {
  std::string out = Printed([&] {
    Post("blog/a.md", "two words, web/css, ../../escape, a/../b, ../blog/first, ../tags");
  });
  // Paths are kept as written: "a/../b" stays in the source name and is accepted because it still
  // ends up inside "tags".
  EXPECT_EQ(ts_.Sources(),
            (Sources{"tags/two words.tag", "tags/web/css.tag", "tags/a/../b.tag", "blog/a.md"}));
  // A slash in a tag simply makes a deeper directory.
  EXPECT_EQ(ts_.site().BySource("tags/web/css.tag")->Path, "tags/web/css/index.html");
  // A tag climbing out of the output directory, or out of the directory of
  // its pattern into another part of the site, gets no page; the error line
  // names the page and the other tags still get theirs.
  EXPECT_NE(out.find("Error: Page blog/a.md: tag '../../escape'"), std::string::npos) << out;
  EXPECT_NE(out.find("Error: Page blog/a.md: tag '../blog/first' gives the path "
                     "'tags/../blog/first.tag' outside the directory of 'tags/*.tag'; no tag "
                     "page made\n"),
            std::string::npos)
      << out;
  // "tags/../tags.tag" is inside the output directory but beside "tags", not in it, so it is
  // refused.
  EXPECT_NE(out.find("Error: Page blog/a.md: tag '../tags'"), std::string::npos) << out;
}

// The tag page's source is collected first, and the post must then reuse it without adding a
// second one.
TEST_F(TagsProcessorTest, ExistingSourceServes) {
  ts_.Collect("tags/news.tag", "");
  Post("blog/a.md", "news");
  EXPECT_EQ(ts_.Sources(), (Sources{"tags/news.tag", "blog/a.md"}));
}

TEST(TagsProcessorErrors, Messages) {
  TestSite ts;
  ts.AddRule("blog/*.md:", {"config"});
  ts.AddRule("many/*.tag:", {});
  // Adding the same pattern again gives its paths two rules, which the `tags` command refuses.
  ts.AddRule("many/*.tag:", {});
  ts.AddRule("one/*.tag:", {});
  auto page = ts.NewPage("blog/a.md", "", "blog/*.md");
  // The tags are set by hand, so no header is parsed and no paths are prepared; ProcessTags has to
  // compute them.
  page->Tags = std::vector<std::string>{"a", "b"};
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{}, "'tags' rule needs an argument"},
      {{"none/*.x"}, "Tag path 'none/a.x' does not match any rule"},
      {{"many/*.tag"}, "Tags are not supported with multiple rules. Tag in question: 'many/a.tag'"},
  };
  // Each failure comes at tag "a" or earlier, so the same page can be used again and no page has
  // been added afterwards.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    Error err = ProcessTags(*page, c.args);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.message(), c.message);
  }
  EXPECT_TRUE(ts.Sources().empty());

  // An error stops the loop: earlier tags keep their pages.
  page->Tags = std::vector<std::string>{"a", "b", "c"};
  ts.AddRule("mixed/a.tag:", {});
  ts.AddRule("mixed/b.tag:", {});
  ts.AddRule("mixed/b.tag:", {});
  ts.AddRule("mixed/c.tag:", {});
  // "mixed/a.tag" has one rule and gets its page, "mixed/b.tag" has two and fails, and
  // "mixed/c.tag" is never reached.
  EXPECT_TRUE(ProcessTags(*page, {"mixed/*.tag"}));
  EXPECT_EQ(ts.Sources(), (Sources{"mixed/a.tag"}));
}

// Each tags command of a rule makes the paths of its own pattern, and a tag
// asked for again finds its page however many tags the site has.
TEST(TagsProcessorRules, TwoCommandsAndManyTags) {
  TestSite ts;
  ts.AddRule("blog/*.md:", {"config", "tags tags/*.tag", "tags cats/*.cat"});
  ts.AddRule("*.tag:", {"ext .html"});
  ts.AddRule("*.cat:", {"ext .html"});
  std::string many;
  // Builds "t0, t1, ..., t149".
  for (int i = 0; i < 150; ++i) many += (i ? ", t" : "t") + std::to_string(i);
  ts.Collect("blog/a.md", "tags: " + many + "\n----\n");
  ts.Collect("blog/b.md", "tags: t149, t0, new\n----\n");
  Sources sources = ts.Sources();
  // There are 151 different tags, t0 to t149 and "new", with two pages each, plus the two posts:
  // 304 sources.
  ASSERT_EQ(sources.size(), 2 * 151 + 2);
  EXPECT_EQ(sources[0], "tags/t0.tag");
  // The first command finishes all its tags before the second starts, so places 0 to 149 are
  // "tags" pages, 150 to 299 are "cats" pages, and the post follows at 300.
  EXPECT_EQ(sources[150], "cats/t0.cat");
  EXPECT_EQ(sources[300], "blog/a.md");
  // Of the second post's three tags only "new" adds pages, one for each command.
  EXPECT_EQ((Sources(sources.begin() + 301, sources.end())),
            (Sources{"tags/new.tag", "cats/new.cat", "blog/b.md"}));
}

TEST(TagsProcessorRules, PatternWithoutStarAndTagPageRules) {
  TestSite ts;
  ts.AddRule("blog/*.md:", {"config", "tags all.tag"});
  ts.AddRule("all.tag:", {"config", "ext .html"});
  ts.AddRule("blog/*.txt:", {"config", "tags broken/*.tag"});
  ts.AddRule("broken/*.tag:", {"rename"});
  ts.Collect("blog/a.md", "tags: first, second\n----\n");
  ts.Collect("blog/b.md", "tags: third\n----\n");
  // Without a "*" every tag gives the same path "all.tag", so one page serves all three tags of
  // both posts.
  EXPECT_EQ(ts.Sources(), (Sources{"all.tag", "blog/a.md", "blog/b.md"}));
  // The tag page's own header processor finds no header and resets the title.
  Page* all = ts.site().BySource("all.tag");
  EXPECT_EQ(all->Title, "");
  EXPECT_EQ(all->Path, "all.html");

  // The tag page's own pre-processing fails: reported, the page stays.
  std::string out = Printed([&] { ts.Collect("blog/c.txt", "tags: x\n----\n"); });
  // The exact match also shows that the post itself reports nothing further.
  EXPECT_EQ(out, "Error: 'rename' rule needs an argument\n");
  EXPECT_NE(ts.site().BySource("broken/x.tag"), nullptr);
}

}  // namespace
}  // namespace kelvara

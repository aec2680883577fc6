/*
 * Checks the address, matching, filter and order queries on a site built in memory. Pages go in
 * through the fixture's Add, whose returned pointer serves to check identity later. Tests that
 * depend on site order call Sort after adding, and most list results are compared as source paths
 * through Sources. As gtest makes a new fixture for each test, pages do not carry over between
 * them.
 */
#include "site/queries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "site/site.h"

namespace kelvara {
namespace {

// A site held in memory: pages with chosen paths, dates, tags and flags.
class QueryFixture : public ::testing::Test {
 protected:
  Page* Add(const std::string& source, const std::string& path, int64_t date = 0,
            std::vector<std::string> tags = {}, bool hide = false) {
    auto page = std::make_unique<Page>(&site, &rule, "", source, Time());
    page->Path = path;
    // Zero means undated: the page keeps the Date it was made with.
    if (date) page->Date = Time::UnixUTC(date);
    if (!tags.empty()) page->Tags = tags;
    page->Hide = hide;
    return site.AppendPage(std::move(page));
  }
  std::vector<std::string> Sources(const PageList& list) {
    std::vector<std::string> out;
    for (Page* p : list) out.push_back(p->Source);
    return out;
  }
  void Sort() { SortPages(*site.Pages); }
  Site site{"config", nullptr};
  Rule rule;
};

// Site order is that of one stable sort by PageLess, whatever the order
// pages come in: runs at the end in order or reversed (as most sites are
// collected), a few pages before them, pages equal under both keys.
TEST_F(QueryFixture, SiteOrderIsOneStableSort) {
  // The fixed seed gives the same rounds on every run, so a failure at a traced round can be
  // repeated.
  std::mt19937 random(20);
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    // All rounds share one site, so the list must be emptied before new pages go in.
    site.Pages->clear();
    const int n = int(random() % 60);
    const int shape = round % 4;  // random, in order, reversed, reversed with a head
    const int head = shape == 3 ? int(random() % 8) : 0;
    const int dates = 1 + int(random() % 40);  // few dates: many equal ones
    for (int i = 0; i < n; ++i) {
      // The 1 added keeps the date off 0, which Add would take as undated.
      int64_t date = int64_t(random() % dates) + 1;
      // Falling dates are already in site order (i = 3 gives 997); the rising ones below (i = 3
      // gives 103) are the exact reverse. Pages before head keep their random dates.
      if (i >= head && shape == 1) date = 1000 - i;
      if (i >= head && shape >= 2) date = 100 + i;
      // Only five paths, so many pages tie on date and path. Their sources stay unique, which lets
      // the final comparison see whether ties kept their order.
      std::string path = "p" + std::to_string(random() % 5);
      Add("s" + std::to_string(i), path, (random() % 9) ? date : 0);
    }
    // Copied before Sort, so that both sorts start from the same arrangement; stability could not
    // be compared otherwise.
    PageList want = *site.Pages;
    std::stable_sort(want.begin(), want.end(), PageLess);
    Sort();
    EXPECT_EQ(Sources(*site.Pages), Sources(want));
  }
}

TEST_F(QueryFixture, Addresses) {
  struct Case {
    const char* path;
    const char* url;
    const char* name;
    const char* rel;  // of "static/style.css"
  } cases[] = {
      {"index.html", "", ".", "./static/style.css"},
      {"blog/index.html", "blog/", "blog", "../static/style.css"},
      {"blog/post.html", "blog/post.html", "post.html", "../static/style.css"},
      {"blog/2021/post.html", "blog/2021/post.html", "post.html", "../../static/style.css"},
      {"about/index.htm", "about/index.htm", "index.htm", "../static/style.css"},
      {"myindex.html", "myindex.html", "myindex.html", "./static/style.css"},
  };
  for (const auto& c : cases) {
    Page* p = Add(c.path, c.path);
    EXPECT_EQ(Url(p), c.url) << c.path;
    EXPECT_EQ(Name(p), c.name) << c.path;
    EXPECT_EQ(Rel(p, "static/style.css"), c.rel) << c.path;
  }
  Page* deep = Add("d", "blog/2021/post.html");
  EXPECT_EQ(Rel(deep, "/static/style.css"), "../../static/style.css");
  EXPECT_EQ(Rel(deep, "/"), "../../");
  EXPECT_EQ(Rel(deep, ""), "../../");
  // Just one leading slash is dropped, so "/x" is left to follow the two climbs.
  EXPECT_EQ(Rel(deep, "//x"),
            "../../"
            "/x");
  Page* post = Add("p", "blog/post.html");
  Page* about = Add("a", "about/index.html");
  EXPECT_EQ(UrlTo(post, about), "../about/");
  Page* root = Add("i", "index.html");
  EXPECT_TRUE(Is(root, ""));
  Page* blog = Add("b", "blog/index.html");
  EXPECT_TRUE(Is(blog, "blog/"));
  EXPECT_TRUE(Is(blog, "blog/index.html"));
  // Is compares whole strings, and "blog" is neither the URL "blog/" nor the path
  // "blog/index.html".
  EXPECT_FALSE(Is(blog, "blog"));
}

TEST_F(QueryFixture, UrlMatchesAndHas) {
  Page* p = Add("blog/a.md", "blog/post.html", 0, {"travel"}, true);
  p->Title = "T";
  p->Other = std::map<std::string, std::string>{{"Author", "Ann"}};
  EXPECT_TRUE(*UrlMatches(p, "blog"));
  // The anchor ties the match to the start of the URL, which is "blog/post.html".
  EXPECT_FALSE(*UrlMatches(p, "^post"));
  ::testing::internal::CaptureStdout();
  auto bad = UrlMatches(p, "(unclosed");
  // Ends the capture as well as reading it. The space before the newline belongs to the message;
  // RE2's own explanation is added only to the returned error.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Error: Incorrect regex given to Page.UrlMatches: '(unclosed' \n");
  EXPECT_FALSE(bad.ok());
  // "Date" and "Tags" are not keys that Has knows, so they are looked up in Other and found
  // absent: the empty value matches and "travel" does not. "author" fails because keys are
  // case-sensitive.
  struct Case {
    const char *key, *value;
    bool want;
  } cases[] = {
      {"Tag", "travel", true},     {"Tag", "trav", false},        {"Url", "post", true},
      {"Hide", "true", true},      {"Hide", "True", false},       {"Hide", "false", false},
      {"Title", "T", true},        {"Source", "blog/*.md", true}, {"Source", "*.md", false},
      {"Source", "blog/[", false}, {"Author", "Ann", true},       {"author", "Ann", false},
      {"Date", "", true},          {"Tags", "travel", false},
  };
  for (const auto& c : cases) {
    auto got = Has(p, c.key, c.value);
    // Stops the test here on an error, since the next line dereferences the result.
    ASSERT_TRUE(got.ok()) << c.key;
    EXPECT_EQ(*got, c.want) << c.key << "=" << c.value;
  }
}

TEST_F(QueryFixture, ChildrenAndTags) {
  Add("blog/index.md", "blog/index.html", 500);
  Add("blog/a.md", "blog/a.html", 400, {"travel"});
  Add("blog/2021/b.md", "blog/2021/b.html", 300, {"food"});
  Add("blog/logo.png", "blog/logo.png");
  Add("blog/notes.md", "blog/notes.html", 200, {"travel"}, true);
  Add("blogroll.md", "blogroll.html", 100);
  Add("about.md", "about.html", 600);
  Sort();
  const PageList& all = *site.Pages;
  // The index page drops out because its URL is the prefix itself, and notes.md because it is
  // hidden. The logo has no date and so comes last.
  EXPECT_EQ(Sources(Children(all, "blog/")),
            (std::vector<std::string>{"blog/a.md", "blog/2021/b.md", "blog/logo.png"}));
  EXPECT_EQ(Sources(Children(all, "blog")).size(), 5u);  // blogroll.md too, and blog/index.md
  EXPECT_EQ(Sources(WithTag(all, "travel")), std::vector<std::string>{"blog/a.md"});
  // Where does not look at Hide, so the hidden notes.md appears here though WithTag left it out.
  EXPECT_EQ(Sources(*Where(all, "Tag", "travel")),
            (std::vector<std::string>{"blog/a.md", "blog/notes.md"}));
  EXPECT_EQ(Where(all, "author", "x")->size(), 0u);
  // Seven pages less the two tagged "travel" leaves five; untagged pages count as not matching.
  EXPECT_EQ(WhereNot(all, "Tag", "travel")->size(), all.size() - 2);
  // The double star also matches no directory at all, which brings in blog/index.md.
  EXPECT_EQ(
      Sources(GlobSource(all, "blog/**/*.md")),
      (std::vector<std::string>{"blog/index.md", "blog/a.md", "blog/2021/b.md", "blog/notes.md"}));
  // A single star stays within one directory, so blog/2021/b.md is not counted.
  EXPECT_EQ(GlobSource(all, "blog/*.md").size(), 3u);
  EXPECT_TRUE(GlobSource(all, "blog/[").empty());
}

TEST_F(QueryFixture, PositionsAndOrder) {
  Page* a = Add("a", "a", 300);
  Page* b = Add("b", "b", 200);
  Page* c = Add("c", "c", 100);
  Page* undated = Add("z", "z");
  // The order is now a, b, c, undated, at positions 0 to 3; the checks below rely on it.
  Sort();
  const PageList& all = *site.Pages;
  EXPECT_EQ(*First(all), a);
  EXPECT_EQ(*Last(all), undated);
  EXPECT_EQ(*Get(all, 1), b);
  EXPECT_FALSE(Get(all, 4).ok());
  EXPECT_FALSE(Get(all, -1).ok());
  EXPECT_FALSE(First(PageList{}).ok());
  EXPECT_EQ(Prev(all, a), b);
  EXPECT_EQ(Next(all, a), nullptr);
  EXPECT_EQ(Prev(all, undated), nullptr);
  EXPECT_EQ(PrevPage(c), undated);  // an undated copy is the oldest page's Prev
  EXPECT_EQ(NextPage(b), a);
  // Page c belongs to the site but not to this list, and neighbours are sought only in the list
  // given.
  PageList two{a, b};
  EXPECT_EQ(Prev(two, c), nullptr);
  struct SliceCase {
    int64_t from, to;
    size_t want;
    bool ok;
  } slices[] = {{0, 10, 4, true}, {1, 2, 1, true},  {5, 10, 0, true},
                {0, 0, 0, true},  {2, 1, 0, false}, {-1, 2, 0, false}};
  for (const auto& s : slices) {
    auto got = Slice(all, s.from, s.to);
    EXPECT_EQ(got.ok(), s.ok) << s.from << ":" << s.to;
    if (got.ok()) {
      EXPECT_EQ(got->size(), s.want);
    }
  }
  PageList rev = Reverse(all);
  EXPECT_EQ(Sources(rev), (std::vector<std::string>{"z", "c", "b", "a"}));
  EXPECT_EQ(Sources(Reverse(rev)), Sources(rev));  // it sorts, it does not flip
  EXPECT_EQ(BySource(all, "b"), b);
  EXPECT_EQ(ByPath(all, "nope"), nullptr);
  auto hit = HasPage(all, [&](Page* p) -> Result<bool> { return p == c; });
  EXPECT_TRUE(*hit);
  // With no pages the predicate is not called, so even one that accepts everything gives false.
  EXPECT_FALSE(*HasPage(PageList{}, [](Page*) -> Result<bool> { return true; }));
}

}  // namespace
}  // namespace kelvara

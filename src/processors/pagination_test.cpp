/*
 * Checks pagination on a test site: rules are added first, posts are collected, and the resulting
 * listing pages are processed and compared. Collecting runs paginate on each post and creates the
 * listings with empty page lists; Listing then processes one of them, which fills in its share.
 * CollectPosts goes from oldest to newest while listings are expected newest first, so a missing
 * sort would show.
 */
#include "processors/pagination.h"

#include <gtest/gtest.h>

#include "support/test_site.h"

namespace kelvara {
namespace {

using testing_site::Printed;
using testing_site::TestSite;
using Sources = std::vector<std::string>;

// The number serves as both title and day of January, so a higher number means a newer post; it
// has to stay within 1 to 31.
std::string PostText(int day) {
  return fmt::format("title: p{:02}\ndate: 2021-01-{:02}\n----\nbody", day, day);
}

Sources SourcesOf(const PageSlice& pages) {
  Sources out;
  for (const Page* p : *pages) out.push_back(p->Source);
  return out;
}

class PaginationTest : public ::testing::Test {
 protected:
  // Posts blog/p01.md ... collected in that order; p01 is the oldest.
  void CollectPosts(int n) {
    for (int i = 1; i <= n; ++i) ts_.Collect(fmt::format("blog/p{:02}.md", i), PostText(i));
  }
  // Processes the listing page as the build would, and returns its paginator.
  const Paginator* Listing(const std::string& source) {
    Page* page = ts_.site().BySource(source);
    if (page == nullptr) return nullptr;
    Error err = page->Process();
    // EXPECT is needed because ASSERT works only in functions that return void.
    EXPECT_FALSE(err) << err.message();
    return CurrentPaginator(page);
  }
  TestSite ts_;
};

TEST_F(PaginationTest, TwelvePostsInPagesOfFive) {
  ts_.AddRule("blog/*.md:", {"config", "paginate 5 blog/page*.html", "ext .html"});
  Rule& listing = ts_.AddRule("blog/page*.html: blog/*.md", {});
  CollectPosts(12);

  // Three listings share the rule, yet the command was inserted only once.
  ASSERT_EQ(listing.Commands.size(), 1u);
  EXPECT_EQ(listing.Commands[0].text(), "paginate-collect-pages 5");
  Sources listings;
  for (const Page* p : *ts_.site().Pages) {
    if (p->Pattern == "blog/page*.html") listings.push_back(p->Source);
  }
  EXPECT_EQ(listings, (Sources{"blog/page1.html", "blog/page2.html", "blog/page3.html"}));

  for (int n = 1; n <= 3; ++n) {
    Page* page = ts_.site().BySource(fmt::format("blog/page{}.html", n));
    EXPECT_EQ(page->Title, std::to_string(n));
    // The listing's number is also its modification time, in seconds since the epoch.
    EXPECT_EQ(page->ModTime.Unix(), n);
    EXPECT_TRUE(page->WasRead());
    const Paginator* p = CurrentPaginator(page);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->Number, n);
    EXPECT_EQ(p->PathPattern, "blog/page*.html");
    EXPECT_EQ(p->Page, page);
    EXPECT_TRUE(p->Pages->empty());  // until the listing page is processed
  }

  // Page 3 first: the shared list is sorted once, whichever page asks first.
  const Paginator* p3 = Listing("blog/page3.html");
  const Paginator* p1 = Listing("blog/page1.html");
  const Paginator* p2 = Listing("blog/page2.html");
  EXPECT_EQ(SourcesOf(p1->Pages),
            (Sources{"blog/p12.md", "blog/p11.md", "blog/p10.md", "blog/p09.md", "blog/p08.md"}));
  EXPECT_EQ(SourcesOf(p2->Pages),
            (Sources{"blog/p07.md", "blog/p06.md", "blog/p05.md", "blog/p04.md", "blog/p03.md"}));
  // Start is 10 and end is min(15, 12) = 12, so the last listing holds the two oldest posts.
  EXPECT_EQ(SourcesOf(p3->Pages), (Sources{"blog/p02.md", "blog/p01.md"}));
  EXPECT_EQ(p1->Prev(), nullptr);
  EXPECT_EQ(p1->Next(), p2);
  EXPECT_EQ(p2->Prev(), p1);
  EXPECT_EQ(p2->Next(), p3);
  EXPECT_EQ(p3->Next(), nullptr);

  EXPECT_EQ(CurrentPaginator(ts_.site().BySource("blog/p01.md")), nullptr);
  EXPECT_EQ(CurrentPaginator(nullptr), nullptr);
}

TEST_F(PaginationTest, ExactlyTwoFullPages) {
  ts_.AddRule("blog/*.md:", {"config", "paginate 5 blog/page*.html"});
  ts_.AddRule("blog/page*.html:", {});
  CollectPosts(10);
  // The tenth post still gives (10 - 1) / 5 + 1 = 2, so no empty third listing is made.
  EXPECT_EQ(ts_.site().BySource("blog/page3.html"), nullptr);
  const Paginator* p2 = Listing("blog/page2.html");
  ASSERT_NE(p2, nullptr);
  EXPECT_EQ(p2->Pages->size(), 5u);
  EXPECT_EQ(p2->Next(), nullptr);
}

TEST_F(PaginationTest, PatternWithoutStar) {
  ts_.AddRule("blog/*.md:", {"config", "paginate 2 blog/list.html"});
  ts_.AddRule("blog/list.html:", {});
  CollectPosts(5);
  const Paginator* p = Listing("blog/list.html");
  ASSERT_NE(p, nullptr);
  // Only listing 1 exists, although the third and fifth posts began new groups, so the three older
  // posts are listed nowhere.
  EXPECT_EQ(SourcesOf(p->Pages), (Sources{"blog/p05.md", "blog/p04.md"}));
  // Without a star the neighbours' paths equal this one's, so both links lead back to the same
  // paginator.
  EXPECT_EQ(p->Prev(), p);
  EXPECT_EQ(p->Next(), p);
}

TEST_F(PaginationTest, TwoRulesShareOnePattern) {
  ts_.AddRule("blog/*.md:", {"config", "paginate 3 all/page*.html"});
  ts_.AddRule("news/*.md:", {"config", "paginate 3 all/page*.html"});
  Rule& listing = ts_.AddRule("all/page*.html:", {});
  ts_.Collect("blog/a.md", PostText(1));
  ts_.Collect("news/b.md", PostText(2));
  ts_.Collect("blog/c.md", PostText(3));
  ts_.Collect("news/d.md", PostText(4));
  // The list is kept per pattern, not per rule, so posts of both rules are counted together and
  // sorted by date into one sequence.
  EXPECT_EQ(listing.Commands.size(), 1u);
  EXPECT_EQ(SourcesOf(Listing("all/page1.html")->Pages),
            (Sources{"news/d.md", "blog/c.md", "news/b.md"}));
  EXPECT_EQ(SourcesOf(Listing("all/page2.html")->Pages), (Sources{"blog/a.md"}));
}

TEST_F(PaginationTest, HandWrittenCollectCommandKeepsItsSize) {
  ts_.AddRule("blog/*.md:", {"config", "paginate 5 blog/page*.html"});
  Rule& listing = ts_.AddRule("blog/page*.html:", {"paginate-collect-pages 2", "ext .htm"});
  CollectPosts(7);
  ASSERT_EQ(listing.Commands.size(), 2u);
  EXPECT_EQ(listing.Commands[0].text(), "paginate-collect-pages 2");
  // The path has changed although the listing was never processed: the pre-processing commands ran
  // when it was created.
  EXPECT_EQ(ts_.site().BySource("blog/page1.html")->Path, "blog/page1.htm");
  // Listings are created by the 5 of paginate but filled by the 2 written here. Seven posts make
  // two listings, and the second takes positions 2 and 3 of the sorted list, p05 and p04.
  EXPECT_EQ(SourcesOf(Listing("blog/page2.html")->Pages), (Sources{"blog/p05.md", "blog/p04.md"}));
}

TEST_F(PaginationTest, ListingRuleWithHeaderProcessorLosesTitle) {
  ts_.AddRule("blog/*.md:", {"config", "paginate 5 blog/page*.html"});
  ts_.AddRule("blog/page*.html:", {"config"});
  CollectPosts(1);
  // The title is set before the listing's pre-processors run, so config, finding no header in the
  // empty text, replaces it with an empty one.
  EXPECT_EQ(ts_.site().BySource("blog/page1.html")->Title, "");
}

// A page ignored after paginate gathered it never reaches a listing page.
TEST_F(PaginationTest, IgnoredPagesAreNotListed) {
  // With ignorefuture last, the future post is already gathered when it is ignored. It has to be
  // filtered out when the list is sorted, because it never joined the site's pages.
  ts_.AddRule("blog/*.md:", {"config", "paginate 5 blog/page*.html", "ignorefuture"});
  ts_.AddRule("blog/page*.html:", {});
  CollectPosts(2);
  ts_.Collect("blog/future.md", "date: 2999-01-01\n----\nlater");
  ts_.Collect("blog/p03.md", PostText(3));
  EXPECT_EQ(SourcesOf(Listing("blog/page1.html")->Pages),
            (Sources{"blog/p03.md", "blog/p02.md", "blog/p01.md"}));
}

TEST_F(PaginationTest, Errors) {
  // The same pattern twice makes "many/1.html" match two rules, which paginate refuses.
  ts_.AddRule("many/*.html:", {});
  ts_.AddRule("many/*.html:", {});
  ts_.AddRule("ok/*.html:", {});
  auto page = ts_.NewPage("blog/a.md");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // One page serves all cases. The size errors return before it is gathered; the last two cases do
  // gather it, but under patterns not used again.
  const std::vector<Case> cases = {
      {{}, "'paginate' rule needs two arguments"},
      {{"5"}, "'paginate' rule needs two arguments"},
      {{"five", "ok/*.html"}, "invalid page size 'five': not a decimal integer"},
      {{"5x", "ok/*.html"}, "invalid page size '5x': not a decimal integer"},
      {{"0", "ok/*.html"}, "'paginate' rule needs a positive page size"},
      {{"-2", "ok/*.html"}, "'paginate' rule needs a positive page size"},
      {{"5", "none/*.html"}, "Paginators path 'none/1.html' does not match any rule"},
      {{"5", "many/*.html"},
       "Path 'many/1.html' matches multiple rules, pagination is not supported for this case"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    Error err = ProcessPaginate(*page, c.args);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.message(), c.message);
  }
  EXPECT_TRUE(ts_.Sources().empty());
  ASSERT_FALSE(ProcessPaginate(*page, {"+5", "ok/*.html"}));
  EXPECT_EQ(ts_.Sources(), (Sources{"ok/1.html"}));

  Page* listing = ts_.site().BySource("ok/1.html");
  Error err = ProcessPaginateCollectPages(*listing, {});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "'paginate-collect-pages' rule needs an argument");
  err = ProcessPaginateCollectPages(*listing, {"x"});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "invalid page size 'x': not a decimal integer");
  // Not a listing page: nothing happens.
  EXPECT_FALSE(ProcessPaginateCollectPages(*page, {"5"}));
}

TEST_F(PaginationTest, ResetStartsNumberingAgain) {
  ts_.AddRule("blog/*.md:", {"config", "paginate 1 blog/page*.html"});
  ts_.AddRule("blog/page*.html:", {});
  CollectPosts(2);
  const Page* page2 = ts_.site().BySource("blog/page2.html");
  ASSERT_NE(CurrentPaginator(page2), nullptr);
  // Clearing removes the paginators but not the listing pages, so page2 still points to a page
  // that can be looked up.
  ts_.site().Paginators.Clear();
  EXPECT_EQ(CurrentPaginator(page2), nullptr);
}

}  // namespace
}  // namespace kelvara

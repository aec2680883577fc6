/*
 * Checks how dated file names change a page's path and date under two processors. One moves the
 * date out of the name into the page date; the other spreads it over directories and leaves the
 * page date unset.
 */
#include "processors/datefilename.h"

#include <gtest/gtest.h>

#include "processors/jekyllify.h"
#include "support/test_site.h"

namespace kelvara {
namespace {

using testing_site::TestSite;

// The pattern may match inside the name, so "notes-" is lost with the date. Month 13 and February
// 30 match the pattern but are no real days, so path and date both stay as they were.
TEST(DatefilenameProcessorTest, Table) {
  TestSite ts;
  const Time may6 = Time::FromCivil(2014, 5, 6, 0, 0, 0, 0, 0, "UTC");
  struct Case {
    std::string before;
    bool dated;
    std::string after;
  };
  const std::vector<Case> cases = {
      {"blog/2014-05-06-hello.md", true, "blog/hello.md"},
      {"2014-05-06-hello.md", true, "hello.md"},
      {"blog/notes-2014-05-06-x.md", true, "blog/x.md"},
      {"blog/2014-13-01-x.md", false, "blog/2014-13-01-x.md"},
      {"blog/2014-02-30-x.md", false, "blog/2014-02-30-x.md"},
      {"blog/hello.md", false, "blog/hello.md"},
      {"blog/2014-05-06-x/index.html", true, "blog/2014-05-06-x/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    auto page = ts.NewPage(c.before);
    ASSERT_FALSE(ProcessDatefilename(*page, {}));
    EXPECT_EQ(page->Path, c.after);
    if (c.dated) {
      EXPECT_TRUE(page->Date.Equal(may6)) << page->Date.Rfc3339Nano();
      EXPECT_EQ(page->Date.Offset(), 0);
    } else {
      EXPECT_TRUE(page->Date.IsZero());
    }
  }
  // 2016 divides by 4 and not by 100, so February has 29 days.
  auto leap = ts.NewPage("2016-02-29-leap.md");
  ASSERT_FALSE(ProcessDatefilename(*leap, {}));
  EXPECT_EQ(leap->Path, "leap.md");
}

// No calendar check here: month 13 and day 45 become directories too. The original directory,
// "blog", is dropped.
TEST(JekyllifyProcessorTest, Table) {
  TestSite ts;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"blog/2014-05-06-hello.md", "2014/05/06/hello.md"},
      {"2014-05-06-hello.html", "2014/05/06/hello.html"},
      {"blog/2014-13-45-x.md", "2014/13/45/x.md"},
      {"blog/hello.md", "blog/hello.md"},
  };
  for (const auto& [before, after] : cases) {
    SCOPED_TRACE(before);
    auto page = ts.NewPage(before);
    ASSERT_FALSE(ProcessJekyllify(*page, {}));
    EXPECT_EQ(page->Path, after);
    EXPECT_TRUE(page->Date.IsZero());
  }
}

}  // namespace
}  // namespace kelvara

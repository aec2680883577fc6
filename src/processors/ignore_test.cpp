/*
 * Checks the two processors that drop pages, first by calling them directly and looking at the
 * page's state, then through rules on a test site, where the order of commands decides the
 * outcome.
 */
#include "processors/ignore.h"

#include <gtest/gtest.h>

#include "processors/ignorefuture.h"
#include "support/test_site.h"

namespace kelvara {
namespace {

using testing_site::TestSite;

TEST(IgnoreProcessorTest, IgnoresAlways) {
  TestSite ts;
  auto page = ts.NewPage("a.md");
  ASSERT_FALSE(ProcessIgnore(*page, {"any"}));
  EXPECT_EQ(page->State(), kIgnored);
}

TEST(IgnoreFutureProcessorTest, OnlyFutureDates) {
  TestSite ts;
  IgnoreFutureProcessor p;
  const Time now = Time::Now();
  struct Case {
    const char* name;
    Time date;
    bool ignored;
  };
  // The clock moves on between taking now and each Process call, so the nearest future date gets a
  // margin of two seconds.
  const std::vector<Case> cases = {
      {"one second ahead", Time::UnixUTC(now.Unix() + 2), true},
      {"far ahead in another zone", Time::FromUnix(now.Unix() + 86400, 0, -36000, ""), true},
      {"now", now, false},
      {"past", Time::UnixUTC(now.Unix() - 1), false},
      {"zero date", Time(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto page = ts.NewPage("a.md");
    page->Date = c.date;
    ASSERT_FALSE(p.Process(*page, {}));
    EXPECT_EQ(page->State() == kIgnored, c.ignored);
  }
}

// Pre-processors run in rule order: ignorefuture before config sees no date.
TEST(IgnoreFutureProcessorTest, RuleOrderMatters) {
  TestSite ts;
  ts.AddRule("late/*.md:", {"ignorefuture", "config"});
  ts.AddRule("early/*.md:", {"config", "ignorefuture"});
  const std::string text = "date: 2999-01-01\n----\nbody";
  // The date was still unset when late/ was checked, so that page is kept; Collect gives null for
  // the ignored one.
  EXPECT_NE(ts.Collect("late/a.md", text), nullptr);
  EXPECT_EQ(ts.Collect("early/a.md", text), nullptr);
}

}  // namespace
}  // namespace kelvara

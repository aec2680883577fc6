// Time::Format with reference-time layouts.
#include <gtest/gtest.h>

#include "base/time.h"

namespace kelvara {
namespace {

// Each row formats one time with one layout and compares the whole text. With zero nanoseconds
// ".999" vanishes while ".000" still prints, and "Janet Month" comes back unchanged although it
// begins with "Jan".
TEST(TimeFormat, Layouts) {
  // 2012-12-12 15:04:05.120 at +01:00 named CET, a Wednesday, day 347.
  Time t = Time::FromCivil(2012, 12, 12, 15, 4, 5, 120000000, 3600, "CET");
  // Day 34 of the year (31 + 3), so "002" gives "034" and "__2" gives " 34".
  Time utc = Time::FromCivil(2009, 2, 3, 4, 5, 6, 0, 0, "UTC");
  // The offset is -27000 seconds and the name is empty, so "MST" falls back to the numeric
  // "-0730".
  Time noZone = Time::FromCivil(2009, 2, 3, 4, 5, 6, 0, -(7 * 3600 + 30 * 60), "");
  struct {
    // Bound by reference: the temporary Time() in the last row lives as long as the array, because
    // brace initialization of an aggregate extends it.
    const Time& time;
    const char* layout;
    const char* want;
  } cases[] = {
      {t, "2006-01-02T15:04:05Z07:00", "2012-12-12T15:04:05+01:00"},
      {utc, "2006-01-02T15:04:05Z07:00", "2009-02-03T04:05:06Z"},
      {t, "January 2, 2006", "December 12, 2012"},
      {t, "2006, January 02", "2012, December 12"},
      {t, "Mon, 02 Jan 2006 15:04:05 -0700", "Wed, 12 Dec 2012 15:04:05 +0100"},
      {t, "Monday Jan _2 3:4:5 PM pm MST", "Wednesday Dec 12 3:4:5 PM pm CET"},
      {utc, "_2|02|2|1|01|Jan|06|03|3 PM", " 3|03|3|2|02|Feb|09|04|4 AM"},
      {t, "15:04:05.000|.999|.000000|,00", "15:04:05.120|.12|.120000|,12"},
      {utc, "05.999|05.000", "06|06.000"},
      {t, "Z0700|Z07|-07|-07:00:00|-070000|Z07:00:00", "+0100|+01|+01|+01:00:00|+010000|+01:00:00"},
      {utc, "Z0700|Z07:00|-0700", "Z|Z|+0000"},
      {noZone, "MST|-0700|Z07:00", "-0730|-0730|-07:30"},
      {t, "002|__2", "347|347"},
      {utc, "002|__2", "034| 34"},
      {t, "_2006", "_2012"},
      {t, "Janet Month", "Janet Month"},
      {t, "no elements here", "no elements here"},
      {t, "2006-01-02 15:04:05.999999999 -0700 MST", "2012-12-12 15:04:05.12 +0100 CET"},
      {Time(), "2006-01-02 15:04:05 -0700 MST", "0001-01-01 00:00:00 +0000 UTC"},
  };
  // Twice: split layouts are kept (fewer than there are cases here), so the
  // second pass reuses some and splits the others again.
  for (int pass = 0; pass < 2; pass++) {
    for (const auto& c : cases) EXPECT_EQ(c.time.Format(c.layout), c.want) << c.layout;
  }
}

}  // namespace
}  // namespace kelvara

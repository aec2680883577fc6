/*
 * Pins the writer's exact output for escapes, containers and times.
 */
#include "base/json.h"

#include <gtest/gtest.h>

#include "base/time.h"

namespace kelvara {
namespace {

TEST(JsonTest, StringEscapes) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"a<b>&c", "\"a\\u003cb\\u003e\\u0026c\""},
      {"q\"\\", "\"q\\\"\\\\\""},
      {"\n\t\r\x01", "\"\\n\\t\\r\\u0001\""},
      {"\xE2\x80\xA8\xE2\x80\xA9", "\"\\u2028\\u2029\""},
      {"bad\xff", "\"bad\\ufffd\""},
      {"\xC3\xA9", "\"\xC3\xA9\""},
  };
  // The byte 0xff fits no lead-byte pattern, so it alone is replaced and the text before it stays.
  for (const auto& c : cases) {
    std::string out;
    AppendJsonString(out, c.in);
    EXPECT_EQ(out, c.want);
  }
}

TEST(JsonTest, IndentedForms) {
  Json j(Json::Object{{"A", Json(Json::Array{})},
                      {"B", Json(Json::Object{})},
                      {"C", Json()},
                      {"D", Json(Json::Array{Json(true), Json(int64_t{3})})}});
  EXPECT_EQ(j.Indented(),
            "{\n  \"A\": [],\n  \"B\": {},\n  \"C\": null,\n  \"D\": [\n    true,\n    3\n  ]\n}");
}

TEST(JsonTest, Times) {
  // A default Time falls in year 1, inside the accepted range.
  EXPECT_EQ(Json::FromTime(Time())->Indented(), "\"0001-01-01T00:00:00Z\"");
  // 1355270400 is midnight UTC on 2012-12-12; the 3600-second offset shows it as 01:00:00+01:00,
  // and 500000000 ns shortens to .5.
  EXPECT_EQ(Json::FromTime(Time::FromUnix(1355270400, 500000000, 3600, ""))->Indented(),
            "\"2012-12-12T01:00:00.5+01:00\"");
  // 10000 is the first year past the range.
  EXPECT_FALSE(Json::FromTime(Time::FromCivil(10000, 1, 1, 0, 0, 0, 0, 0, "UTC")).ok());
}

}  // namespace
}  // namespace kelvara

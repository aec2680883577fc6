/*
 * Runs both header forms, the date reader and the key forms on worked examples. Where reports
 * matter, the parse runs inside Printed, whose result is compared with the expected error text, so
 * a test sees both the header and what was said about it. Tables of cases name the failing row
 * through SCOPED_TRACE. One test changes the process's time zone and puts it back before it checks
 * anything.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "site/header_parse.h"
#include "support/printed.h"

namespace kelvara {
namespace {

using Tags = std::vector<std::string>;
using testing::Printed;
using OtherMap = std::map<std::string, std::string>;

// The expected value for dates without a numeric offset: offset 0 and the name "UTC", as
// ReadLayout builds them. Parts left out are 0, as they are for a shorter layout.
Time Utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ns = 0) {
  return Time::FromCivil(y, mo, d, h, mi, s, ns, 0, "UTC");
}

// Tags and Other differ on purpose: no tags yet is an absent list, while Other is there and empty.
TEST(HeaderTest, NewHeaderIsEmpty) {
  PageHeader h = NewPageHeader();
  EXPECT_EQ(h.Title, "");
  EXPECT_FALSE(h.Tags.has_value());
  EXPECT_TRUE(h.Date.IsZero());
  EXPECT_FALSE(h.Hide);
  ASSERT_TRUE(h.Other.has_value());
  EXPECT_TRUE(h.Other->empty());
}

// Each line shows one rule: the title keeps its second colon, the trailing comma leaves an empty
// tag, and "no" is not a false word in this form, so the page is hidden. "TITLE" is not the field
// Title, so it lands in Other and the real title stands.
TEST(HeaderTest, LineFormWorkedExample) {
  PageHeader h;
  std::string out = Printed([&] {
    h = ParseHeader(
        "title: Hello: world\n"
        "tags: travel, food ,\n"
        "date: 2021-03-04 10:30\n"
        "hide: no\n"
        "cover Image: sea.jpg\n"
        "TITLE: Shouting\n");
  });
  EXPECT_EQ(out, "");
  EXPECT_EQ(h.Title, "Hello: world");
  EXPECT_EQ(h.Tags, (Tags{"travel", "food", ""}));
  EXPECT_TRUE(h.Date.Equal(Utc(2021, 3, 4, 10, 30)));
  EXPECT_TRUE(h.Hide);
  EXPECT_EQ(*h.Other, (OtherMap{{"Cover image", "sea.jpg"}, {"Title", "Shouting"}}));
}

// The same "hide: no" as in the line form, with the opposite result: YAML reads it as a boolean
// and passes on "false". "summary:" is null, so it leaves no entry in Other.
TEST(HeaderTest, YamlWorkedExample) {
  PageHeader h;
  std::string out = Printed([&] {
    h = ParseYamlHeader(
        "---\ntitle: Hello\ntags: [travel, food]\ndate: 2021-03-04\nhide: no\n"
        "author: Jane\nsummary:\n");
  });
  EXPECT_EQ(out, "");
  EXPECT_EQ(h.Title, "Hello");
  EXPECT_EQ(h.Tags, (Tags{"travel", "food"}));
  EXPECT_TRUE(h.Date.Equal(Utc(2021, 3, 4)));
  EXPECT_FALSE(h.Hide);
  EXPECT_EQ(*h.Other, (OtherMap{{"Author", "Jane"}}));
}

// One header text in the line form, and what it gives.
struct LineCase {
  const char* name;
  const char* text;
  std::string title;
  // nullopt means no tags line was read; Tags{""} means there was one with an empty value. The two
  // must not be mixed up.
  std::optional<Tags> tags;
  bool hide;
  OtherMap other;
  // The whole printed text, compared exactly; empty when nothing may be reported.
  std::string printed;
};

TEST(HeaderTest, LineFormCases) {
  // In the rows with a bad line, the lines around it must still be read. '#' has no meaning in
  // this form, so a comment line is reported like any other line without a colon. The last row
  // lists A before B though B was read first, since the map is shown in key order.
  const std::vector<LineCase> cases = {
      {"empty", "", "", std::nullopt, false, {}, ""},
      {"blank lines", "\n  \n\t\n", "", std::nullopt, false, {}, ""},
      {"hide without value", "hide:", "", std::nullopt, true, {}, ""},
      {"hide F is true", "hide: F", "", std::nullopt, true, {}, ""},
      {"hide f", "hide: f", "", std::nullopt, false, {}, ""},
      {"hide FALSE", "hide: FALSE", "", std::nullopt, false, {}, ""},
      {"hide false then yes", "hide: false\nhide: yes", "", std::nullopt, true, {}, ""},
      {"tags without value", "tags:", "", Tags{""}, false, {}, ""},
      {"tags with empty middle", "tags: a,,b", "", Tags{"a", "", "b"}, false, {}, ""},
      {"later tags replace", "tags: a\ntags: b, c", "", Tags{"b", "c"}, false, {}, ""},
      {"only first colon splits", "time: 10:30", "", std::nullopt, false, {{"Time", "10:30"}}, ""},
      {"no blank after colon, CRLF",
       "title:A\r\nauthor:Ann\r\n",
       "A",
       std::nullopt,
       false,
       {{"Author", "Ann"}},
       ""},
      {"field form keeps the rest", "tiTLE: x", "", std::nullopt, false, {{"Title", "x"}}, ""},
      {"capitalised keys collide",
       "AUTHOR: Ann\nauthor: Bob",
       "",
       std::nullopt,
       false,
       {{"Author", "Bob"}},
       ""},
      {"unicode capitalisation", "éTÉ: chaud", "", std::nullopt, false, {{"Été", "chaud"}}, ""},
      {"digit first", "1st: a", "", std::nullopt, false, {{"1st", "a"}}, ""},
      {"value trimmed in other", "note:   x y  ", "", std::nullopt, false, {{"Note", "x y"}}, ""},
      {"line without colon",
       "title: A\n# a comment\nauthor: B",
       "A",
       std::nullopt,
       false,
       {{"Author", "B"}},
       "Error: could not parse '# a comment' as 'key: value' string\n"},
      {"empty key",
       ": value",
       "",
       std::nullopt,
       false,
       {},
       "Error: could not parse ': value' as 'key: value' string\n"},
      {"other key",
       "other: x",
       "",
       std::nullopt,
       false,
       {},
       "Error: unknown type of field Other (is type 'map[]')\n"},
      {"other key shows map",
       "b: 2\na: 1\nother: x",
       "",
       std::nullopt,
       false,
       {{"A", "1"}, {"B", "2"}},
       "Error: unknown type of field Other (is type 'map[A:1 B:2]')\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PageHeader h;
    std::string out = Printed([&] { h = ParseHeader(c.text); });
    EXPECT_EQ(h.Title, c.title);
    EXPECT_EQ(h.Tags, c.tags);
    EXPECT_EQ(h.Hide, c.hide);
    // Other can be dereferenced unchecked, because ParseHeader starts from NewPageHeader, which
    // always fills it.
    EXPECT_EQ(*h.Other, c.other);
    EXPECT_EQ(out, c.printed);
  }
}

TEST(HeaderTest, DateLayouts) {
  // 10:30 at two hours east, so 08:30 UTC. Three spellings of the offset below must give this
  // time.
  const Time plus2 = Time::FromCivil(2021, 3, 4, 10, 30, 0, 0, 7200, "");
  struct Case {
    const char* value;
    Time want;
  };
  // Beyond one value per layout, the rows try a fraction after ',' and one of 13 digits cut to
  // nine, a fraction in a layout whose name has none, a one-digit hour, and both sides of the
  // century split at 68 and 69.
  const std::vector<Case> cases = {
      {"2021-03-04T10:30:00Z", Utc(2021, 3, 4, 10, 30)},
      {"2021-03-04T10:30:00+02:00", plus2},
      {"2021-03-04T10:30:00.25+02:00", Time::FromCivil(2021, 3, 4, 10, 30, 0, 250000000, 7200, "")},
      {"2021-03-04T10:30:00,5Z", Utc(2021, 3, 4, 10, 30, 0, 500000000)},
      {"2021-03-04T10:30:00.1234567891234Z", Utc(2021, 3, 4, 10, 30, 0, 123456789)},
      {"2021-03-04T10:30:00Z+02:00", plus2},
      {"2021-03-04 10:30:00 +0200", plus2},
      {"2021-03-04 10:30:00 -05", Time::FromCivil(2021, 3, 4, 10, 30, 0, 0, -5 * 3600, "")},
      {"2021-03-04 10:30:00.5 -05",
       Time::FromCivil(2021, 3, 4, 10, 30, 0, 500000000, -5 * 3600, "")},
      {"2021-03-04 10:30:00", Utc(2021, 3, 4, 10, 30)},
      {"2021-03-04 10:30", Utc(2021, 3, 4, 10, 30)},
      {"2021-03-04 9:05", Utc(2021, 3, 4, 9, 5)},
      {"2021-03-04 10", Utc(2021, 3, 4, 10)},
      {"2021-03-04", Utc(2021, 3, 4)},
      {"2024-02-29", Utc(2024, 2, 29)},
      {"21-03-04", Utc(2021, 3, 4)},
      {"99-12-31", Utc(1999, 12, 31)},
      {"69-01-01", Utc(1969, 1, 1)},
      {"68-12-31", Utc(2068, 12, 31)},
      {"00-01-01", Utc(2000, 1, 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    Result<Time> t = ParseHeaderDate(c.value);
    // Stops before `t` is dereferenced, and shows the reader's reason.
    ASSERT_TRUE(t.ok()) << t.error().message();
    EXPECT_TRUE(t->Equal(c.want)) << t->Rfc3339Nano();
    // The search starts at index 10, past the hyphens of a four-digit-year date, so a sign found
    // there belongs to a zone. Values shorter than that find nothing and count as having none.
    if (std::string(c.value).find_first_of("+-", 10) == std::string::npos) {
      EXPECT_EQ(t->Offset(), 0);
      EXPECT_EQ(t->Zone(), "UTC");
    }
  }
}

// The values miss in different ways: no zone after a 'T' time, one-digit parts, numbers out of
// range, a one-digit offset, and text left over, be it a blank, a stray byte or a fifth year
// digit.
TEST(HeaderTest, DatesRejected) {
  for (const char* value :
       {"", "2021-03-04T10:30:00", "2021-3-4", "2021-13-01", "2021-02-30", "2023-02-29",
        "2021-03-04 24:00", "2021-03-04 10:60", "2021-03-04 10:30:60", "2021-03-04 10:30:00 +2",
        "2021-03-04 x", "2021-03-04T10:30:00+25:00", "2021-03-04 10:30 ", "21-3-4",
        "2021-03-04\xff", "12345-01-01"}) {
    SCOPED_TRACE(value);
    Result<Time> t = ParseHeaderDate(value);
    ASSERT_FALSE(t.ok());
    // The message is that of the last layout, the two-digit year.
    EXPECT_NE(t.error().message().find("\"06-01-02\""), std::string::npos) << t.error().message();
  }
}

TEST(HeaderTest, BadDateResetsAndReports) {
  PageHeader h;
  // The good date comes first, so a zero date at the end shows that the bad one cleared it rather
  // than being ignored.
  std::string out = Printed([&] { h = ParseHeader("date: 2021-03-04\ndate: 2021-3-4\n"); });
  EXPECT_TRUE(h.Date.IsZero());
  // Found at position 0 means the output starts with "Error: ".
  EXPECT_EQ(out.rfind("Error: ", 0), 0u) << out;
  EXPECT_NE(out.find("2021-3-4"), std::string::npos) << out;

  // The other way round the later good date stands, though the earlier line was still bad.
  out = Printed([&] { h = ParseHeader("date: 2021-3-4\ndate: 2021-03-04\n"); });
  EXPECT_TRUE(h.Date.Equal(Utc(2021, 3, 4)));

  // An empty value is a bad date, not a missing one, so it is reported as well.
  out = Printed([&] { h = ParseHeader("date:"); });
  EXPECT_TRUE(h.Date.IsZero());
  EXPECT_NE(out, "");
}

// An offset that is the local zone's at that instant takes the local zone and
// its name; another offset stays a fixed zone.
TEST(HeaderTest, LocalZoneForMatchingOffset) {
  const char* old = std::getenv("TZ");
  // Copied because setenv may overwrite or free the text that getenv points to. After this `old`
  // tells only whether TZ was set at all.
  std::string saved = old ? old : "";
  setenv("TZ", "Europe/Berlin", 1);
  // Makes the C library read the new TZ; the same call follows the restoring below.
  tzset();
  Result<Time> summer = ParseHeaderDate("2021-07-01 12:00:00 +0200");
  Result<Time> winter = ParseHeaderDate("2021-01-01T12:00:00+02:00");
  Result<Time> utc = ParseHeaderDate("2021-01-01T12:00:00Z");
  // TZ goes back before the first assertion, since a failed ASSERT or a skip leaves the test at
  // once and would keep Berlin time for the tests after it.
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
  ASSERT_TRUE(summer.ok() && winter.ok() && utc.ok());
  // Without the zone's data the name is not CEST, and the checks below would fail for reasons of
  // the system, not of the reader.
  if (summer->Zone() != "CEST") GTEST_SKIP() << "no zone data for Europe/Berlin";
  EXPECT_EQ(summer->Offset(), 7200);
  // Berlin is at +01:00 in January, so +02:00 is not the local offset then and stays a fixed zone
  // without a name.
  EXPECT_EQ(winter->Zone(), "");
  EXPECT_EQ(winter->Offset(), 7200);
  EXPECT_EQ(utc->Zone(), "UTC");
}

TEST(HeaderTest, YamlScalars) {
  struct Case {
    const char* name;
    const char* text;
    bool hide;
    std::string title;
    std::optional<Tags> tags;
    OtherMap other;
  };
  // The expected texts follow from the YAML rules: 0755 is octal, 7*64 + 5*8 + 5 = 493, and 0x1F
  // is 31. "1e3" has no '.' and "1.2.3" has two, so both stay text. The list is joined with commas
  // and split again, which makes two tags of 'b,c' and an empty one of '~'.
  const std::vector<Case> cases = {
      {"yaml boolean no", "hide: no", false, "", std::nullopt, {}},
      {"yaml boolean off", "hide: off", false, "", std::nullopt, {}},
      {"yaml boolean N", "hide: N", false, "", std::nullopt, {}},
      {"quoted no is text", "hide: 'no'", true, "", std::nullopt, {}},
      {"double quoted false", "hide: \"false\"", false, "", std::nullopt, {}},
      {"yes is true", "hide: yes", true, "", std::nullopt, {}},
      {"null keeps the field", "title: ~\nhide: null", false, "", std::nullopt, {}},
      {"quoted text not trimmed", "title: '  A  '", false, "  A  ", std::nullopt, {}},
      {"number as decimal",
       "title: 1984\nweight: 0x1F\nmode: 0755",
       false,
       "1984",
       std::nullopt,
       {{"Weight", "31"}, {"Mode", "493"}}},
      {"float",
       "ratio: 1.50\nbig: 1e3\nver: 1.2.3",
       false,
       "",
       std::nullopt,
       {{"Ratio", "1.5"}, {"Big", "1e3"}, {"Ver", "1.2.3"}}},
      {"quoted number stays text", "code: '007'", false, "", std::nullopt, {{"Code", "007"}}},
      {"list elements",
       "tags: [a, 'b,c', yes, 12, ~]",
       false,
       "",
       Tags{"a", "b", "c", "true", "12", ""},
       {}},
      {"block list, y is a boolean", "tags:\n  - x\n  - y\n", false, "", Tags{"x", "true"}, {}},
      {"empty list", "tags: []", false, "", Tags{""}, {}},
      {"timestamp stays text",
       "when: 2021-03-04 10:30:00",
       false,
       "",
       std::nullopt,
       {{"When", "2021-03-04 10:30:00"}}},
      {"only first document", "---\ntitle: A\n---\ntitle: B\n", false, "A", std::nullopt, {}},
      {"not a mapping", "- a\n- b\n", false, "", std::nullopt, {}},
      {"malformed", "title: [unclosed\n", false, "", std::nullopt, {}},
      {"binary bytes pass",
       "title: \x01\x02\xff\xfe\n",
       false,
       "\x01\x02\xff\xfe",
       std::nullopt,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PageHeader h;
    std::string out = Printed([&] { h = ParseYamlHeader(c.text); });
    // Holds for the malformed and the non-mapping rows too: YAML that cannot be used gives an
    // empty header without a word.
    EXPECT_EQ(out, "");
    EXPECT_EQ(h.Hide, c.hide);
    EXPECT_EQ(h.Title, c.title);
    EXPECT_EQ(h.Tags, c.tags);
    EXPECT_EQ(*h.Other, c.other);
  }
}

TEST(HeaderTest, YamlReports) {
  PageHeader h;
  // A map as a value and the key "other" are each reported, and the title between them is still
  // read.
  std::string out =
      Printed([&] { h = ParseYamlHeader("author:\n  name: Ann\ntitle: T\nother: x\n"); });
  EXPECT_EQ(h.Title, "T");
  EXPECT_TRUE(h.Other->empty());
  EXPECT_NE(out.find("Error: cannot use the value of header key 'author'"), std::string::npos)
      << out;
  // The map shown is empty because the refused author was not stored.
  EXPECT_NE(out.find("Error: unknown type of field Other (is type 'map[]')\n"), std::string::npos)
      << out;

  // Quoting is how YAML writes an empty key. The report uses the line form's wording, with the
  // line put together from the value.
  out = Printed([&] { h = ParseYamlHeader("'': x\ntitle: T\n"); });
  EXPECT_EQ(h.Title, "T");
  EXPECT_EQ(out, "Error: could not parse ': x' as 'key: value' string\n");
}

TEST(HeaderTest, YamlEntriesInDocumentOrder) {
  // title and Title reach the same field: the later entry wins.
  PageHeader h = ParseYamlHeader("title: a\nTitle: b\n");
  EXPECT_EQ(h.Title, "b");
  // The same two keys swapped: the other value winning shows that position decides, not the order
  // of the keys' letters.
  h = ParseYamlHeader("Title: b\ntitle: a\n");
  EXPECT_EQ(h.Title, "a");
}

TEST(HeaderTest, LargeAndBinaryHeaders) {
  std::string big;
  // Each line is 18 to 22 characters, about 1.3 million in all, which the next check holds against
  // 1,048,576. The numbers keep the keys distinct, so none may be lost from the map.
  for (int i = 0; i < 60000; ++i) big += "key" + std::to_string(i) + ": value value\n";
  ASSERT_GT(big.size(), 1u << 20);
  PageHeader h = ParseHeader(big);
  EXPECT_EQ(h.Other->size(), 60000u);

  static const char kBinary[] = "title: a\0b\xff\nx\x01: \x80y\n";
  // The length is given because the text holds a zero byte that would end it early; the 1 taken
  // off is the literal's own closing zero.
  std::string binary(kBinary, sizeof kBinary - 1);
  h = ParseHeader(binary);
  EXPECT_EQ(h.Title, std::string("a\0b\xff", 4));
  // Control bytes are valid one-byte characters: the 'x' is raised and \x01 stays as it is.
  EXPECT_EQ(h.Other->count("X\x01"), 1u);

  // Reports of the key Other stay short however large the map grows.
  std::string many;
  // Every round adds a key and then asks for a report of the map so far. Uncut, the last report
  // alone would list about 23,000 characters.
  for (int i = 0; i < 3000; ++i) many += "k" + std::to_string(i) + ": v\nother: x\n";
  std::string out = Printed([&] { h = ParseHeader(many); });
  // 4200 leaves room for the 4096 characters shown, the one pair that may pass them, and the
  // message around them.
  EXPECT_LT(out.size(), 3000u * 4200u);
  EXPECT_NE(out.find(" ...]')\n"), std::string::npos);

  // 5000 lists opened and none closed: the reader must give up in good order and leave a header
  // without tags. What is printed does not matter here.
  std::string deep(5000, '[');
  Printed([&] { h = ParseYamlHeader("tags: " + deep); });
  EXPECT_FALSE(h.Tags.has_value());
}

}  // namespace

// Only the first character of the whole key is raised: '_' starts no new word, so SITE_URL gives
// "Site_url", and after a leading digit the letters are still lowered.
TEST(HeaderKeyTest, Capitalize) {
  EXPECT_EQ(Capitalize("TITLE"), "Title");
  EXPECT_EQ(Capitalize("tITLE"), "Title");
  EXPECT_EQ(Capitalize("SITE_URL"), "Site_url");
  // Needs the Unicode locale. With the ASCII rules alone only the T would change, and both
  // accented letters would stay as they are.
  EXPECT_EQ(Capitalize("\xC3\xA9T\xC3\x89"), "\xC3\x89t\xC3\xA9");  // éTÉ -> Été
  EXPECT_EQ(Capitalize("1ab"), "1ab");
}

}  // namespace kelvara

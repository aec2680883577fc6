// Hostile and broken input: every text has a rendering, and the rendering is
// well-formed (balanced containers, valid UTF-8).
#include <gtest/gtest.h>

#include <string>

#include "markdown/markdown.h"
#include "support/utf8_check.h"

namespace kelvara {
namespace {

using testing::IsValidUtf8;

// The search resumes one character after each match, so overlapping matches count too: "aa" occurs
// twice in "aaa". The tags counted here cannot overlap themselves.
size_t Count(const std::string& s, std::string_view what) {
  size_t n = 0;
  for (size_t pos = s.find(what); pos != std::string::npos; pos = s.find(what, pos + 1)) ++n;
  return n;
}

// times must not be negative, since the size to reserve is computed unsigned.
std::string Repeat(std::string_view piece, int times) {
  std::string s;
  s.reserve(piece.size() * times);
  for (int i = 0; i < times; ++i) s.append(piece);
  return s;
}

struct Nesting {
  const char* name;
  std::string markdown;
  const char* open;
  const char* close;
};

// GoogleTest finds this by the parameter's type and prints the short name in place of the struct's
// raw contents.
void PrintTo(const Nesting& c, std::ostream* os) { *os << c.name; }

class DeepNestingTest : public ::testing::TestWithParam<Nesting> {};

TEST_P(DeepNestingTest, BalancedOutput) {
  std::string html = Markdown(GetParam().markdown, {});
  size_t opened = Count(html, GetParam().open);
  // The bound lies far below the number of levels in the input, so a renderer that limits depth
  // may pass. It must still close each element it opened and keep the innermost text.
  EXPECT_GE(opened, 1000u);
  EXPECT_EQ(opened, Count(html, GetParam().close));
  EXPECT_NE(html.find("deep"), std::string::npos);
}

// The levels counted differ by case. The 10,000 asterisks on each side of "deep" pair up into
// 5,000 strong elements, and 5,000 times "> - " makes 10,000 containers, half of them list items.
INSTANTIATE_TEST_SUITE_P(
    TenThousandLevels, DeepNestingTest,
    ::testing::Values(Nesting{"Quotes", std::string(10000, '>') + " deep\n", "<blockquote>",
                              "</blockquote>"},
                      Nesting{"Lists", Repeat("- ", 10000) + "deep\n", "<ul>", "</ul>"},
                      Nesting{"OrderedLists", Repeat("1. ", 10000) + "deep\n", "<ol>", "</ol>"},
                      Nesting{"QuotedLists", Repeat("> - ", 5000) + "deep\n", "<li>", "</li>"},
                      Nesting{"Emphasis", Repeat("*", 10000) + "deep" + Repeat("*", 10000) + "\n",
                              "<strong>", "</strong>"}),
    [](const auto& info) { return std::string(info.param.name); });

struct Hostile {
  const char* name;
  std::string markdown;
};

void PrintTo(const Hostile& c, std::ostream* os) { *os << c.name; }

class HostileInputTest : public ::testing::TestWithParam<Hostile> {};

// No exact output is expected, as several renderings would do for such input. Each case must come
// through the parser without a crash and give some text in valid UTF-8.
TEST_P(HostileInputTest, RendersValidUtf8) {
  std::string html = Markdown(GetParam().markdown, {});
  EXPECT_FALSE(html.empty());
  EXPECT_TRUE(IsValidUtf8(html));
}

// The broken sequences cover different ways to be invalid: \xff and \xfe occur nowhere in UTF-8,
// \xc3 lacks its second byte, \xe2\x82 its third and \xf0\x9f\x98 its fourth. NulBytes passes its
// length of 14 because a string built from the pointer alone would end after the first "a".
INSTANTIATE_TEST_SUITE_P(
    Pathological, HostileInputTest,
    ::testing::Values(
        Hostile{"UnclosedEmphasisRuns", Repeat("*a **b _c __d ", 10000)},
        Hostile{"UnclosedBrackets", Repeat("[", 20000) + "a"},
        Hostile{"UnclosedLinkDestinations", Repeat("[a](", 10000)},
        Hostile{"ImagesInLinks", Repeat("![[a](b", 5000)},
        Hostile{"NestedImages", Repeat("![", 10000) + "deep" + Repeat("](/u)", 10000)},
        Hostile{"AngleBrackets", Repeat("<", 20000) + Repeat(">", 20000)},
        Hostile{"BackticksOfEveryLength", Repeat("`", 5000) + " x " + Repeat("``", 3000)},
        Hostile{"QuotesOfBothKinds", Repeat(" \"a", 20000) + Repeat("b' ", 20000)},
        Hostile{"Tildes", Repeat("~~a ~", 10000)},
        Hostile{"ManyEqualHeadings", Repeat("# Same\n", 10000)},
        Hostile{"ManyFootnotes", Repeat("x[^a] ", 10000) + "\n\n[^a]: note\n"},
        Hostile{"ManyTableRows", "| a | b |\n|---|---|\n" + Repeat("| 1 | 2 |\n", 10000)},
        Hostile{"ManyDefinitions", "T\n" + Repeat(": d\n", 10000)},
        Hostile{"ColonsEverywhere", Repeat("T\n: : : x\n\n:\n", 5000)},
        // cmark-gfm cuts the rebuilt text of such a reference inside a character.
        Hostile{"UnmatchedFootnoteLabelAcrossLines", "[^xy\na\u00e9\u00e9\u00e9\u00e9]\n"},
        Hostile{"UnmatchedFootnoteLabelInText", "bb [^a\n\u00e9\u00e9\u00e9\u00e9] z\n"},
        Hostile{"UnmatchedFootnoteLabelSplitByAutolink",
                "[^a@b.cc ~\n\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9] z\n"},
        Hostile{"InvalidUtf8", std::string("a \xff\xfe b \xc3 c \xe2\x82 d \xf0\x9f\x98 e\n")},
        Hostile{"InvalidUtf8InCodeAndHeadings", std::string("# \xff\n\n```\xc3\n\xe2\x82\n```\n")},
        // past runs of ASCII long enough to be checked many bytes at a time
        Hostile{"InvalidUtf8AfterLongAscii", std::string(31, 'a') + "\xc3" + std::string(16, 'b') +
                                                 "\xff\xe2\x82" + std::string(40, 'c') + "\xf0\n"},
        Hostile{"NulBytes", std::string("a\0b\n\n# \0\n\n`\0`\n", 14)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BadInput, NulBecomesReplacementCharacter) {
  // The NUL comes out as U+FFFD, the bytes EF BF BD. The expected literal is split before the "b"
  // because a hex escape takes all hex digits that follow, and \xBDb would be read as one number.
  EXPECT_EQ(Markdown(std::string("a\0b", 3), {}),
            "<p>a\xEF\xBF\xBD"
            "b</p>\n");
}

// Neither "[y]" nor "[]" is a task marker, so the brackets remain in the item. The second text has
// two header cells but one delimiter cell, and without equal counts it is a paragraph, not a
// table.
TEST(BadInput, MalformedTaskAndTableMarkersStayText) {
  EXPECT_EQ(Markdown("- [y] no\n- [] no\n", {}), "<ul>\n<li>[y] no</li>\n<li>[] no</li>\n</ul>\n");
  EXPECT_EQ(Markdown("| a | b |\n|-|\n", {}), "<p>| a | b |\n|-|</p>\n");
}

TEST(BadInput, LargeDocumentKeepsEveryBlock) {
  std::string post = "## Part\n\nSome *text* with a [link](/x) and `code`.\n\n- a\n- b\n\n";
  std::string html = Markdown(Repeat(post, 20000), {});  // about 1.3 MB
  EXPECT_EQ(Count(html, "<h2 id="), 20000u);
  // All headings read "Part", so their ids are told apart by a number. The suffix 19999 belongs to
  // the last of 20,000, which has 19,999 equal ones before it.
  EXPECT_NE(html.find("<h2 id=\"part-19999\">"), std::string::npos);
  // The heading that opens the next copy ends the list before it, so the lists do not merge and
  // each copy gives one.
  EXPECT_EQ(Count(html, "<ul>"), 20000u);
}

}  // namespace
}  // namespace kelvara

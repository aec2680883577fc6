#include "highlight/required_bytes.h"

#include <gtest/gtest.h>

#include "highlight/regex.h"

namespace kelvara::highlight {
namespace {

// The sets' members, sets joined by '+', or "none".
std::string Members(const Requirement& r) {
  if (!r.count) return "none";
  std::string out;
  for (int i = 0; i < r.count; i++) {
    if (i) out += '+';
    for (int c = 0; c < 256; c++) {
      if (r.sets[i].has(static_cast<unsigned char>(c))) out += static_cast<char>(c);
    }
  }
  return out;
}

TEST(RequiredBytesTest, PicksBytesEveryMatchNeeds) {
  struct Case {
    const char* pattern;
    const char* want;  // the set's members, or "none"
  } cases[] = {
      {"abc", "a+b+c"},       // every element of a sequence
      {"abcd[ef]", "a+b+c"},  // the most selective of them
      {"a|b", "ab"},          // either branch
      {"a|", "none"},         // an empty branch needs nothing
      {"x?y", "y"},           // optional parts need nothing
      {"x*y+", "y"},
      {"x{0,2}y", "y"},
      {"x{,2}y", "y"},
      {"x{2}", "x"},
      {"x{", "x+{"},  // a '{' that starts no repeat is a literal
      {"(?i)k", "Kk"},
      {"(?i:q)", "Qq"},
      {"[b-d]", "bcd"},
      {"(?i)[b-c]", "BCbc"},
      {"[^a]", "none"},
      {"[\\w.]", "none"},
      {"\\(", "("},
      {"\\w+", "none"},
      {"(?=\\()", "("},  // look-ahead text is on the line
      {"(?<=@)", "@"},   // and so is look-behind text
      {"(?!z)w", "w"},   // a negative look-around needs nothing
      {"(?<!z)", "none"},
      {"(?<name>q)\\k<name>", "q"},
      {"(ab|cd)", "ac"},              // of alternatives, their narrowest sets
      {"\xC3\xA9", "\xC3"},           // a wide character: its lead byte
      {"\\\xEF\xBF\xBF|a", "a\xEF"},  // an escaped wide character
      {"\\x41", "none"},
      {"(?x) a # b", "none"},  // extended mode is not read
      {"[[:alpha:]]q", "q"},
      {"[^]x]q", "none"},  // a ']' taken literally is not read
      {"[[^]x]]q", "none"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Members(RequiredBytes(c.pattern)), c.want) << c.pattern;
  }
}

// Whatever the set says, a line the pattern does match must pass it.
TEST(RequiredBytesTest, NeverRulesOutAMatchingLine) {
  struct Case {
    const char* pattern;
    const char* text;
  } cases[] = {
      {"x{0,2}y", "y"},
      {"(?i)ABC", "abc"},
      {"(?i)[a-c]z", "BZ"},
      {"(?=q)", "q"},
      {"a(b|)c", "ac"},
      {"(?:ab)?c", "c"},
      {"\\{x\\}", "{x}"},
      {"x{,3}", ""},
      {"(a)\\1", "aa"},
      {"[\\]]", "]"},
      {"[a\\-z]", "-"},
      {"\\bfoo\\b|\\d", "7"},
      // Case folded over Unicode: other bytes, other lead bytes, other lengths.
      {"(?i)выбрать", "ВЫБРАТЬ"},
      {"(?i)σ", "Σ"},
      {"(?i)[a-z]elect", "ſelect"},
      {"(?i)select", "ſelect"},
      {"(?i)kelvin", "\u212Aelvin"},
      {"(?i)strasse", "straße"},
      {"(?i:ﬁ)le", "file"},
      {"(?i)\\x{212A}", "k"},
  };
  Searcher searcher;
  Region region;
  for (const Case& c : cases) {
    Regex re(c.pattern);
    std::string text = std::string(c.text) + "\n";
    ASSERT_GE(searcher.search(re, text, text.size(), 0, region), 0) << c.pattern;
    EXPECT_TRUE(re.MayMatchIn(ByteSet::Of(text))) << c.pattern;
  }
}

}  // namespace
}  // namespace kelvara::highlight

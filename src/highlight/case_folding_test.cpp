#include "highlight/case_folding.h"

#include <gtest/gtest.h>

#include "highlight/regex.h"

namespace kelvara::highlight {
namespace {

TEST(CaseFoldingTest, FindsCaseInsensitivePartsAndWhetherAsciiFoldingDiffers) {
  struct Case {
    const char* pattern;
    bool caseless, asciiOnly;
  } cases[] = {
      {"select", false, true},
      {"(?i)select", true, true},
      {"(?i:a)b", true, true},
      {"(?xi)a b", true, true},
      {"(?x-i)a", false, true},
      {"(?-i:a)", false, true},
      {"\\(?i)", false, true},
      {"(?<i>a)", false, true},
      // Only characters folding to ASCII letters can match ASCII text otherwise.
      {"(?i)выбрать", true, true},
      {"(?i)\\x{41a}", true, true},
      {"(?i)straße", true, false},
      {"(?i)\\x{212A}", true, false},
      {"(?i)\\xC3\\x9F", true, false},
      {"(?i)\\303\\237", true, false},
      {"(?i)\\x41", true, true},
      {"(?i)\\p{Lu}+", true, true},
      // A class that takes the letters already matches them alike.
      {"(?i)[a-z\\x7F-\\x{10FFFF}]+", true, true},
      {"(?i)[\\x7F-\\x{10FFFF}]", true, false},
      {"(?i)[ſs]", true, true},
      {"(?i)[ſk]", true, false},
      {"(?i)[]ß]", true, false},
      {"(?i)[\\w&&[^ß]]", true, false},
      {"(?i)[[:alpha:]ß]", true, true},
  };
  for (const Case& c : cases) {
    CaseFolding f = CaseFoldingOf(c.pattern);
    EXPECT_EQ(f.caseless, c.caseless) << c.pattern;
    if (c.caseless) {
      EXPECT_EQ(f.asciiOnly, c.asciiOnly) << c.pattern;
    }
  }
}

// On ASCII text, patterns that write only ASCII fold ASCII alone with the same
// matches; one that writes more folds over Unicode even there.
TEST(CaseFoldingTest, AsciiTextMatchesAlike) {
  struct Case {
    const char* pattern;
    const char* text;
    int want;
  } cases[] = {
      {"(?i)\\b(select|from)\\b", "x FROM y", 2},
      {"(?i)[^a-z]+", "abC1", 3},
      {"(?i)\\x{212A}", "xk", 1},  // the Kelvin sign folds to k
      {"(?i)ß", "STRASSE", 4},
  };
  Region region;
  for (const Case& c : cases) {
    Regex re(c.pattern);
    ASSERT_TRUE(re.ok()) << c.pattern;
    std::string_view text = c.text;
    for (bool ascii : {false, true}) {
      Searcher searcher;
      searcher.SetAsciiText(ascii);
      EXPECT_EQ(searcher.search(re, text, text.size(), 0, region), c.want)
          << c.pattern << (ascii ? " on ASCII text" : "");
    }
  }
}

}  // namespace
}  // namespace kelvara::highlight

/*
 * Pins down the results of the template text operations, mostly with tables of inputs and wanted
 * outputs that a loop runs through. EXPECT checks let the remaining rows run after a mismatch and
 * print the row's input, while ASSERT checks stop the test before a failed Result is dereferenced.
 * Many rows sit on borders: empty texts, zero and negative counts, the ends of the 64-bit range,
 * stray bytes and multi-byte characters. The tests share no state and can run in any order.
 */
#include "functions/text_funcs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvara {
namespace {

// The low half starts at 1 and adds each byte; the high half starts at 0 and adds the low half
// after each byte. For "a" (97) both become 98, or 0x62, hence 00620062. For the byte 0xff both
// become 256; read as a signed -1 it would bring the low half to 0.
TEST(HashTest, Adler32AsEightHexDigits) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", "00000001"},
      {"a", "00620062"},
      {"Wikipedia", "11e60398"},
      {std::string(1, '\xff'), "01000100"},  // bytes are unsigned
  };
  for (const auto& c : cases) EXPECT_EQ(Hash(c.in), c.want) << c.in;
}

TEST(HashTest, LongInputKeepsSumsInRange) {
  // Past the block size at which unreduced sums would overflow.
  std::string big(100000, '\xff');
  // A plain reference that reduces after every byte, so both sums stay below 65521 and no addition
  // can overflow 32 bits.
  uint32_t a = 1, b = 0;
  for (unsigned char ch : big) {
    a = (a + ch) % 65521;
    b = (b + a) % 65521;
  }
  char want[9];
  // `b` fits in 16 bits, so the shift loses nothing and the two halves do not overlap. The buffer
  // holds eight digits and the closing NUL.
  std::snprintf(want, sizeof want, "%08x", (b << 16) | a);
  EXPECT_EQ(Hash(big), want);
}

// In "xaaabac", "a+" takes "aaa", the search for "c" goes on in "bac", and "ba" lies between. A
// missing marker is a success with an empty text, not an error, so every row must be ok.
TEST(CutTest, Cases) {
  struct Case {
    std::string begin, end, value, want;
  } cases[] = {
      {"<section>", "</section>", "x<section>body</section>y", "body"},
      {"<b>", "</b>", "<b>1</b><b>2</b>", "1"},
      {"a+", "c", "xaaabac", "ba"},  // end searched after the begin match
      {"^", "$", "whole", "whole"},
      {"start", "stop", "no begin here stop", ""},
      {"start", "stop", "start but no end", ""},
      {"x", "^", "axb", ""},  // ^ matches at the start of the rest
  };
  for (const auto& c : cases) {
    auto got = Cut(c.begin, c.end, c.value);
    ASSERT_TRUE(got.ok()) << c.value << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.begin << " " << c.end << " " << c.value;
  }
}

TEST(PatternTest, InvalidPatternsFailEveryCall) {
  const char* bad = "a(b";
  EXPECT_FALSE(Cut(bad, "x", "ab").ok());
  // The begin pattern "x" finds nothing in "ab", yet the bad end pattern must still fail the call:
  // an error may not depend on the value.
  EXPECT_FALSE(Cut("x", bad, "ab").ok());
  EXPECT_FALSE(ReplaceRe(bad, "", "ab").ok());
  EXPECT_FALSE(Matches(bad, "ab").ok());
  auto got = ReFind(bad, "ab");
  ASSERT_FALSE(got.ok());
  // The whole message is compared, including the offending pattern at its end.
  EXPECT_EQ(got.error().message(), "error parsing regexp: missing ): a(b");
  // Back-references are not part of the syntax.
  EXPECT_FALSE(Matches("(a)\\1", "aa").ok());
}

// A length beyond the text, up to INT64_MAX, returns all of it. A cut at 1 splits the two-byte
// character and keeps only its first byte.
TEST(TruncateTest, Cases) {
  struct Case {
    int64_t length;
    std::string value, want;
  } cases[] = {
      {3, "abcdef", "abc"},      {0, "abc", ""},          {3, "abc", "abc"}, {100, "abc", "abc"},
      {INT64_MAX, "abc", "abc"}, {1, "\xc3\xa9", "\xc3"},  // bytes, not characters
  };
  for (const auto& c : cases) {
    auto got = Truncate(c.length, c.value);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, c.want) << c.length;
  }
  auto neg = Truncate(-1, "abc");
  ASSERT_FALSE(neg.ok());
  EXPECT_EQ(neg.error().message(), "negative length -1");
}

// A tag needs at least one character between its brackets, so "<>" stays. In "1 < 2 > 0" the part
// "< 2 >" counts as a tag, and the spaces on both sides of it remain. In "<<>" the second '<' is
// the tag's content, so everything goes.
TEST(StripTest, Html) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"<p>a <b>b</b></p>", "a b"},
      {"a <> b", "a <> b"},
      {"a < b", "a < b"},
      {"1 < 2 > 0", "1  0"},
      {"<<b>x", "x"},  // the tag begins at the first '<'
      {"<a\nhref=x>y", "y"},
      {"x<", "x<"},
      {"<>>", "<>>"},
      {"<<>", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(StripHTML(c.in), c.want) << c.in;
}

TEST(StripTest, NewlinesAndTrim) {
  EXPECT_EQ(StripNewlines("a\r\nb\nc\r"), "abc");
  EXPECT_EQ(StripNewlines("a\tb"), "a\tb");
  struct Case {
    std::string in, want;
  } cases[] = {
      {"  a b \t\n", "a b"},
      {"\xc2\xa0x\xe3\x80\x80", "x"},      // no-break space, ideographic space
      {"\xe2\x80\x83x\xe2\x80\xa8", "x"},  // em space, line separator
      {"\xef\xbb\xbfx", "\xef\xbb\xbfx"},  // a byte-order mark is not space
      {"x \xa0", "x \xa0"},                // a stray byte ends the trim
      {" \t ", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(TrimUnicodeSpace(c.in), c.want) << c.in;
}

// Any negative count means all, as -5 shows. "ana" is found at offset 1 of "banana" and the search
// resumes at 4, leaving "na". An empty `old` has three places in "ab", so a count of 2 leaves out
// the one at the end.
TEST(ReplaceTest, Plain) {
  struct Case {
    std::string old, with;
    int64_t n;
    std::string value, want;
  } cases[] = {
      {"a", "b", -1, "banana", "bbnbnb"},
      {"a", "b", 2, "banana", "bbnbna"},
      {"a", "b", 0, "banana", "banana"},
      {"a", "b", -5, "banana", "bbnbnb"},
      {"ana", "X", -1, "banana", "bXna"},  // occurrences do not overlap
      {"", "-", -1, "ab", "-a-b-"},
      {"", "-", 2, "ab", "-a-b"},
      {"", "-", -1, "\xc3\xa9x", "-\xc3\xa9-x-"},  // after every character
      {"", "-", -1, "", "-"},
      {"x", "y", -1, "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReplaceN(c.old, c.with, c.n, c.value), c.want)
        << c.old << "->" << c.with << " n=" << c.n << " in " << c.value;
  }
  EXPECT_EQ(Replace("o", "0", "foo"), "f00");
}

// A group that is unknown or took no part inserts nothing, while a '$' that starts no valid
// reference stays as written. For "a*" on "baaac" there is an empty match before 'b', then "aaa",
// then one at the end; the empty match at offset 4 is skipped because it touches "aaa".
TEST(ReplaceTest, Pattern) {
  struct Case {
    std::string pattern, repl, value, want;
  } cases[] = {
      {"a(b)", "[$1]", "abab", "[b][b]"},
      {"a(b)", "[${1}]", "ab", "[b]"},
      {"a(b)", "[$1x]", "ab", "[]"},  // the name is 1x
      {"a(b)", "[${1}x]", "ab", "[bx]"},
      {"(?P<word>\\w+)@", "<${word}>", "me@ you@", "<me> <you>"},
      {"(?P<w>\\w+)", "$w.", "hi", "hi."},
      {"a(b)?c", "[$1]", "ac abc", "[] [b]"},  // group 1 did not take part
      {"a", "$2$nope", "a", ""},
      {"a", "$$1", "a", "$1"},
      {"a", "$", "a", "$"},
      {"a", "${1", "a", "${1"},
      {"a", "$ x", "a", "$ x"},
      {"(a)", "$0$01", "a", "a"},  // a leading zero makes a name, not a number
      {"x*", "-", "abc", "-a-b-c-"},
      {"a*", "-", "baaac", "-b-c-"},  // no empty match right after a match
      {"^", ">", "ab", ">ab"},
      {"\\bb", "B", "bb b", "Bb B"},  // word boundaries see the text before
      {"", "-", "\xc3\xa9", "-\xc3\xa9-"},
      {"z", "y", "", ""},
  };
  for (const auto& c : cases) {
    auto got = ReplaceRe(c.pattern, c.repl, c.value);
    ASSERT_TRUE(got.ok()) << c.pattern << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.pattern << " / " << c.repl << " / " << c.value;
  }
}

// A non-empty separator found n times gives n + 1 pieces, so an empty value still gives one empty
// piece; with an empty separator it gives none. The "\xff" "a" literal is written in two parts
// because a hex escape would otherwise take the 'a' as another digit.
TEST(SplitTest, Cases) {
  using V = std::vector<std::string>;
  struct Case {
    std::string sep, value;
    V want;
  } cases[] = {
      {",", "a,,b", {"a", "", "b"}},
      {",", "abc", {"abc"}},
      {",", "", {""}},
      {",", ",", {"", ""}},
      {"--", "a--b--", {"a", "b", ""}},
      {"", "a\xc3\xa9", {"a", "\xc3\xa9"}},
      {"",
       "\xff"
       "a",
       {"\xff", "a"}},
      {"", "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitAll(c.sep, c.value), c.want) << c.value;
}

// ReFind returns an empty text both for no match and for a group 1 that took no part, so only the
// Matches column tells these apart. Non-capturing groups are not counted: "(?:a)(b)(c)" yields
// "b".
TEST(PatternTest, MatchesAndReFind) {
  struct Case {
    std::string pattern, value;
    bool matches;
    std::string found;
  } cases[] = {
      {"b+", "abbbc", true, "bbb"},
      {"a(b+)", "abbc", true, "bb"},
      {"a(b)?", "ac", true, ""},  // group 1 did not take part
      {"(x)|(a)", "a", true, ""},
      {"^b", "ab", false, ""},  // anchors must be written
      {"(?:a)(b)(c)", "abc", true, "b"},
      {"(?i)HELLO", "well hello", true, "hello"},
      {"", "", true, ""},
  };
  for (const auto& c : cases) {
    auto m = Matches(c.pattern, c.value);
    auto f = ReFind(c.pattern, c.value);
    ASSERT_TRUE(m.ok() && f.ok()) << c.pattern;
    EXPECT_EQ(*m, c.matches) << c.pattern << " on " << c.value;
    EXPECT_EQ(*f, c.found) << c.pattern << " on " << c.value;
  }
}

// In "a  b" the pieces are "a", "" and "b"; two of them keep "a" and one space, and " [...]" adds
// the second.
TEST(WordsTest, ExcerptCountAndReadingTime) {
  struct Case {
    std::string text;
    int64_t words;
    std::string excerpt;
  } cases[] = {
      {"one two three", 3, "one two three"},
      {"one two three", 2, "one two [...]"},
      {"one two three", 100, "one two three"},
      {"one two three", INT64_MAX, "one two three"},
      {"one two three", 0, ""},
      {"one two three", -4, ""},
      {"a  b", 2, "a  [...]"},            // a run of spaces gives an empty word
      {"a\tb\nc d", 1, "a\tb\nc [...]"},  // only spaces separate
      {"", 1, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Excerpt(c.text, c.words), c.excerpt) << c.text;

  struct CountCase {
    std::string text;
    int64_t count, minutes;
  } counts[] = {
      {"", 1, 1},
      {"a b", 2, 1},
      {"a  b", 3, 1},
      {"a\tb", 1, 1},
  };
  for (const auto& c : counts) {
    EXPECT_EQ(Count(c.text), c.count) << c.text;
    EXPECT_EQ(ReadingTime(c.text), c.minutes) << c.text;
  }
  // Joins n words with n - 1 single spaces; n must be at least 1, as the first word is always
  // written.
  auto words = [](int n) {
    std::string s = "w";
    for (int i = 1; i < n; ++i) s += " w";
    return s;
  };
  EXPECT_EQ(ReadingTime(words(200)), 1);
  // One word past a full 200 starts a new minute, while exact multiples such as 400 add none.
  EXPECT_EQ(ReadingTime(words(201)), 2);
  EXPECT_EQ(ReadingTime(words(400)), 2);
}

// -3 has its lowest bit set in two's complement, whereas -3 % 2 is -1 and would fail a comparison
// with 1. INT64_MIN has only its top bit set, so it is even.
TEST(NumbersTest, EvenAndOddOnTheLowestBit) {
  EXPECT_TRUE(Even(0));
  EXPECT_TRUE(Even(-4));
  EXPECT_TRUE(Odd(-3));
  EXPECT_TRUE(Odd(INT64_MAX));
  EXPECT_TRUE(Even(INT64_MIN));
  EXPECT_FALSE(Odd(2));
}

}  // namespace
}  // namespace kelvara

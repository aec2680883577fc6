#include "highlight/tokenizer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "highlight/language.h"
#include "highlight/regex.h"

namespace kelvara::highlight {
namespace {

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Each line's spans as text, for comparisons that name the first difference.
std::vector<std::string> Dump(const std::vector<StyledLine>& lines) {
  std::vector<std::string> out;
  for (const StyledLine& l : lines) {
    std::string line;
    for (const StyledSpan& s : l.spans) {
      line += std::to_string(s.start) + "-" + std::to_string(s.end) + ":" +
              std::to_string(s.foreground) + "/" + std::to_string(s.fontStyle) + " ";
    }
    out.push_back(line);
  }
  return out;
}

// Costly patterns are searched position by position up to the best match so
// far, with partial answers kept for later scans of the same line; the tokens
// must be exactly those of whole-line searches.
TEST(TokenizerTest, StepwiseSearchGivesTheSameTokens) {
  const Theme* theme = Theme::ByName("monokai");
  ASSERT_NE(theme, nullptr);
  auto dir = std::filesystem::path(__FILE__).parent_path() / ".." / ".." / "tests" / "highlight" /
             "samples";
  struct Sample {
    std::string lang, code;
  };
  std::vector<Sample> samples;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    samples.push_back({name.substr(0, name.find('.')), ReadFile(entry.path())});
  }
  // Characters of several bytes where a costly pattern steps through them.
  for (const char* lang : {"v", "python", "c"}) {
    samples.push_back({lang,
                       ">&&\xEF\xBF\xBD\xEF\xBF\xBD&$\xEF\xBF\xBD#\xEF\xBF\xBD(\n"
                       "&-&\xEF\xBF\xBD(&'\x1A\n\xC3\xA9t\xC3\xA9 \xE6\xBC\xA2\xE5\xAD\x97 = "
                       "'\xC3\xBC' // \xF0\x9F\x98\x80\n"});
  }
  int compared = 0;
  for (const Sample& sample : samples) {
    const std::string& lang = sample.lang;
    const Grammar* grammar = Grammar::ForLanguage(FindLanguage(lang));
    if (!grammar) continue;
    // Repeated, so that every pattern's cost has been sampled well before
    // the end and the later copies run with the step-by-step scans.
    std::string code = sample.code;
    for (int i = 0; i < 3; i++) code = code + "\n" + code;
    TokenizeLimits whole, stepwise;
    whole.costlyTicksPerByte = UINT64_MAX;
    stepwise.costlyTicksPerByte = 0;
    std::vector<StyledLine> a, b;
    ASSERT_TRUE(Tokenizer(*grammar, *theme, whole).run(code, a)) << lang;
    ASSERT_TRUE(Tokenizer(*grammar, *theme, stepwise).run(code, b)) << lang;
    std::vector<std::string> want = Dump(a), got = Dump(b);
    ASSERT_EQ(want.size(), got.size()) << lang;
    for (size_t i = 0; i < want.size(); i++) {
      if (want[i] != got[i]) {
        ADD_FAILURE() << lang << " line " << i + 1 << ": " << got[i] << "\nwanted: " << want[i];
        break;
      }
    }
    compared++;
  }
  EXPECT_GT(compared, 20);
}

TEST(SearcherTest, MatchAtFindsOnlyMatchesStartingThere) {
  struct Case {
    const char* pattern;
    const char* text;
    size_t at;
    int want;
  } cases[] = {
      {"b", "abc", 1, 1},        {"b", "abc", 0, -1},   // a search from 0 would find it at 1
      {"(?<=a)b", "abc", 1, 1},                         // look-behind sees the text before `at`
      {"(?<!a)b", "abc", 1, -1}, {"^b", "abc", 1, -1},  // `at` is not a line start
      {"$", "ab", 2, 2},                                // an empty match at the very end
  };
  Searcher searcher;
  Region region;
  for (const Case& c : cases) {
    Regex re(c.pattern);
    std::string_view text = c.text;
    EXPECT_EQ(searcher.MatchAt(re, text, text.size(), c.at, region), c.want)
        << c.pattern << " at " << c.at;
    if (c.want >= 0) {
      EXPECT_EQ(region.begin(0), c.want);
      EXPECT_EQ(searcher.search(re, text, text.size(), c.at, region), c.want);
    }
  }
  EXPECT_FALSE(searcher.failed());
}

TEST(RegexTest, WithoutCaptureGroupsOnlyTheWholeMatchIsKept) {
  Searcher searcher;
  Region region;
  Regex plain("(a)(b)", false);
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(searcher.search(plain, "xab", 3, 0, region), 1);
  EXPECT_EQ(region.count(), 1);
  // A pattern that refers to its groups by number keeps them.
  Regex backReference("(a)\\1", false);
  ASSERT_TRUE(backReference.ok());
  EXPECT_EQ(searcher.search(backReference, "xaa", 3, 0, region), 1);
  EXPECT_EQ(region.count(), 2);
}

}  // namespace
}  // namespace kelvara::highlight

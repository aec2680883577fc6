/*
 * Checks ParseFenceInfo against a table of info strings, each row giving the expected language and
 * attributes. One parameterized test body runs once per row and compares all the fields, so a row
 * also shows that attributes its info string leaves out keep their defaults. A new case needs just
 * a new row in kInfos.
 */
#include "markdown/fence_info.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvara::render {
namespace {

using highlight::LineNumbers;
using Lines = std::vector<std::pair<int, int>>;

// The fields after `info` are the expected result; a row whose info string sets no start or style
// expects 1 and std::nullopt there.
struct InfoCase {
  const char* name;
  const char* info;
  const char* lang;
  LineNumbers lineNumbers;
  Lines hlLines;
  int lineNoStart;
  std::optional<std::string> hlStyle;
  bool nohl;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in place of its raw
// bytes.
void PrintTo(const InfoCase& c, std::ostream* os) { *os << c.name; }

class FenceInfoTest : public testing::TestWithParam<InfoCase> {};

TEST_P(FenceInfoTest, Parses) {
  const InfoCase& c = GetParam();
  FenceInfo got = ParseFenceInfo(c.info);
  EXPECT_EQ(got.lang, c.lang);
  EXPECT_EQ(got.attrs.lineNumbers, c.lineNumbers);
  EXPECT_EQ(got.attrs.hlLines, c.hlLines);
  EXPECT_EQ(got.attrs.lineNoStart, c.lineNoStart);
  EXPECT_EQ(got.attrs.hlStyle, c.hlStyle);
  EXPECT_EQ(got.attrs.nohl, c.nohl);
}

// In BadRangeSkipped, "x" and "3-" are dropped one by one while "7" and 8 still give {7, 7} and
// {8, 8}. In UnterminatedListStops, linenos=true is applied before the list fails, so it stays on,
// while the 1 already read from the list is lost.
const InfoCase kInfos[] = {
    {"Empty", "", "", LineNumbers::kOff, {}, 1, std::nullopt, false},
    {"LanguageOnly", "go", "go", LineNumbers::kOff, {}, 1, std::nullopt, false},
    {"ExtraWordsIgnored", "go extra words", "go", LineNumbers::kOff, {}, 1, std::nullopt, false},
    {"TableAndRanges", "sql {linenos=table,hl_lines=[2,\"4-6\"]}", "sql", LineNumbers::kTable,
     Lines{{2, 2}, {4, 6}}, 1, std::nullopt, false},
    {"SpacesAsSeparators",
     "py {linenos=inline linenostart=10 hl_style=\"solarized-dark\"}",
     "py",
     LineNumbers::kInline,
     {},
     10,
     "solarized-dark",
     false},
    {"BareWordStyle", "py {hl_style=vim}", "py", LineNumbers::kOff, {}, 1, "vim", false},
    {"LinenosBooleans", "py {linenos=true}", "py", LineNumbers::kOn, {}, 1, std::nullopt, false},
    {"LinenosFalse", "py {linenos=false}", "py", LineNumbers::kOff, {}, 1, std::nullopt, false},
    {"LinenosOtherText", "py {linenos=yes}", "py", LineNumbers::kOn, {}, 1, std::nullopt, false},
    {"BadRangeSkipped", "c {hl_lines=[\"x\",\"3-\",\"7\",8]}", "c", LineNumbers::kOff,
     Lines{{7, 7}, {8, 8}}, 1, std::nullopt, false},
    {"Nohl", "c {nohl}", "c", LineNumbers::kOff, {}, 1, std::nullopt, true},
    {"NohlWithOthers",
     "c {linenos=table, nohl}",
     "c",
     LineNumbers::kTable,
     {},
     1,
     std::nullopt,
     true},
    {"NoLanguageNoAttributes",
     "{linenos=true}",
     "{linenos=true}",
     LineNumbers::kOff,
     {},
     1,
     std::nullopt,
     false},
    {"UnterminatedListStops",
     "c {linenos=true hl_lines=[1,",
     "c",
     LineNumbers::kOn,
     {},
     1,
     std::nullopt,
     false},
    {"UnterminatedText", "c {hl_style=\"abc", "c", LineNumbers::kOff, {}, 1, std::nullopt, false},
};
// The row names become part of the test names, so they have to be unique and free of spaces and
// dashes.
INSTANTIATE_TEST_SUITE_P(Infos, FenceInfoTest, testing::ValuesIn(kInfos),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelvara::render

// Header processors read the start of a page first; what a page is made of
// must not depend on where that first read ends.
#include <gtest/gtest.h>

#include "support/testutil.h"

namespace kelvara {
namespace {

using testing::ReadFile;
using testing::RunKelvara;
using testing::TempDir;
using testing::WriteFile;

TEST(HeaderReadingTest, PagesOfEverySizeComeOutWhole) {
  TempDir dir;
  WriteFile(dir / "t.tmpl", "{{ define \"p\" }}{{ .Title }}|{{ .Content }}{{ end }}");
  WriteFile(dir / "config",
            "TEMPLATES = t.tmpl\nSOURCE = src\nOUTPUT = out\n\n*.md:\n\tconfig\n\ttemplate p\n\n"
            "*.y:\n\tyaml\n\ttemplate p\n");
  std::string big(300000, 'b');
  big += "END";
  std::string longHeader;
  for (int i = 0; i < 2000; ++i) longHeader += "k" + std::to_string(i) + ": v\n";
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  } cases[] = {
      {"big.md", "title: Big\n----\n" + big, "Big|" + big},
      {"longheader.md", longHeader + "title: Long\n----\nbody", "Long|body"},
      {"leading.md", "----\ntitle: L\n----\n" + big, "L|" + big},
      {"unclosed.md", "----\ntitle: U\n" + big, "|----\ntitle: U\n" + big},
      {"noheader.md", big, "|" + big},
      {"bom.md", "\xEF\xBB\xBFtitle: B\n----\nx", "B|x"},
      // Nothing after the header: the content stays unset, the raw text shows.
      {"empty-body.md", "title: E\n----\n", "E|title: E\n----\n"},
      {"big.y", "---\ntitle: Why\n---\n" + big, "Why|" + big},
      {"late.y", big + "\n---\ntitle: Z\n---\nrest", "Z|rest"},
  };
  for (const auto& c : cases) WriteFile(dir / ("src/" + std::string(c.name)), c.text);
  auto r = RunKelvara({"-v", "config"}, dir.path());
  ASSERT_EQ(r.status, 0);
  for (const auto& c : cases) {
    EXPECT_TRUE(ReadFile(dir / ("out/" + std::string(c.name))) == c.want) << c.name;
  }
  // The verbose line gives the whole length, also when only the start was read.
  EXPECT_NE(r.out.find("src/big.md' was read, is of length " +
                       std::to_string(cases[0].text.size()) + "\n"),
            std::string::npos);
  // Single-threaded, the same.
  auto one = RunKelvara({"-j", "1", "-f", "config"}, dir.path());
  for (const auto& c : cases) {
    EXPECT_TRUE(ReadFile(dir / ("out/" + std::string(c.name))) == c.want) << c.name;
  }
}

}  // namespace
}  // namespace kelvara

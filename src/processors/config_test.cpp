/*
 * Runs the two header processors over small pages and checks the title, the extra fields and the
 * content that is left. Both tables go through one helper that takes the processor as a function
 * pointer, so their rows show where the two forms differ in what counts as a separator. A separate
 * test gives the config processor a header far longer than its first look at the page.
 */
#include "processors/config.h"

#include <gtest/gtest.h>

#include "processors/yaml.h"
#include "support/test_site.h"

namespace kelvara {
namespace {

using testing_site::TestSite;

// One page and what must be left of it. An empty title with reset false means that the header was
// cut off but set no title, as between two adjacent separators.
struct SeparatorCase {
  const char* name;
  std::string content;
  std::string title;  // "" also when the header was reset
  bool reset;         // the header was replaced by an empty one, content untouched
  std::string rest;   // the new content ("" = unchanged when reset)
};

// A failed ASSERT returns from this function, so the remaining rows are skipped; a failed EXPECT
// lets them run.
void RunCases(const std::vector<SeparatorCase>& cases,
              Error (*process)(Page&, const std::vector<std::string>&)) {
  TestSite ts;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto page = ts.NewPage("p.md", c.content);
    // Whatever the page held before is replaced, never merged.
    page->Title = "old";
    page->Other = std::map<std::string, std::string>{{"Old", "x"}};
    ASSERT_FALSE(process(*page, {}));
    EXPECT_EQ(page->Title, c.title);
    // Must hold before the map is read below: even a reset header leaves Other set, only without
    // the old key.
    ASSERT_TRUE(page->Other.has_value());
    EXPECT_EQ(page->Other->count("Old"), 0u);
    EXPECT_EQ(page->Content(), c.reset ? c.content : c.rest);
  }
}

// A leading header ends at three or four dashes, a header-first one only at four. In the last row
// the opening line ends at offset 4 and the four dashes span 13 to 18, so the cut at 18 leaves the
// second "---" in the body.
TEST(ConfigProcessorTest, Separators) {
  RunCases(
      {
          {"three and three", "---\ntitle: A\n---\nBody", "A", false, "Body"},
          {"four and four", "----\ntitle: A\n----\nBody", "A", false, "Body"},
          {"three and four", "---\ntitle: A\n----\nBody", "A", false, "Body"},
          {"header first", "title: A\n----\nBody", "A", false, "Body"},
          {"header first needs four", "title: A\n---\nBody", "", true, ""},
          {"no second separator", "---\ntitle: A\nBody", "", true, ""},
          {"adjacent separators", "---\n---\nBody", "", false, "Body"},
          {"later separators stay", "----\ntitle: A\n----\nBody\n----\nMore", "A", false,
           "Body\n----\nMore"},
          // The content is left empty: the page falls back to its raw text.
          {"nothing after", "title: A\n----\n", "A", false, ""},
          {"separator not at start", "\n---\ntitle: A\n---\nBody", "", true, ""},
          {"five dashes", "-----\ntitle: A\n-----\nBody", "", true, ""},
          {"blank after dashes", "--- \ntitle: A\n--- \nBody", "", true, ""},
          {"dashes without line feed at the end", "title: A\n----", "", true, ""},
          {"CRLF leading", "---\r\ntitle: A\r\n---\r\nBody\r\n", "A", false, "Body\r\n"},
          {"CRLF header first", "title: A\r\n----\r\nBody", "A", false, "Body"},
          {"a carriage return alone ends no line", "title: A\r----\nBody", "", true, ""},
          {"separator after a carriage return line", "---\ntitle: A\r\n\r---\nB", "", true, ""},
          {"four dashes inside a leading header end it", "---\ntitle: A\n----\n---\nB", "A", false,
           "---\nB"},
      },
      ProcessConfig);
}

// The header takes 188,890 bytes, so requests for 4096, 16384 and 65536 bytes are too small to
// reach the closing line, and the request for 262144 finds it.
TEST(ConfigProcessorTest, LeadingFormFindsSeparatorAfterLongHeader) {
  TestSite ts;
  std::string header;
  for (int i = 0; i < 20000; ++i) header += "k" + std::to_string(i) + ": v\n";
  auto page = ts.NewPage("p.md", "---\n" + header + "---\nBody");
  ASSERT_FALSE(ProcessConfig(*page, {}));
  EXPECT_EQ(page->Other->size(), 20000u);
  EXPECT_EQ(page->Content(), "Body");
}

// Unlike the config form, text before the first separator is dropped with the header, and four
// dashes never separate. Malformed YAML loses its title, yet the block is still cut from the
// content.
TEST(YamlProcessorTest, Separators) {
  RunCases(
      {
          {"three and three", "---\ntitle: A\n---\nBody", "A", false, "Body"},
          {"later separators stay", "---\ntitle: A\n---\nBody\n---\nMore", "A", false,
           "Body\n---\nMore"},
          {"intro dropped", "Intro\n---\ntitle: A\n---\nBody", "A", false, "Body"},
          {"four dashes are no separator", "----\ntitle: A\n----\nBody", "", true, ""},
          {"no closing line", "---\ntitle: A", "", true, ""},
          {"CRLF", "---\r\ntitle: A\r\n---\r\nBody", "A", false, "Body"},
          {"a carriage return alone ends no line", "Intro\r---\ntitle: A\n---\nBody", "", true, ""},
          {"malformed yaml still cut", "---\ntitle: [A\n---\nBody", "", false, "Body"},
      },
      ProcessYaml);
}

}  // namespace
}  // namespace kelvara

// How the writer hands fenced code to the highlighter, with a recording fake.
#include "markdown/html_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "markdown/document.h"

namespace kelvara::render {
namespace {

// Holds copies, because the highlighter receives views that need not outlive the call.
struct Call {
  std::string code, lang, style;
  highlight::BlockAttrs attrs;
};

class HighlightTest : public testing::Test {
 protected:
  // Renders with highlighting in `style`; the fake returns "[HL lang]" or,
  // for the language "fail", std::nullopt.
  std::string Render(const std::string& md, std::string_view style = "monokai") {
    Document doc = ParseMarkdown(md);
    HtmlOptions options;
    options.highlightStyle = style;
    // The fake replaces the default highlighter, so these tests show what the writer passes on and
    // what it does with the answer, not real highlighting.
    options.highlighter = [this](std::string_view code, std::string_view lang,
                                 std::string_view style,
                                 const highlight::BlockAttrs& attrs) -> std::optional<std::string> {
      // Recorded before the answer is chosen, so refused blocks count as calls too.
      calls.push_back({std::string(code), std::string(lang), std::string(style), attrs});
      if (lang == "fail") return std::nullopt;
      return "[HL " + std::string(lang) + "]";
    };
    std::string out;
    WriteHtml(doc.get(), options, out);
    return out;
  }
  // Grows over the Render calls of one test; googletest builds a new fixture for the next test, so
  // it starts out empty there.
  std::vector<Call> calls;
};

// The marker the fake returns ends without a newline, which shows that the writer adds none before
// <p>. The code arrives with its final newline and without the fence lines.
TEST_F(HighlightTest, HighlightedBlockIsFollowedDirectlyByTheNextBlock) {
  EXPECT_EQ(Render("```go\na\nb\n```\nafter\n"), "[HL go]<p>after</p>\n");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].code, "a\nb\n");
  EXPECT_EQ(calls[0].lang, "go");
  EXPECT_EQ(calls[0].style, "monokai");
}

// The closing tag of the quote asks for a new line as well, and the exemption holds there too.
TEST_F(HighlightTest, NoNewlineInsideContainersEither) {
  EXPECT_EQ(Render("> ```go\n> x\n> ```\n"), "<blockquote>\n[HL go]</blockquote>\n");
}

TEST_F(HighlightTest, AttributesReachTheHighlighter) {
  Render("```sql {linenos=table,hl_lines=[2,\"4-6\"],hl_style=dracula}\nselect\n```\n", "");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].lang, "sql");
  EXPECT_EQ(calls[0].style, "");
  EXPECT_EQ(calls[0].attrs.lineNumbers, highlight::LineNumbers::kTable);
  // A single line becomes a range of one, so 2 gives {2, 2}, while "4-6" gives {4, 6}.
  EXPECT_EQ(calls[0].attrs.hlLines, (std::vector<std::pair<int, int>>{{2, 2}, {4, 6}}));
  EXPECT_EQ(calls[0].attrs.hlStyle, "dracula");
}

TEST_F(HighlightTest, FenceWithoutLanguageIsStillOffered) {
  EXPECT_EQ(Render("```\nx\n```\n"), "[HL ]");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].lang, "");
}

// Three ways to the plain form: the highlighter declines, the fence says nohl, or the code is
// indented. The last two are settled before the highlighter is called, so the count stays at one.
TEST_F(HighlightTest, PlainFormWhenRefusedOrNohlOrIndented) {
  EXPECT_EQ(Render("```fail\nx\n```\n"), "<pre><code class=\"language-fail\">x\n</code></pre>\n");
  EXPECT_EQ(Render("```go {nohl}\nx\n```\n"),
            "<pre><code class=\"language-go\">x\n</code></pre>\n");
  EXPECT_EQ(Render("    indented\n"), "<pre><code>indented\n</code></pre>\n");
  EXPECT_EQ(calls.size(), 1u);  // only the refused block asked
}

TEST_F(HighlightTest, WithoutStyleNothingIsHighlighted) {
  Document doc = ParseMarkdown("```go\nx\n```\n");
  HtmlOptions options;
  // With no style set the fake must not run; its answer would show in the output if it did.
  options.highlighter = [this](auto, auto, auto, const auto&) -> std::optional<std::string> {
    calls.push_back({});
    return "never";
  };
  std::string out;
  WriteHtml(doc.get(), options, out);
  EXPECT_EQ(out, "<pre><code class=\"language-go\">x\n</code></pre>\n");
  EXPECT_TRUE(calls.empty());
}

}  // namespace
}  // namespace kelvara::render

// A caret written escaped or as a character reference is a plain caret: right
// after an opening bracket it starts no footnote reference, whatever notes or
// links the page defines, and the bracket keeps the markup inside it.
// (cmark-gfm takes such a bracket for a footnote reference and copies its
// label from past the end of the caret's text: bytes that are not in the
// page, different from run to run.)
#include "markdown/bracket_carets.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "markdown/document.h"
#include "markdown/html_writer.h"
#include "markdown/markdown.h"

namespace kelvara {
namespace {

struct Case {
  const char* name;
  std::string markdown;
  std::string html;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class BracketCaretTest : public testing::TestWithParam<Case> {};

TEST_P(BracketCaretTest, PlainCaret) {
  EXPECT_EQ(Markdown(GetParam().markdown, {}), GetParam().html) << GetParam().markdown;
}

const std::string kNoteX =
    "<div class=\"footnotes\" role=\"doc-endnotes\">\n<hr />\n<ol>\n<li id=\"fn:1\" "
    "role=\"doc-endnote\">\n<p>note&#160;<a href=\"#fnref:1\" class=\"footnote-backref\" "
    "role=\"doc-backlink\">&#x21a9;&#xfe0e;</a></p>\n</li>\n</ol>\n</div>\n";
const std::string kRefX =
    "<sup id=\"fnref:1\"><a href=\"#fn:1\" class=\"footnote-ref\" "
    "role=\"doc-noteref\">1</a></sup>";

const Case kCases[] = {
    // Every way of writing the caret, with nothing defined.
    {"Escaped", "[\\^x]\n", "<p>[^x]</p>\n"},
    {"Decimal", "[&#94;x]\n", "<p>[^x]</p>\n"},
    {"DecimalZeros", "[&#0000094;x]\n", "<p>[^x]</p>\n"},
    {"Hex", "[&#x5e;x]\n", "<p>[^x]</p>\n"},
    {"HexUpper", "[&#X5E;x]\n", "<p>[^x]</p>\n"},
    {"HexZeros", "[&#x000005E;x]\n", "<p>[^x]</p>\n"},
    {"Named", "[&Hat;x]\n", "<p>[^x]</p>\n"},
    {"Image", "![\\^x] ![&#94;y]\n", "<p>![^x] ![^y]</p>\n"},
    {"CaretAlone", "[\\^] [&#94;]\n", "<p>[^] [^]</p>\n"},
    {"AtEndOfText", "[&#94;x]", "<p>[^x]</p>\n"},
    {"LongLabel", "[&#94;" + std::string(300, 'y') + "]\n",
     "<p>[^" + std::string(300, 'y') + "]</p>\n"},
    {"SpansLines", "[&#94;a\nb] [\\^c\nd]\n", "<p>[^a\nb] [^c\nd]</p>\n"},
    // A note of the same name is no reason to link: the caret was escaped
    // so as not to (the note, never referenced, is left out).
    {"NoteDefined", "[\\^x] [&#94;x]\n\n[^x]: note\n", "<p>[^x] [^x]</p>\n"},
    {"NoteBesideRealReference", "[^x] [\\^x] [&Hat;x]\n\n[^x]: note\n",
     "<p>" + kRefX + " [^x] [^x]</p>\n" + kNoteX},
    // With every character an escaped caret could stand in for already on the
    // page, escaped carets stay as written; notes still work.
    {"NoStandInForEscape", "$ % { } [\\^x] a\\^b c[^x]\n\n[^x]: note\n",
     "<p>$ % { } [\\^x] a\\^b c" + kRefX + "</p>\n" + kNoteX},
    // "[^x]: /u" defines a note, not a link, while footnotes are on.
    {"NoteThatLooksLikeLink", "[\\^x]\n\n[^x]: /u\n", "<p>[^x]</p>\n"},
    // A link definition written the same way makes a link.
    {"LinkDefinedEscaped", "[\\^x]\n\n[\\^x]: /u\n", "<p><a href=\"/u\">^x</a></p>\n"},
    {"LinkDefinedReference", "[&#94;x] [&#x5E;y]\n\n[&#94;x]: /u\n[&#x5e;Y]: /v\n",
     "<p><a href=\"/u\">^x</a> <a href=\"/v\">^y</a></p>\n"},
    {"LinkWithDestination", "[&#94;x](/u) [\\^y](/v)\n",
     "<p><a href=\"/u\">^x</a> <a href=\"/v\">^y</a></p>\n"},
    // The markup inside the bracket stays, and pairs across it as usual.
    {"InnerMarkup", "[\\^*x* `c`] [&#94;**y**]\n",
     "<p>[^<em>x</em> <code>c</code>] [^<strong>y</strong>]</p>\n"},
    {"EmphasisAcross", "*a [\\^x* b] _c [&#94;y_ d]\n",
     "<p><em>a [^x</em> b] <em>c [^y</em> d]</p>\n"},
    {"Typography", "[\\^\"x\"] [&#94;\\\"y\\\"]\n", "<p>[^&ldquo;x&rdquo;] [^&quot;y&quot;]</p>\n"},
    // The same forms elsewhere on the page keep their meaning.
    {"OtherEscapes", "a\\^b \\^ [\\^x] \\\\^ \\^\\^\n", "<p>a^b ^ [^x] \\^ ^^</p>\n"},
    {"CodeAndUrls",
     "[&#94;x] `[&#94;y] [\\^y]` [z](/p[&#94;q] \"[&#94;t]\") <http://h/[&#94;>\n\n"
     "```[&#94;i]\n[&#94;k]\n```\n",
     "<p>[^x] <code>[&amp;#94;y] [\\^y]</code> <a href=\"/p%5B%5Eq%5D\" title=\"[^t]\">z</a> "
     "<a href=\"http://h/%5B%5E\">http://h/[^</a></p>\n"
     "<pre><code class=\"language-[^i]\">[&amp;#94;k]\n</code></pre>\n"},
    {"RawHtml", "[&#94;x] <b title=\"[&#94;y]\">\n\n<div>[&#94;z]</div>\n",
     "<p>[^x] <b title=\"[&#94;y]\"></p>\n<div>[&#94;z]</div>\n"},
    {"Containers", "> [\\^x] [&#94;y]\n\n- [&#94;z]\n  [\\^w]\n\n| [&#94;a] |\n|---|\n| [\\^b] |\n",
     "<blockquote>\n<p>[^x] [^y]</p>\n</blockquote>\n<ul>\n<li>[^z]\n[^w]</li>\n</ul>\n"
     "<table>\n<thead>\n<tr>\n<th>[^a]</th>\n</tr>\n</thead>\n<tbody>\n<tr>\n<td>[^b]</td>\n"
     "</tr>\n</tbody>\n</table>\n"},
};

INSTANTIATE_TEST_SUITE_P(CaretForms, BracketCaretTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// The same page gives the same bytes every time, and never a byte that is not
// in it: a caret written as a reference in front of long text, among other
// pages' conversions, copies nothing from memory those left behind.
TEST(BracketCaretStability, SameBytesEveryRun) {
  std::string page;
  for (int i = 0; i < 50; ++i) {
    page += "[&#94;" + std::to_string(i) + std::string(static_cast<size_t>(i) * 7, 'q') +
            "] [&Hat;] ![&#x5E;" + std::string(static_cast<size_t>(i), 'r') + "]\n";
  }
  std::string first = Markdown(page, {});
  EXPECT_EQ(first.find('\0'), std::string::npos);
  EXPECT_EQ(first.find("&#94;"), std::string::npos);
  for (int run = 0; run < 20; ++run) {
    Markdown(std::string(4096, static_cast<char>('a' + run % 26)) + " &amp; \\^ [^" +
                 std::to_string(run) + "]",
             {});
    ASSERT_EQ(Markdown(page, {}), first);
  }
}

// A page that already holds every character a referenced caret could stand
// in for (here all the control characters written as references) is parsed
// without footnotes: its carets still come out plain, and nothing but its own
// text reaches the page.
TEST(BracketCaretStability, EveryStandInTaken) {
  std::string taken;
  for (int c : {1,  2,  3,  4,  5,  6,  7,  8,  11, 12, 14, 15, 16, 17,
                18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31}) {
    taken += "&#" + std::to_string(c) + ";";
  }
  const std::string page = taken + "\n\n[&#94;x] [&#94;" + std::string(200, 'y') + "] [^n]\n";
  std::string first = Markdown(page, {});
  EXPECT_EQ(first.find('\0'), std::string::npos);
  EXPECT_NE(first.find("<p>[^x] [^" + std::string(200, 'y') + "] [^n]</p>"), std::string::npos)
      << first;
  for (int run = 0; run < 10; ++run) {
    Markdown(std::string(4096, static_cast<char>('a' + run)) + " [^" + std::to_string(run) + "]",
             {});
    ASSERT_EQ(Markdown(page, {}), first);
  }
}

// The stand-ins change nothing else: on seeded texts that hold escaped and
// referenced carets everywhere but right after a bracket (where cmark-gfm
// reads them safely), with the stand-in characters themselves now and then,
// the HTML with stand-ins is byte for byte that without.
TEST(CaretStandInEquivalence, SameHtmlWhereNoBracketPrecedes) {
  const char* const fragments[] = {"\\^",
                                   "&#94;",
                                   "&#0094;",
                                   "&#x5e;",
                                   "&#X5E;",
                                   "&#x0005e;",
                                   "&Hat;",
                                   "&HAT;",
                                   "&hat;",
                                   "\\\\^",
                                   "a\\^b",
                                   "[a\\^b]",
                                   "[a\\^b]: /u",
                                   "[A&#X5E;B]",
                                   "[a&#x5e;b]: /v \"t&#94;\"",
                                   "[x&Hat;]",
                                   "[X&HAT;]: /w",
                                   "[^n\\^]",
                                   "[^n\\^]: note",
                                   "[^m&#94;]",
                                   "[^m&#94;]: n",
                                   "`c\\^&#94;`",
                                   "```\\^&Hat;\ncode &#94; \\^\n```",
                                   "    indented \\^ &#94;",
                                   "<b title=\"\\^&#94;\">",
                                   "<div>\\^ &Hat;</div>",
                                   "<http://h/\\^&#94;>",
                                   "www.ex.com/p\\^",
                                   "www.ex.com/q&Hat;",
                                   "www.ex.com/r&#94;",
                                   "x\\^@ex.com",
                                   "[l](/d\\^&#94; \"t\\^\")",
                                   "![i&#94;](/p\\^.png)",
                                   "# head \\^ &#94;",
                                   "*e\\^*",
                                   "**s&#94;**",
                                   "_u&Hat;_",
                                   "~~d\\^~~",
                                   "| a\\^ | &#94; |\n|---|---|\n| 1 | 2 |",
                                   "Term \\^\n: def &#94;",
                                   "> q \\^",
                                   "- i &Hat;",
                                   "$",
                                   "%",
                                   "{",
                                   "}",
                                   "&dollar;",
                                   "&#37;",
                                   "\x01",
                                   "&#x0e;",
                                   "&#01;",
                                   "\xE2\x88\x87",
                                   "&Del;",
                                   "&DEL;",
                                   "\"q\"",
                                   "[",
                                   "]",
                                   "^",
                                   "\\",
                                   "&",
                                   "word"};
  const char* const separators[] = {" ", "\n", "\n\n", ""};
  std::mt19937 rng(11);
  int compared = 0;
  for (int round = 0; round < 4000; ++round) {
    std::string text;
    int parts = 1 + static_cast<int>(rng() % 10);
    for (int k = 0; k < parts; ++k) {
      text += fragments[rng() % std::size(fragments)];
      text += separators[rng() % std::size(separators)];
    }
    if (render::ScanBrackets(text).caret) continue;  // the parse without reads past the text
    ++compared;
    std::string plain, guarded;
    render::WriteHtml(render::ParseMarkdownFully(text).get(), {}, plain);
    render::WriteHtml(render::ParseMarkdownGuarded(text).get(), {}, guarded);
    ASSERT_EQ(guarded, plain) << testing::PrintToString(text);
  }
  EXPECT_GT(compared, 1000);
}

}  // namespace
}  // namespace kelvara

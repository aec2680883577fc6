/*
 * Checks the whole conversion, from Markdown text to finished HTML, by comparing exact strings.
 * Three tables of cases feed parameterised suites for plain constructs, typography and definition
 * lists; a case holds a name, a source and the expected fragment, and its name becomes part of the
 * test's name. Footnotes, option handling and threads have tests of their own, since they need
 * longer texts, option lists or many conversions at once. No test here asks for a highlight style
 * that takes effect, so fenced code is expected in its plain form.
 */
#include "markdown/markdown.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace kelvara {
namespace {

// Plain pointers to string literals, which last as long as the program, so the framework can copy
// cases freely.
struct Case {
  const char* name;
  const char* markdown;
  const char* html;
};

// googletest finds this by argument-dependent lookup and prints a case by its name; without it a
// failure would show the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Heading ids are the least obvious part of this table. They come from the raw source: "[link](/u)
// and `code`" loses its punctuation but keeps the letter of the address, giving linku-and-code. A
// taken id gets a number, so two Intro headings give intro and intro-1, and a heading that reads
// Intro-1 then becomes intro-1-1. Text that leaves nothing to use, such as !!! or the Greek word,
// falls back to heading, then heading-1. A setext heading of two lines uses just the last one.
class MarkupTest : public testing::TestWithParam<Case> {};

TEST_P(MarkupTest, ByteExact) {
  // The source is added to the failure message, because the two HTML strings alone do not show
  // what went in.
  EXPECT_EQ(Markdown(GetParam().markdown, {}), GetParam().html) << GetParam().markdown;
}

// The markup of each construct, byte for byte.
const Case kMarkup[] = {
    {"Empty", "", ""},
    {"ThematicBreak", "***\n", "<hr />\n"},
    {"HardBreaks", "a  \nb\\\nc\n", "<p>a<br />\nb<br />\nc</p>\n"},
    {"SoftBreak", "a\nb\n", "<p>a\nb</p>\n"},
    {"Image", "![alt *x*](/a.png)\n", "<p><img src=\"/a.png\" alt=\"alt x\" /></p>\n"},
    {"ImageWithTitle", "![a](/a.png \"T\")\n",
     "<p><img src=\"/a.png\" alt=\"a\" title=\"T\" /></p>\n"},
    {"RawHtmlBlock", "<div>\n*not emphasis*\n</div>\n", "<div>\n*not emphasis*\n</div>\n"},
    {"InlineHtml", "a <span class=\"x\">b</span>\n", "<p>a <span class=\"x\">b</span></p>\n"},
    {"AnySchemeKept", "[x](javascript:alert(1)) [y](data:text/html,hi)\n",
     "<p><a href=\"javascript:alert(1)\">x</a> <a href=\"data:text/html,hi\">y</a></p>\n"},
    {"LinkHrefEncoding", "[x](</a b?q=1&r='2'> \"t<\")\n",
     "<p><a href=\"/a%20b?q=1&amp;r=&#x27;2&#x27;\" title=\"t&lt;\">x</a></p>\n"},
    {"HeadingIds", "# Hello, *World*!\n## Hello, *World*!\n### Intro\n### Intro\n### Intro-1\n",
     "<h1 id=\"hello-world\">Hello, <em>World</em>!</h1>\n"
     "<h2 id=\"hello-world-1\">Hello, <em>World</em>!</h2>\n"
     "<h3 id=\"intro\">Intro</h3>\n<h3 id=\"intro-1\">Intro</h3>\n"
     "<h3 id=\"intro-1-1\">Intro-1</h3>\n"},
    {"HeadingIdFallback", "# !!!\n# Ωμέγα\n",
     "<h1 id=\"heading\">!!!</h1>\n<h1 id=\"heading-1\">Ωμέγα</h1>\n"},
    {"EmptyHeadings", "#\n# \n", "<h1 id=\"heading\"></h1>\n<h1 id=\"heading-1\"></h1>\n"},
    {"HeadingIdFromRawSource", "# [link](/u) and `code`  #\n#  Two  spaces\n",
     "<h1 id=\"linku-and-code\"><a href=\"/u\">link</a> and <code>code</code></h1>\n"
     "<h1 id=\"two--spaces\">Two  spaces</h1>\n"},
    {"HeadingAttributesNotRecognised", "# Title {#x}\n", "<h1 id=\"title-x\">Title {#x}</h1>\n"},
    {"SetextHeadingUsesLastLine", "Foo\nBar *baz*\n===\n",
     "<h1 id=\"bar-baz\">Foo\nBar <em>baz</em></h1>\n"},
    {"HeadingInContainer", "> ## Quoted_x\n",
     "<blockquote>\n<h2 id=\"quoted-x\">Quoted_x</h2>\n</blockquote>\n"},
    {"TableAligned", "| a | b | c |\n|:--|:-:|--:|\n| 1 | 2 | 3 |\n",
     "<table>\n<thead>\n<tr>\n<th align=\"left\">a</th>\n<th align=\"center\">b</th>\n"
     "<th align=\"right\">c</th>\n</tr>\n</thead>\n<tbody>\n<tr>\n<td align=\"left\">1</td>\n"
     "<td align=\"center\">2</td>\n<td align=\"right\">3</td>\n</tr>\n</tbody>\n</table>\n"},
    {"TableWithoutBody", "| a |\n|---|\n",
     "<table>\n<thead>\n<tr>\n<th>a</th>\n</tr>\n</thead>\n</table>\n"},
    {"Strikethrough", "~~gone~~ and ~kept~\n", "<p><del>gone</del> and ~kept~</p>\n"},
    {"ExtendedAutolinks", "www.example.com https://a.org/x ftp://f.org me@mail.org\n",
     "<p><a href=\"http://www.example.com\">www.example.com</a> "
     "<a href=\"https://a.org/x\">https://a.org/x</a> <a href=\"ftp://f.org\">ftp://f.org</a> "
     "<a href=\"mailto:me@mail.org\">me@mail.org</a></p>\n"},
    {"TaskListTight", "- [ ] open\n- [x] done\n- [X] DONE\n- no [ ] task\n",
     "<ul>\n<li><input disabled=\"\" type=\"checkbox\" /> open</li>\n"
     "<li><input checked=\"\" disabled=\"\" type=\"checkbox\" /> done</li>\n"
     "<li><input checked=\"\" disabled=\"\" type=\"checkbox\" /> DONE</li>\n"
     "<li>no [ ] task</li>\n</ul>\n"},
    {"TaskListLooseAndOrdered", "1. [x] one\n\n2. [ ]\n   two\n",
     "<ol>\n<li>\n<p><input checked=\"\" disabled=\"\" type=\"checkbox\" /> one</p>\n</li>\n"
     "<li>\n<p><input disabled=\"\" type=\"checkbox\" /> two</p>\n</li>\n</ol>\n"},
    {"FencedPlain", "```go\nx < y\n```\n",
     "<pre><code class=\"language-go\">x &lt; y\n</code></pre>\n"},
    {"FencedAttributesNotInClass", "```sql {linenos=table}\nselect\n```\n",
     "<pre><code class=\"language-sql\">select\n</code></pre>\n"},
    {"FencedNoLanguage", "```\nplain\n```\n", "<pre><code>plain\n</code></pre>\n"},
    {"IndentedCode", "    a & b\n", "<pre><code>a &amp; b\n</code></pre>\n"},
};
// The lambda names a test after its case, as in Constructs/MarkupTest.ByteExact/SoftBreak.
// googletest takes letters, digits and underscores there, and a name may occur just once in a
// table.
INSTANTIATE_TEST_SUITE_P(Constructs, MarkupTest, testing::ValuesIn(kMarkup),
                         [](const auto& info) { return std::string(info.param.name); });

// Covers quotes, dashes, ellipses and guillemets, and the places they must leave alone: code, raw
// HTML, addresses, titles and the text of autolinks. Straight quotes in an expected string
// therefore mark text that has to pass unchanged, while curly ones appear as named references such
// as &ldquo;.
class TypographyTest : public testing::TestWithParam<Case> {};
TEST_P(TypographyTest, ByteExact) {
  EXPECT_EQ(Markdown(GetParam().markdown, {}), GetParam().html) << GetParam().markdown;
}
// Hyphen runs by number: 4 gives two en dashes, 5 an em and an en dash, 7 = 3 + 4 one em and two
// en dashes, 8 four en dashes, and 13 = 9 + 4 three em and two en dashes. An escaped hyphen is
// taken out of its run: in \--- the first stays plain and the other two make an en dash, while in
// -\-- the escape parts two single hyphens, so nothing changes. Quotes pair across emphasis, so
// one opened outside can close inside, but an unmatched 's in emphasis must not capture a later
// apostrophe.
const Case kTypography[] = {
    {"Quotes", "\"Hi,\" she said, 'yes' and it's\n",
     "<p>&ldquo;Hi,&rdquo; she said, &lsquo;yes&rsquo; and it&rsquo;s</p>\n"},
    {"DashesEllipsisGuillemets", "a -- b --- c... << d >>\n",
     "<p>a &ndash; b &mdash; c&hellip; &laquo; d &raquo;</p>\n"},
    {"QuotesAroundEmphasis", "\"*word*\"\n", "<p>&ldquo;<em>word</em>&rdquo;</p>\n"},
    {"QuotesPairInsideLinkText", "\"[a \"b\"](/u)\"\n",
     "<p>&ldquo;<a href=\"/u\">a &ldquo;b&rdquo;</a>&rdquo;</p>\n"},
    {"NotInCode", "`it's -- \"x\"...`\n", "<p><code>it's -- &quot;x&quot;...</code></p>\n"},
    {"NotInRawHtml", "<span title=\"a--b 'c'\">x</span>\n",
     "<p><span title=\"a--b 'c'\">x</span></p>\n"},
    {"NotInUrlsOrTitles", "[a](/x--y... \"it's\")\n",
     "<p><a href=\"/x--y...\" title=\"it's\">a</a></p>\n"},
    {"NotInCodeBlocks", "```\n\"q\" -- ...\n```\n\n    'i' --\n",
     "<pre><code>&quot;q&quot; -- ...\n</code></pre>\n<pre><code>'i' --\n</code></pre>\n"},
    {"NotInAutolinks", "'a' https://a.org/x--y www.b.org/c...d <http://c.org/'q'> 'b'\n",
     "<p>&lsquo;a&rsquo; <a href=\"https://a.org/x--y\">https://a.org/x--y</a> "
     "<a href=\"http://www.b.org/c...d\">www.b.org/c...d</a> "
     "<a href=\"http://c.org/&#x27;q&#x27;\">http://c.org/'q'</a> &lsquo;b&rsquo;</p>\n"},
    {"AutolinkInAltText", "![see <http://x.org/'a'> \"q\"](/i.png)\n",
     "<p><img src=\"/i.png\" alt=\"see http://x.org/'a' &ldquo;q&rdquo;\" /></p>\n"},
    {"InHeadingsAndCells", "# It's\n\n| a--b |\n|---|\n",
     "<h1 id=\"its\">It&rsquo;s</h1>\n<table>\n<thead>\n<tr>\n<th>a&ndash;b</th>\n</tr>\n"
     "</thead>\n</table>\n"},
    // What the author escaped or wrote as a character reference stays plain.
    {"EscapesStayPlain", "5\\'8\\\" and \\--flag \\... \\<< \\>>\n",
     "<p>5'8&quot; and --flag ... &lt;&lt; &gt;&gt;</p>\n"},
    {"EscapeBesideTypography", "\\--- and -\\-- and \"a\\\"b\" and it\\'s\n",
     "<p>-&ndash; and --- and &ldquo;a&quot;b&rdquo; and it's</p>\n"},
    {"ReferencesStayPlain", "&quot;q&quot; don&#39;t &#45;&#45; &#x2E;.. &lt;&lt;\n",
     "<p>&quot;q&quot; don't -- ... &lt;&lt;</p>\n"},
    {"EscapesInEveryBlock",
     "# \\\"H\\\" -- x\n\n| \\-- | &quot;c&quot; |\n|---|---|\n\n[\\'a\\'](/u) ![\\\"x\\\"](/i)\n\n"
     "> q \\\"1\\\"\nlazy \\\"2\\\"\n\n- it \\\"3\\\"\n  and `code\nspan` \\\"4\\\"\n- [ ] "
     "\\\"t\\\"\n",
     "<h1 id=\"h----x\">&quot;H&quot; &ndash; x</h1>\n<table>\n<thead>\n<tr>\n<th>--</th>\n"
     "<th>&quot;c&quot;</th>\n</tr>\n</thead>\n</table>\n"
     "<p><a href=\"/u\">'a'</a> <img src=\"/i\" alt=\"&quot;x&quot;\" /></p>\n"
     "<blockquote>\n<p>q &quot;1&quot;\nlazy &quot;2&quot;</p>\n</blockquote>\n"
     "<ul>\n<li>it &quot;3&quot;\nand <code>code span</code> &quot;4&quot;</li>\n"
     "<li><input disabled=\"\" type=\"checkbox\" /> &quot;t&quot;</li>\n</ul>\n"},
    // A run of hyphens: em dashes when 3 divides it, else en dashes when 2
    // does, else em dashes then one en dash (3k+2) or two (3k+4).
    {"HyphenRuns",
     "a - b -- c --- d ---- e ----- f ------ g ------- h -------- i ------------- j\n",
     "<p>a - b &ndash; c &mdash; d &ndash;&ndash; e &mdash;&ndash; f &mdash;&mdash; g "
     "&mdash;&ndash;&ndash; h &ndash;&ndash;&ndash;&ndash; i &mdash;&mdash;&mdash;&ndash;&ndash; "
     "j</p>\n"},
    // Quotes pair by the flanking rules, Unicode punctuation counting.
    {"QuoteAfterUnicodePunctuationOpens", "a—\"gas\"—b «\"x\"» 1 \"y\"…\n",
     "<p>a—&ldquo;gas&rdquo;—b «&ldquo;x&rdquo;» 1 &ldquo;y&rdquo;…</p>\n"},
    {"QuoteAfterCodeSpanOpens", "`f`\"x\" and `g`'s\n",
     "<p><code>f</code>&ldquo;x&rdquo; and <code>g</code>&rsquo;s</p>\n"},
    {"QuoteAfterEmphasisOpens", "*a*\"b\" **c**\"d\" ~~e~~\"f\"\n",
     "<p><em>a</em>&ldquo;b&rdquo; <strong>c</strong>&ldquo;d&rdquo; "
     "<del>e</del>&ldquo;f&rdquo;</p>\n"},
    {"QuoteLeftOpenInEmphasisClosesNothingAfter", "*'s* and John's\n",
     "<p><em>&rsquo;s</em> and John&rsquo;s</p>\n"},
    {"QuotesPairAcrossEmphasisBounds", "\"a *b\" c* and *d \"e* f\"\n",
     "<p>&ldquo;a <em>b&rdquo; c</em> and <em>d &ldquo;e</em> f&rdquo;</p>\n"},
    {"QuoteAfterLinkDoesNotClose", "[a](/u)\"b\" and \"[c](/u)\"\n",
     "<p><a href=\"/u\">a</a>&ldquo;b&rdquo; and &ldquo;<a href=\"/u\">c</a>&rdquo;</p>\n"},
    {"QuoteBeforeCodeLinkOrEmphasisOpens", "(\"`a`\") (\"[l](/u)\") *\"/\"*\n",
     "<p>(&ldquo;<code>a</code>&rdquo;) (&ldquo;<a href=\"/u\">l</a>&rdquo;) "
     "<em>&ldquo;/&rdquo;</em></p>\n"},
    {"ApostropheAfterCodeSpan", "`x`'s `y`'s and it's\n",
     "<p><code>x</code>&rsquo;s <code>y</code>&rsquo;s and it&rsquo;s</p>\n"},
    {"DoubledSingleQuotes", "''doubled'' it's\n",
     "<p>&lsquo;&lsquo;doubled&rsquo;&rsquo; it&rsquo;s</p>\n"},
    {"QuoteBeforeFootnoteReferenceCloses", "\"Stop.\"[^1]\n\n[^1]: n\n",
     "<p>&ldquo;Stop.&rdquo;<sup id=\"fnref:1\"><a href=\"#fn:1\" class=\"footnote-ref\" "
     "role=\"doc-noteref\">1</a></sup></p>\n<div class=\"footnotes\" role=\"doc-endnotes\">\n"
     "<hr />\n<ol>\n<li id=\"fn:1\" role=\"doc-endnote\">\n<p>n&#160;<a href=\"#fnref:1\" "
     "class=\"footnote-backref\" role=\"doc-backlink\">&#x21a9;&#xfe0e;</a></p>\n</li>\n</ol>\n"
     "</div>\n"},
};
// The table is defined above this line because its size is needed here; a case added to it runs
// without further registration.
INSTANTIATE_TEST_SUITE_P(Substitutions, TypographyTest, testing::ValuesIn(kTypography),
                         [](const auto& info) { return std::string(info.param.name); });

// A fixture of its own gives these cases a separate suite name, so a filter such as
// *DefinitionListTest* runs them alone.
class DefinitionListTest : public testing::TestWithParam<Case> {};
TEST_P(DefinitionListTest, ByteExact) {
  EXPECT_EQ(Markdown(GetParam().markdown, {}), GetParam().html) << GetParam().markdown;
}
// Tightness belongs to the single definition: with a blank line between "one" and "two", the first
// stays bare in its <dd> and the second gets a <p>. A blank line between the term and its
// definition makes that definition loose as well. Lines of one paragraph before the colon become
// separate terms, as A and B do. The last three cases mark the limits: a colon with no term before
// it, one with no space after it, and one indented by four spaces do not start a definition.
const Case kDefinitionLists[] = {
    {"Tight", "Term\n: Definition\n", "<dl>\n<dt>Term</dt>\n<dd>Definition</dd>\n</dl>\n"},
    {"Loose", "Term\n\n: Definition\n",
     "<dl>\n<dt>Term</dt>\n<dd>\n<p>Definition</p>\n</dd>\n</dl>\n"},
    {"SeveralTermsAndDefinitions", "A\nB\n:   one\n:   *two*\n",
     "<dl>\n<dt>A</dt>\n<dt>B</dt>\n<dd>one</dd>\n<dd><em>two</em></dd>\n</dl>\n"},
    {"SeveralEntriesInOneList", "A\n: one\n\nB\n: two\n",
     "<dl>\n<dt>A</dt>\n<dd>one</dd>\n<dt>B</dt>\n<dd>two</dd>\n</dl>\n"},
    {"BlankBetweenDefinitions", "A\n: one\n\n: two\n",
     "<dl>\n<dt>A</dt>\n<dd>one</dd>\n<dd>\n<p>two</p>\n</dd>\n</dl>\n"},
    {"BlockContent", "T\n\n:   - a\n    - b\n\n    ```\n    code\n    ```\n",
     "<dl>\n<dt>T</dt>\n<dd>\n<ul>\n<li>a</li>\n<li>b</li>\n</ul>\n<pre><code>code\n"
     "</code></pre>\n</dd>\n</dl>\n"},
    {"LazyContinuation", "T\n: one\ntwo\n", "<dl>\n<dt>T</dt>\n<dd>one\ntwo</dd>\n</dl>\n"},
    {"ParagraphsAfterListStayOutside", "T\n: d\n\nAfter\n\nMore\n",
     "<dl>\n<dt>T</dt>\n<dd>d</dd>\n</dl>\n<p>After</p>\n<p>More</p>\n"},
    {"TableAfterList", "T\n: d\n\n| a |\n|---|\n",
     "<dl>\n<dt>T</dt>\n<dd>d</dd>\n</dl>\n<table>\n<thead>\n<tr>\n<th>a</th>\n</tr>\n"
     "</thead>\n</table>\n"},
    {"InsideListItem", "- T\n  : d\n- next\n",
     "<ul>\n<li>\n<dl>\n<dt>T</dt>\n<dd>d</dd>\n</dl>\n</li>\n<li>next</li>\n</ul>\n"},
    {"ColonWithoutTermIsText", ": alone\n", "<p>: alone</p>\n"},
    {"ColonNeedsSpace", "T\n:no\n", "<p>T\n:no</p>\n"},
    {"IndentedColonIsCode", "T\n\n    : d\n", "<p>T</p>\n<pre><code>: d\n</code></pre>\n"},
};
INSTANTIATE_TEST_SUITE_P(Forms, DefinitionListTest, testing::ValuesIn(kDefinitionLists),
                         [](const auto& info) { return std::string(info.param.name); });

// The numbers follow the references, not the definitions: b is referenced first and becomes 1
// although a is defined first, and the second mention of b shows 1 again. The unreferenced
// definition leaves no list item.
TEST(Footnotes, NumberedByFirstReferenceWithBackLinks) {
  const char* md =
      "A[^b] B[^a] C[^b].\n\n[^a]: Alpha.\n[^b]: Beta\n\n    ```\n    code\n    ```\n\n"
      "[^unused]: Never referenced.\n";
  const std::string want =
      "<p>A<sup id=\"fnref:1\"><a href=\"#fn:1\" class=\"footnote-ref\" "
      "role=\"doc-noteref\">1</a></sup> B<sup id=\"fnref:2\"><a href=\"#fn:2\" "
      "class=\"footnote-ref\" role=\"doc-noteref\">2</a></sup> C<sup id=\"fnref:1\"><a "
      "href=\"#fn:1\" class=\"footnote-ref\" role=\"doc-noteref\">1</a></sup>.</p>\n"
      "<div class=\"footnotes\" role=\"doc-endnotes\">\n<hr />\n<ol>\n"
      "<li id=\"fn:1\" role=\"doc-endnote\">\n<p>Beta</p>\n<pre><code>code\n</code></pre>\n"
      "&#160;<a href=\"#fnref:1\" class=\"footnote-backref\" "
      "role=\"doc-backlink\">&#x21a9;&#xfe0e;</a></li>\n"
      "<li id=\"fn:2\" role=\"doc-endnote\">\n<p>Alpha.&#160;<a href=\"#fnref:2\" "
      "class=\"footnote-backref\" role=\"doc-backlink\">&#x21a9;&#xfe0e;</a></p>\n</li>\n"
      "</ol>\n</div>\n";
  EXPECT_EQ(Markdown(md, {}), want);
}

TEST(Footnotes, NothingReferencedMeansNoSection) {
  // A reference with no definition stays as typed, and a definition with no reference is dropped,
  // so the writer meets no footnote and writes no section.
  EXPECT_EQ(Markdown("Text [^x].\n\n[^y]: Unused.\n", {}), "<p>Text [^x].</p>\n");
}

TEST(Options, FirstHighlightOptionGoverns) {
  using render::HighlightStyle;
  EXPECT_EQ(HighlightStyle({}), std::nullopt);
  // The prefix is compared by exact case, so a capital H does not match, and "toc" is passed over.
  EXPECT_EQ(HighlightStyle({"toc", "Highlight=monokai"}), std::nullopt);
  // The search skips "x" and stops at the first match, so the later dracula has no effect.
  EXPECT_EQ(HighlightStyle({"x", "highlight=monokai", "highlight=dracula"}), "monokai");
  EXPECT_EQ(HighlightStyle({"highlight="}), "");
}

TEST(Options, OthersChangeNothing) {
  const char* md = "# T\n\n```go\nx\n```\n";
  // Compared with the output for no options rather than with a fixed string, so the test holds
  // even if the markup of headings or code changes.
  EXPECT_EQ(Markdown(md, {"toc", "Highlight=monokai", "unsafe"}), Markdown(md, {}));
}

// cmark-gfm keeps process-wide parser tables (the characters that start
// each extension's inlines, switched on and off around every parse's inline
// pass); conversions on many threads, with and without the pass that links
// e-mail addresses, must give what one thread gives.
TEST(Concurrency, ParallelConversionsMatchSequentialOnes) {
  // The texts differ in which extensions they use: tables, strikethrough, bare web addresses,
  // e-mail addresses, or none. Running them side by side would show one parse disturbing the
  // special characters of another.
  const std::string texts[] = {
      "# T\n\n~~gone~~ www.example.com a@b.org `x` *e*\n\n| a | b |\n|---|--:|\n| 1 | 2 |\n\n"
      "Term\n: def[^1]\n\n[^1]: note\n",
      "~~x~~*~y~*_~z~_ https://ex.com/~a w.www.ex.org\n\n| c |\n| - |\n| \\| ~~d~~ |\n",
      "www.example.com, https://ex.org/p: and mail a@b.org\n\n| x | y |\n|---|---|\n| w | : |\n",
      "www.ex.com/w and http://x.y:80/ w.www.z.org\n",
      "plain text, no extension at all\n",
  };
  std::vector<std::string> want;
  // The reference results are made on one thread before the others start.
  for (const std::string& md : texts) want.push_back(Markdown(md, {}));
  std::vector<std::thread> threads;
  // One counter per thread, sized before the threads start, so no lock is needed and no element
  // moves. The type is int because the elements of a vector<bool> share bytes and could not be
  // written from several threads.
  std::vector<int> mismatches(8, 0);
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop changes it while the threads run; the rest is
    // captured by reference and outlives the join below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        // The offset makes neighbouring threads work on different texts at a given step: thread 0
        // starts at text 0, thread 6 at 6 % 5 = 1. Over 300 steps a thread converts each of the
        // five texts 60 times.
        size_t k = static_cast<size_t>(t + i) % std::size(texts);
        // Adds 1 for a difference and 0 otherwise, so a failure later tells how many of the 300
        // conversions went wrong.
        mismatches[t] += Markdown(texts[k], {}) != want[k];
      }
    });
  }
  // Joining first makes the counters readable here and keeps the captured locals alive until the
  // last thread is done.
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
  // Equal results prove little if the reference itself was wrong, so these checks make sure that
  // the single-thread output had strikethrough, a table and a linked address with its port.
  EXPECT_NE(want[1].find("<del>"), std::string::npos) << want[1];
  EXPECT_NE(want[1].find("<table>"), std::string::npos) << want[1];
  EXPECT_NE(want[3].find("href=\"http://x.y:80/\""), std::string::npos) << want[3];
}

}  // namespace
}  // namespace kelvara

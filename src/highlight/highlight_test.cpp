/*
 * Tests the highlighter mostly from outside, comparing the HTML from HighlightBlock with exact
 * strings, fragments or the result of a second call. Smaller tests call the wrapper tags, the
 * regex searcher and the language lookup and guess directly. Raw grammars are read once per
 * process, so the tests share that state, and one skips itself when an earlier test has already
 * loaded what it watches.
 */
#include "highlight/highlight.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "highlight/grammar.h"
#include "highlight/html.h"
#include "highlight/language.h"
#include "highlight/regex.h"

namespace kelvara::highlight {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Moves on by one character after a hit, so overlapping occurrences count: "aa" is found twice in
// "aaa".
int Count(const std::string& s, std::string_view needle) {
  int n = 0;
  for (size_t p = s.find(needle); p != std::string::npos; p = s.find(needle, p + 1)) n++;
  return n;
}

// A style attribute keeps its declarations and gets the overflow rule appended, blanks around it
// do not matter, and a string that is not a style attribute is dropped. The first argument makes
// no difference to the tags.
TEST(PreWrapTest, StartKeepsBackgroundAndAddsOverflow) {
  struct Case {
    std::string styleAttr, want;
  } cases[] = {
      {"", "<pre style=\"overflow-x: auto\"><code>"},
      {" style=\"color:#fff;background-color:#000\"",
       "<pre style=\"color:#fff;background-color:#000;overflow-x: auto\"><code>"},
      {"  style=\"background-color:#111\" \n",
       "<pre style=\"background-color:#111;overflow-x: auto\"><code>"},
      {"class=\"x\"", "<pre style=\"overflow-x: auto\"><code>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PreWrap::Start(true, c.styleAttr), c.want) << c.styleAttr;
    EXPECT_EQ(PreWrap::Start(false, c.styleAttr), c.want) << c.styleAttr;
  }
  EXPECT_EQ(PreWrap::End(true), "</code></pre>");
  EXPECT_EQ(PreWrap::End(false), "</code></pre>");
}

// The exact colours tie this test to both the monokai theme and the scopes of the Python grammar,
// so a change to either shows up here.
TEST(HighlightBlockTest, TokensGetThemeColoursAndEscaping) {
  auto html = HighlightBlock("def f(x):\n    return \"<a>\" & 1\n", "python", "monokai", {});
  ASSERT_TRUE(html);
  EXPECT_THAT(*html, StartsWith("<pre style=\"color:#F8F8F2;background-color:#272822;"
                                "overflow-x: auto\"><code>"));
  EXPECT_THAT(*html, HasSubstr("<span style=\"color:#66D9EF;font-style:italic\">def</span>"));
  EXPECT_THAT(*html, HasSubstr("<span style=\"color:#E6DB74\">&quot;&lt;a&gt;&quot;</span>"));
  EXPECT_THAT(*html, HasSubstr("&amp;"));
  // Text in the block's own colour is written bare.
  EXPECT_THAT(*html, HasSubstr(">f</span>(<span"));
  EXPECT_THAT(*html, EndsWith("\n</code></pre>"));
}

// The sample scores 5 for package main, 6 for func main( and 6 for fmt.Print, 17 in all for go. A
// guessed language must render just as a named one does.
TEST(HighlightBlockTest, FenceWithoutLanguageIsGuessed) {
  auto guessed = HighlightBlock("package main\n\nfunc main() {\n\tfmt.Println(\"hi\")\n}\n", "",
                                "monokai", {});
  auto named = HighlightBlock("package main\n\nfunc main() {\n\tfmt.Println(\"hi\")\n}\n", "go",
                              "monokai", {});
  ASSERT_TRUE(guessed);
  EXPECT_EQ(*guessed, *named);
  EXPECT_THAT(*guessed, Not(HasSubstr("language-")));
}

TEST(HighlightBlockTest, StyleWithoutBackgroundGivesBareOverflowAttribute) {
  auto html = HighlightBlock("x = 1\n", "python", "vs", {});
  ASSERT_TRUE(html);
  EXPECT_THAT(*html, StartsWith("<pre style=\"overflow-x: auto\"><code>"));
}

// Both cases reach swapoff through StyleFor. The last check shows that styles do differ on this
// sample, without which the equalities would prove nothing.
TEST(HighlightBlockTest, UnknownOrEmptyStyleSelectsFallback) {
  auto fallback = HighlightBlock("int x = 1;\n", "c", "swapoff", {});
  ASSERT_TRUE(fallback);
  EXPECT_EQ(HighlightBlock("int x = 1;\n", "c", "", {}), fallback);
  EXPECT_EQ(HighlightBlock("int x = 1;\n", "c", "no-such-style", {}), fallback);
  EXPECT_NE(HighlightBlock("int x = 1;\n", "c", "monokai", {}), fallback);
}

TEST(HighlightBlockTest, BlockStyleAttributeWins) {
  BlockAttrs attrs;
  attrs.hlStyle = "dracula";
  EXPECT_EQ(HighlightBlock("x = 1\n", "python", "monokai", attrs),
            HighlightBlock("x = 1\n", "python", "dracula", {}));
}

// One coloured span, from the comment, the type, the keyword or the number, is enough for a style
// to pass.
TEST(HighlightBlockTest, EveryRegistryStyleRenders) {
  for (const char* style :
       {"tango",           "vim",         "xcode",    "swapoff", "github",  "monokailight",
        "pygments",        "native",      "friendly", "emacs",   "vs",      "autumn",
        "borland",         "colorful",    "fruity",   "manni",   "murphy",  "pastie",
        "perldoc",         "rrt",         "trac",     "monokai", "dracula", "solarized-dark",
        "solarized-light", "github-dark", "nord"}) {
    auto html = HighlightBlock("// note\nint main() { return 0; }\n", "c", style, {});
    ASSERT_TRUE(html) << style;
    EXPECT_THAT(*html, HasSubstr("<span style=\"color:")) << style;
  }
}

// The first call goes through the tokenizer; the second finds nothing to guess and goes through
// PlainLines. Both must give the same wrapper.
TEST(HighlightBlockTest, EmptyCodeGivesAnEmptyWrapper) {
  EXPECT_EQ(HighlightBlock("", "python", "vs", {}),
            "<pre style=\"overflow-x: auto\"><code></code></pre>");
  EXPECT_EQ(HighlightBlock("", "", "vs", {}),
            "<pre style=\"overflow-x: auto\"><code></code></pre>");
}

TEST(HighlightBlockTest, ThreadsShareGrammarsAndThemes) {
  // Several threads building and using the same grammars and themes at once
  // give what one thread gives.
  const std::vector<std::pair<std::string, std::string>> blocks = {
      {"rust", "fn main() { let s = r#\"x\"#; println!(\"{}\", s); }\n"},
      {"shellscript", "cat <<EOF\n$HOME\nEOF\necho done\n"},
      {"markdown", "# T\n\n```python\nx = 1\n```\n"},
      {"html", "<p style=\"color: red\">x</p><script>let a = 1;</script>\n"},
      // Grammars injected and included grammars built when first met.
      {"typescript", "const s = css`a { color: red; }`, q = sql`select 1`;\n"},
      {"pug", "p(v-if=\"a\" :class=\"b\") {{ c }}\nscript.\n  let d = 1;\n"},
  };
  // Sized before the threads start and never resized, so each thread writes its own element
  // without a lock. With 24 threads and 6 blocks, four threads render each block, and since t and
  // t + 6 are both odd or both even, those four also use the same style.
  std::vector<std::optional<std::string>> got(24);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < got.size(); t++) {
    // t is captured by value because the loop changes it; what is captured by reference outlives
    // the threads thanks to the joins below.
    threads.emplace_back([&, t] {
      const auto& [lang, code] = blocks[t % blocks.size()];
      got[t] = HighlightBlock(code, lang, t % 2 ? "nord" : "tango", {});
    });
  }
  for (auto& th : threads) th.join();
  for (size_t t = 0; t < got.size(); t++) {
    const auto& [lang, code] = blocks[t % blocks.size()];
    // The grammars are built by now, so this compares results made while they were being built
    // with one made afterwards.
    EXPECT_EQ(got[t], HighlightBlock(code, lang, t % 2 ? "nord" : "tango", {})) << lang;
  }
}

// A grammar injected into a language is read only once a block enters it.
TEST(HighlightBlockTest, InjectedGrammarsAreReadWhenFirstMet) {
  const std::vector<std::string> scopes = {"source.css", "source.glsl", "text.html.basic"};
  for (const std::string& scope : scopes) {
    // A grammar stays loaded for the whole process, so once another test has read one of these,
    // the checks below could not tell who read it.
    if (RawGrammarLoaded(scope)) GTEST_SKIP() << scope << " was read by an earlier test";
  }
  // An untagged template string does not enter an injected grammar, so none of the three may be
  // read.
  auto plain = HighlightBlock("const a = `x${1}`;\nfunction f() { return a; }\n", "javascript",
                              "monokai", {});
  ASSERT_TRUE(plain);
  for (const std::string& scope : scopes) EXPECT_FALSE(RawGrammarLoaded(scope)) << scope;
  // The css tag makes the tokenizer enter the CSS grammar, which is read at that point.
  // source.glsl stays unread, so meeting one include does not load the others.
  auto styled = HighlightBlock("const b = css`a { color: red; }`;\n", "javascript", "monokai", {});
  ASSERT_TRUE(styled);
  EXPECT_THAT(*styled, HasSubstr(">color</span>"));
  EXPECT_TRUE(RawGrammarLoaded("source.css"));
  EXPECT_FALSE(RawGrammarLoaded("source.glsl"));
}

TEST(HighlightBlockTest, NohlAsksForThePlainForm) {
  BlockAttrs attrs;
  attrs.nohl = true;
  // nohl is tested before style and language, so valid values for both change nothing.
  EXPECT_EQ(HighlightBlock("x = 1\n", "python", "monokai", attrs), std::nullopt);
}

// The unknown word leads to a guess, no mark matches, and PlainLines gives the text the theme's
// default colour. The wrapper already sets that colour, so no span is written.
TEST(HighlightBlockTest, UnrecognisedCodeIsEscapedPlainText) {
  auto html = HighlightBlock("just <some> words & \"quotes\"\n", "no-such-language", "monokai", {});
  ASSERT_TRUE(html);
  EXPECT_EQ(*html,
            "<pre style=\"color:#F8F8F2;background-color:#272822;overflow-x: auto\"><code>"
            "just &lt;some&gt; words &amp; &quot;quotes&quot;\n</code></pre>");
}

TEST(HighlightBlockTest, PlainTextIsNeverGuessed) {
  // A guess would give shellscript 100 for the interpreter line and 3 for echo. The word text
  // resolves to a name, so GuessLanguage is not called.
  auto html = HighlightBlock("#!/bin/sh\necho hi\n", "text", "monokai", {});
  ASSERT_TRUE(html);
  EXPECT_THAT(*html, Not(HasSubstr("<span")));
}

TEST(HighlightBlockTest, EmbeddedLanguagesHighlightAsThemselves) {
  struct Case {
    std::string lang, code, inner;
  } cases[] = {
      // CSS property and JS keyword inside HTML, shell inside a Markdown fence,
      // HTML after PHP.
      {"html", "<style>\nbody { color: red; }\n</style>\n", "color"},
      {"html", "<script>\nconst x = 1;\n</script>\n", "const"},
      {"markdown", "```bash\necho hi\n```\n", "echo"},
      {"php", "<?php echo 1; ?>\n<div class=\"a\">x</div>\n", "div"},
  };
  for (const Case& c : cases) {
    auto html = HighlightBlock(c.code, c.lang, "monokai", {});
    ASSERT_TRUE(html) << c.lang;
    // The inner word has to fill a coloured span by itself; which colour it gets is left open.
    EXPECT_THAT(*html,
                testing::ContainsRegex("<span style=\"color:[^\"]*\">" + c.inner + "</span>"))
        << c.lang << ": " << *html;
  }
}

TEST(HighlightBlockTest, LineNumbersInlineAndFromStart) {
  BlockAttrs attrs;
  attrs.lineNumbers = LineNumbers::kInline;
  // Two lines from 9 are numbered 9 and 10, so the 9 is padded to the width of the 10.
  attrs.lineNoStart = 9;
  auto html = HighlightBlock("a = 1\nb = 2\n", "python", "monokai", attrs);
  ASSERT_TRUE(html);
  EXPECT_THAT(*html, HasSubstr("\"> 9</span>a"));
  EXPECT_THAT(*html, HasSubstr("\">10</span>b"));
  EXPECT_EQ(Count(*html, "<pre"), 1);
}

TEST(HighlightBlockTest, LineNumbersTableUsesWrapperAroundBothColumns) {
  BlockAttrs attrs;
  attrs.lineNumbers = LineNumbers::kTable;
  auto html = HighlightBlock("a = 1\nb = 2\n", "python", "monokai", attrs);
  ASSERT_TRUE(html);
  EXPECT_THAT(*html, HasSubstr("<table"));
  // The numbers column and the code column each get a complete wrapper, hence two.
  EXPECT_EQ(
      Count(*html, "<pre style=\"color:#F8F8F2;background-color:#272822;overflow-x: auto\"><code>"),
      2);
  EXPECT_EQ(Count(*html, "</code></pre>"), 2);
  // Finds the first line number by the line feed inside its span and the code by its first token;
  // the numbers must come first.
  size_t numbers = html->find(">1\n</span>");
  size_t code = html->find("a <span");
  ASSERT_NE(numbers, std::string::npos);
  ASSERT_NE(code, std::string::npos);
  EXPECT_LT(numbers, code);
}

TEST(HighlightBlockTest, HighlightedLinesAreMarked) {
  BlockAttrs attrs;
  // The range is inclusive and counts from 1, so {2, 3} marks b and c and leaves a and d bare.
  attrs.hlLines = {{2, 3}};
  auto html = HighlightBlock("a\nb\nc\nd\n", "text-unknown", "monokai", attrs);
  ASSERT_TRUE(html);
  const std::string mark = "<span style=\"display:block;background-color:#3e3d32\">";
  EXPECT_EQ(Count(*html, mark), 2);
  EXPECT_THAT(*html, HasSubstr("<code>a\n" + mark + "b\n</span>" + mark + "c\n</span>d\n"));
}

TEST(HighlightBlockTest, HostileInputIsBounded) {
  // A line past the length limit falls back to the plain form.
  std::string longLine(1 << 20, 'a');
  // The tokenizer refuses the line of 1 MiB, and HighlightBlock passes that on as std::nullopt.
  EXPECT_EQ(HighlightBlock(longLine, "python", "monokai", {}), std::nullopt);

  // A large block of ordinary code still highlights.
  std::string big;
  while (big.size() < 5 * 1024 * 1024) big += "x = foo(1, \"two\") # c <&>\n";
  // This is about 200,000 lines of 26 bytes, so it passes only while the limit above applies to a
  // line and not to the block.
  auto html = HighlightBlock(big, "python", "monokai", {});
  ASSERT_TRUE(html);
  EXPECT_THAT(*html, Not(HasSubstr("<&>")));

  // Invalid UTF-8, NUL bytes and unbalanced constructs neither crash nor leak markup.
  std::string junk = "\xff\xfe<\x80\"\x00 /* \xc3\n}}}{{{ \"\n<<<EOF\n";
  junk.push_back('\0');
  for (const char* lang : {"c", "html", "php", "markdown", "shellscript", "json"}) {
    auto out = HighlightBlock(junk, lang, "monokai", {});
    // Either outcome is accepted; only rendered output is searched for an unescaped < before the
    // invalid byte.
    if (out) {
      EXPECT_THAT(*out, Not(HasSubstr("<\x80"))) << lang;
    }
  }
}

TEST(SearcherTest, CLibraryRegexIsNotShadowed) {
  // Oniguruma also exports regcomp/regexec; loading it must leave the C
  // library's (which test matchers and other modules use) in place.
  EXPECT_THAT("color:#abc", testing::ContainsRegex("^color:#[a-f]{3}$"));
  EXPECT_THAT("a+b", testing::MatchesRegex("a\\+b"));
}

TEST(SearcherTest, BacktrackingLimitStopsRunawayPatterns) {
  // A run of a's can be split into a and aa in 1, 2, 3, 5 ways for lengths one to four, growing
  // like the Fibonacci numbers, and the final b makes each split fail at $. Only the limit ends
  // such a search early.
  Regex re("(a|aa)+$");
  ASSERT_TRUE(re.ok());
  std::string text(64, 'a');
  text += 'b';
  Searcher s;
  Region region;
  EXPECT_EQ(s.search(re, text, text.size(), 0, region), -1);
  // A result of -1 alone could mean no match; failed() tells that the search was cut short.
  EXPECT_TRUE(s.failed());
  // A cheap pattern on the same text still works: b sits at byte 64, after the a's at 0 to 63. The
  // new Searcher makes failed() speak for this search alone.
  Regex plain("b$");
  Searcher fresh;
  EXPECT_EQ(fresh.search(plain, text, text.size(), 0, region), 64);
  EXPECT_FALSE(fresh.failed());
}

// A word may be a name in either case, an alias, a file name or a path, where the extension can be
// enough. Unknown and empty words give an empty string, which HighlightBlock answers with a guess.
TEST(LanguageTest, LookupOrder) {
  struct Case {
    std::string word, want;
  } cases[] = {
      {"python", "python"},
      {"Python", "python"},
      {"py", "python"},
      {"PY", "python"},
      {"rs", "rust"},
      {"js", "javascript"},
      {"c++", "cpp"},
      {"C++", "cpp"},
      {"sh", "shellscript"},
      {"Makefile", "make"},
      {"Dockerfile", "docker"},
      {"main.rs", "rust"},
      {"src/app.tsx", "tsx"},
      {".bashrc", "shellscript"},
      {"yml", "yaml"},
      {"no-such-thing", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(FindLanguage(c.word), c.want) << c.word;
}

// Some samples also earn points for other languages, so changing a weight or adding a mark can
// move a result here. The iostream sample, for example, gives c 4 for int main( against 18 for
// cpp. The prose sample matches no mark and stays unnamed.
TEST(LanguageTest, GuessesCommonLanguages) {
  struct Case {
    std::string code, want;
  } cases[] = {
      {"#!/bin/bash\necho hi\n", "shellscript"},
      {"#!/usr/bin/env python3\nprint(1)\n", "python"},
      {"<?php echo 'x'; ?>\n", "php"},
      {"<?xml version=\"1.0\"?>\n<a/>\n", "xml"},
      {"<!DOCTYPE html>\n<html><body></body></html>\n", "html"},
      {"package main\n\nfunc main() {}\n", "go"},
      {"#include <stdio.h>\nint main(void) { return 0; }\n", "c"},
      {"#include <iostream>\nint main() { std::cout << 1; }\n", "cpp"},
      {"fn main() {\n    println!(\"hi\");\n}\n", "rust"},
      {"{\n  \"a\": [1, 2],\n  \"b\": null\n}\n", "json"},
      {"name: site\nitems:\n  - one\n  - two\n", "yaml"},
      {"SELECT id, name FROM users WHERE id = 1;\n", "sql"},
      {"diff --git a/x b/x\n--- a/x\n+++ b/x\n@@ -1 +1 @@\n-a\n+b\n", "diff"},
      {"FROM debian:bookworm\nRUN apt-get update\n", "docker"},
      {".PHONY: all\nall:\n\t$(CC) -o app main.c\n", "make"},
      {"public class A {\n  public static void main(String[] args) {\n    System.out.println(1);\n "
       " }\n}\n",
       "java"},
      {"using System;\nclass A { static void Main() { Console.WriteLine(1); } }\n", "csharp"},
      {"def greet(name):\n    return f\"hi {name}\"\n", "python"},
      {"const x = require('fs');\nconsole.log(x);\n", "javascript"},
      {"interface User {\n  name: string;\n}\nconst u: User = { name: 'a' };\n", "typescript"},
      {"# Title\n\nSome text with a [link](http://x).\n", "markdown"},
      {"body {\n  color: red;\n  margin: 0 4px;\n}\n", "css"},
      {"[package]\nname = \"x\"\n\n[[bin]]\nname = \"y\"\n", "toml"},
      {"local t = {}\nlocal function f() return 1 end\n", "lua"},
      {"use strict;\nmy $x = 1;\n", "perl"},
      {"defmodule A do\n  def f, do: 1\nend\n", "elixir"},
      {"module Main where\nmain :: IO ()\nmain = pure ()\n", "haskell"},
      {"Just some words of prose here.\n", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(GuessLanguage(c.code), c.want) << c.code;
}

}  // namespace
}  // namespace kelvara::highlight

// A parse leaves out the passes over the finished tree that the text shows
// can change nothing (footnote numbering, e-mail autolinks): on seeded texts
// mixing what those passes act on, an address also written with character
// references and brackets before a caret written escaped or as a character
// reference, the HTML is byte for byte that of a parse that runs them.
#include "markdown/document.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "markdown/html_writer.h"

namespace kelvara::render {
namespace {

std::string Html(const Document& doc, std::string_view text) {
  HtmlOptions options;
  options.repairText = text.find("[^") != std::string_view::npos;
  std::string out;
  WriteHtml(doc.get(), options, out);
  return out;
}

TEST(ParseShortcutsTest, SameHtmlAsEveryPassRun) {
  const char* const fragments[] = {"[^1]",
                                   "[^1]: the note",
                                   "[^note]",
                                   "[\\^1]",
                                   "[&#94;1]",
                                   "[&Hat;note]",
                                   "![&#x5E;x]",
                                   "[^a\nb]",
                                   "[ ^x]",
                                   "[^]",
                                   "a@b.com",
                                   "x&#64;y.org",
                                   "me&commat;ex.com",
                                   "mailto:q@r.st",
                                   "www.ex.com",
                                   "https://ex.com/a",
                                   "[link](/u)",
                                   "<https://x.y>",
                                   "*em*",
                                   "~~del~~",
                                   "| a | b |\n|---|---|\n| 1 | 2 |",
                                   "Term\n: def",
                                   "`co@de`",
                                   "&amp;",
                                   "\"quoted\"",
                                   "--",
                                   "...",
                                   "- item",
                                   "> quote",
                                   "^",
                                   "[",
                                   "]",
                                   "@",
                                   "&",
                                   "&#",
                                   "#",
                                   "word",
                                   "x_y_z",
                                   "\\@",
                                   "<b>@</b>",
                                   "![i](/p.png)"};
  const char* const separators[] = {" ", "\n", "\n\n", ""};
  std::mt19937 rng(7);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    int parts = 1 + static_cast<int>(rng() % 10);
    for (int k = 0; k < parts; ++k) {
      text += fragments[rng() % std::size(fragments)];
      text += separators[rng() % std::size(separators)];
    }
    Document quick = ParseMarkdown(text);
    std::string quickHtml = Html(quick, text);
    Document full = ParseMarkdownFully(text);
    ASSERT_EQ(quickHtml, Html(full, text)) << testing::PrintToString(text);
  }
}

}  // namespace
}  // namespace kelvara::render

// Characters kept plain, against cmark-gfm's own smart punctuation: on
// generated texts full of escapes, character references, quotes, dashes and
// inline markup, the same characters stay plain and the same runs of
// hyphens and periods are turned into dashes and ellipses. (Which way a
// curly quote faces is not compared: there the two differ on purpose.)
#include "markdown/plain_text.h"

#include <cmark-gfm.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "markdown/markdown.h"

namespace kelvara::render {
namespace {

std::string ReplaceAll(std::string s, std::string_view from, std::string_view to) {
  for (size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size()) {
    s.replace(pos, from.size(), to);
  }
  return s;
}

// Our markup in cmark-gfm's spelling, every curly quote as "Q" (then also
// the characters themselves, which an author may write).
std::string NormalizeOurs(std::string html) {
  for (std::string_view q : {"&lsquo;", "&rsquo;", "&ldquo;", "&rdquo;"}) {
    html = ReplaceAll(html, q, "Q");
  }
  html = ReplaceAll(html, "&laquo;", "&lt;&lt;");
  html = ReplaceAll(html, "&raquo;", "&gt;&gt;");
  for (char level = '1'; level <= '6'; ++level) {
    std::string open = std::string("<h") + level;
    for (size_t at = 0; (at = html.find(open + " id=\"", at)) != std::string::npos;) {
      size_t end = html.find('"', at + open.size() + 5);
      html.erase(at + open.size(), end + 1 - at - open.size());
    }
  }
  return html;
}

// Typographic characters as our entities, every curly quote as "Q".
std::string NormalizeTheirs(std::string html) {
  for (std::string_view q : {"\u2018", "\u2019", "\u201C", "\u201D"})
    html = ReplaceAll(html, q, "Q");
  html = ReplaceAll(html, "\u2013", "&ndash;");
  html = ReplaceAll(html, "\u2014", "&mdash;");
  return ReplaceAll(html, "\u2026", "&hellip;");
}

std::string SmartHtml(const std::string& markdown) {
  const int options = CMARK_OPT_UNSAFE | CMARK_OPT_SMART;
  cmark_node* doc = cmark_parse_document(markdown.data(), markdown.size(), options);
  char* html = cmark_render_html(doc, options, nullptr);
  std::string result(html);
  free(html);
  cmark_node_free(doc);
  return result;
}

// Texts that no extension of ours reads differently: no tables, tildes,
// bare URLs, footnotes, task boxes or definition lists.
std::string Generate(std::mt19937& rng) {
  static const std::vector<std::string> kTokens = {
      "a",     "b c",    " ",      "  ",     "\"",      "'",      "\\\"",       "\\'",  "&quot;",
      "&#39;", "&#x27;", "-",      "--",     "---",     "\\-",    "&#45;",      ".",    "...",
      "\\.",   "&#46;",  "<<",     ">>",     "\\<",     "\\>",    "&lt;",       "&gt;", "*",
      "**",    "_",      "`c`",    "`",      "[l](/u)", "[",      "]",          "\\\\", "&amp;",
      "(",     ")",      "!",      "\u2014", "\u00E9",  "\\*",    "&ldquo;",    "x'y",  "&#x2D;",
      "\\`",   ",",      "&nbsp;", "\t",     "[l][r]",  "`c\nd`", "[x\ny](/u)", "a<b>"};
  static const std::vector<std::string> kPrefixes = {"",    "",   "> ", "- ",  "# ",
                                                     "1. ", "  ", "\t", "-\t", "[r]: /u\n"};
  std::string text;
  int lines = 1 + static_cast<int>(rng() % 4);
  for (int l = 0; l < lines; ++l) {
    text += kPrefixes[rng() % kPrefixes.size()];
    int tokens = 1 + static_cast<int>(rng() % 12);
    for (int t = 0; t < tokens; ++t) text += kTokens[rng() % kTokens.size()];
    text += rng() % 3 == 0 ? "\n\n" : rng() % 5 == 0 ? "\n===\n" : "\n";
  }
  return text;
}

TEST(PlainCharacters, KeptAsCmarkGfmSmartModeKeepsThem) {
  std::mt19937 rng(18);
  int failures = 0;
  for (int i = 0; i < 4000 && failures < 5; ++i) {
    std::string md = Generate(rng);
    std::string ours = NormalizeTheirs(NormalizeOurs(Markdown(md, {})));
    std::string theirs = NormalizeTheirs(SmartHtml(md));
    if (ours != theirs) {
      ++failures;
      ADD_FAILURE() << "markdown:\n" << md << "ours:\n" << ours << "cmark-gfm:\n" << theirs;
    }
  }
}

}  // namespace
}  // namespace kelvara::render

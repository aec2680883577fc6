// CommonMark conformance: every example of the CommonMark test suite that
// cmark-gfm's own HTML renderer gets right must come out right from Markdown,
// up to the differences our HTML has on purpose (heading ids, typographic
// entities, bare URLs turned into links, void-tag spelling).
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "markdown/document.h"
#include "markdown/markdown.h"

namespace kelvara {
namespace {

// Uses cmark-gfm's own renderer as a filter for the examples that our Markdown output has to
// match. ReadExamples cuts the text into numbered pairs of Markdown and HTML, and the expected,
// reference and own HTML of a pair pass through the same Normalize before they are compared. An
// example that the reference renderer misses is skipped, so a failure points at our side. Failures
// are collected and reported together after the last example.
struct Example {
  int number;
  std::string markdown;
  std::string html;
};

// The search goes on behind the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty, since it would match forever.
std::string ReplaceAll(std::string s, std::string_view from, std::string_view to) {
  size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    pos += to.size();
  }
  return s;
}

// Reads the examples of the CommonMark document; "→" stands for a tab there.
std::vector<Example> ReadExamples(const std::string& path) {
  // A file that cannot be opened yields no lines and so an empty list, which the test checks for.
  std::ifstream in(path);
  std::vector<Example> examples;
  // The long fence lets an example contain ordinary code fences without ending there.
  const std::string fence(32, '`');
  enum { kOutside, kMarkdown, kHtml } state = kOutside;
  std::string line;
  Example current;
  while (std::getline(in, line)) {
    if (line == "<!-- END TESTS -->") break;
    if (state == kOutside) {
      if (line == fence + " example") {
        // Numbers count from 1 in file order: with no example stored yet, the first gets 0 + 1.
        current = Example{static_cast<int>(examples.size()) + 1, "", ""};
        state = kMarkdown;
      }
    } else if (state == kMarkdown) {
      if (line == ".") {
        state = kHtml;
      } else {
        // getline drops the line end, which is part of the example and is put back.
        current.markdown += line + "\n";
      }
    } else if (line == fence) {
      current.markdown = ReplaceAll(current.markdown, "→", "\t");
      current.html = ReplaceAll(current.html, "→", "\t");
      examples.push_back(current);
      state = kOutside;
    } else {
      current.html += line + "\n";
    }
  }
  return examples;
}

// `<a href="X">X</a>` (also with http:// or mailto: added to the href)
// becomes the bare X.
std::string UnlinkBareUrls(const std::string& html) {
  std::string out;
  size_t pos = 0;
  while (true) {
    size_t start = html.find("<a href=\"", pos);
    if (start == std::string::npos) break;
    // 9 is the length of the searched opening, up to and including the quote.
    size_t hrefStart = start + 9;
    size_t hrefEnd = html.find('"', hrefStart);
    size_t close = html.find("</a>", hrefStart);
    // The npos tests come first because compare throws for a position past the end. A link with a
    // further attribute, such as a title, fails the last test and stays as it is.
    if (hrefEnd == std::string::npos || close == std::string::npos ||
        html.compare(hrefEnd, 2, "\">") != 0) {
      out.append(html, pos, hrefStart - pos);
      pos = hrefStart;
      continue;
    }
    std::string href = html.substr(hrefStart, hrefEnd - hrefStart);
    std::string text = html.substr(hrefEnd + 2, close - hrefEnd - 2);
    out.append(html, pos, start - pos);
    if (href == text || href == "http://" + text || href == "mailto:" + text) {
      out.append(text);
    } else {
      out.append(html, start, close + 4 - start);
    }
    pos = close + 4;
  }
  out.append(html, pos, std::string::npos);
  return out;
}

std::string StripHeadingIds(const std::string& html) {
  std::string out;
  size_t pos = 0;
  while (true) {
    size_t at = html.find(" id=\"", pos);
    if (at == std::string::npos) break;
    // The position is that of the space before id, so the three characters before it must be an
    // opening bracket, h and a digit from 1 to 6. The test for at least 3 keeps the indexes inside
    // the string.
    bool inHeading = at >= 3 && html[at - 3] == '<' && html[at - 2] == 'h' && html[at - 1] >= '1' &&
                     html[at - 1] <= '6';
    size_t end = html.find('"', at + 5);
    if (!inHeading || end == std::string::npos) {
      // Copies up to and including the space and searches on behind it, so ids on other elements
      // survive.
      out.append(html, pos, at + 1 - pos);
      pos = at + 1;
      continue;
    }
    out.append(html, pos, at - pos);
    pos = end + 1;
  }
  out.append(html, pos, std::string::npos);
  return out;
}

// Both sides of a comparison go through this, so a difference it removes can no longer make an
// example fail.
std::string Normalize(std::string html) {
  html = StripHeadingIds(html);
  html = UnlinkBareUrls(html);
  static const std::pair<std::string_view, std::string_view> kEntities[] = {
      {"&lsquo;", "'"},        {"&rsquo;", "'"},   {"&ldquo;", "&quot;"}, {"&rdquo;", "&quot;"},
      {"&mdash;", "---"},      {"&ndash;", "--"},  {"&hellip;", "..."},   {"&laquo;", "&lt;&lt;"},
      {"&raquo;", "&gt;&gt;"}, {"<hr />", "<hr>"}, {"<br />", "<br>"},    {"\" />", "\">"},
  };
  for (auto [from, to] : kEntities) html = ReplaceAll(html, from, to);
  return html;
}

// cmark-gfm's own rendering with the extensions it shares with us.
std::string ReferenceHtml(const std::string& markdown) {
  // The extensions have to be registered before they are attached by name; repeating the call for
  // each example has no further effect.
  cmark_gfm_core_extensions_ensure_registered();
  // The unsafe option lets raw HTML through, which the examples expect; without it the renderer
  // would put a comment in its place.
  int options = CMARK_OPT_UNSAFE | CMARK_OPT_FOOTNOTES | CMARK_OPT_STRIKETHROUGH_DOUBLE_TILDE;
  cmark_parser* parser = cmark_parser_new(options);
  for (const char* name : {"table", "strikethrough", "autolink"}) {
    cmark_parser_attach_syntax_extension(parser, kelvara::render::LibraryExtension(name));
  }
  cmark_parser_feed(parser, markdown.data(), markdown.size());
  cmark_node* doc = cmark_parser_finish(parser);
  // The extension list belongs to the parser, so the parser is freed only after rendering.
  char* html = cmark_render_html(doc, options, cmark_parser_get_syntax_extensions(parser));
  std::string result(html);
  free(html);
  cmark_node_free(doc);
  cmark_parser_free(parser);
  return result;
}

TEST(CommonMark, ExamplesThatCmarkGfmPassesStillPass) {
  std::vector<Example> examples =
      ReadExamples(KELVARA_SOURCE_DIR "/deps/node_modules/commonmark-spec/spec.txt");
  // With an empty list the loop below would not run and the test would pass without comparing
  // anything.
  ASSERT_FALSE(examples.empty()) << "commonmark-spec is not installed (make deps)";
  std::ostringstream failures;
  int failed = 0;
  for (const Example& ex : examples) {
    std::string expected = Normalize(ex.html);
    if (Normalize(ReferenceHtml(ex.markdown)) != expected) continue;
    std::string got = Normalize(Markdown(ex.markdown, {}));
    if (got == expected) continue;
    ++failed;
    failures << "example " << ex.number << ":\n--- markdown\n"
             << ex.markdown << "--- expected\n"
             << expected << "--- got\n"
             << got << "\n";
  }
  EXPECT_EQ(failed, 0) << failures.str();
}

}  // namespace
}  // namespace kelvara

// Prints the themed tokens of a file as JSON lines of [text, colour, font
// style], for comparing our tokenizer with other highlighters.
//
//   highlight_dump LANGUAGE THEME FILE   (LANGUAGE: a name or an alias)
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "highlight/grammar.h"
#include "highlight/language.h"
#include "highlight/theme.h"
#include "highlight/tokenizer.h"

using namespace kelvara::highlight;

static void JsonString(std::string& out, std::string_view s) {
  out += '"';
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += char(c);
    }
  }
  out += '"';
}

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: highlight_dump LANGUAGE THEME FILE\n";
    return 2;
  }
  // A name or an alias, looked up as a fenced block's language is.
  const Grammar* grammar = Grammar::ForLanguage(FindLanguage(argv[1]));
  const Theme* theme = Theme::ByName(argv[2]);
  if (!grammar || !theme) {
    std::cerr << "unknown language or theme\n";
    return 2;
  }
  std::ifstream in(argv[3], std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string code = ss.str();
  std::vector<StyledLine> lines;
  Tokenizer tokenizer(*grammar, *theme);
  if (!tokenizer.run(code, lines)) {
    std::cerr << "tokenizing failed\n";
    return 1;
  }
  std::string out = "[";
  for (size_t i = 0; i < lines.size(); i++) {
    if (i) out += ",\n";
    out += '[';
    for (size_t j = 0; j < lines[i].spans.size(); j++) {
      const StyledSpan& s = lines[i].spans[j];
      if (j) out += ',';
      out += '[';
      JsonString(out, lines[i].text.substr(s.start, s.end - s.start));
      out += ',';
      JsonString(out, theme->color(s.foreground));
      out += ',' + std::to_string(s.fontStyle < 0 ? 0 : s.fontStyle) + ']';
    }
    out += ']';
  }
  out += "]\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

// The parser: recursive descent over the lexer's items, one function per
// grammar rule.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "template/node.h"

namespace kelvara::tmpl {

struct ParseOptions {
  std::string_view left;   // "" for "{{"
  std::string_view right;  // "" for "}}"
  const FuncMap* funcs = nullptr;
};

// Parses `text` as the template `name`. On success `trees` holds the named
// template and every template it defines (later ones replace earlier ones
// of the same name unless they are empty). Errors read
// "template: NAME:LINE: message".
Error ParseText(std::string_view name, std::string_view text, const ParseOptions& options,
                std::vector<std::unique_ptr<Tree>>& trees);

// Nesting of blocks and parentheses deeper than this is a parse error.
constexpr int kMaxParseDepth = 1000;

}  // namespace kelvara::tmpl

// Glob patterns over '/'-separated paths: * ? ** [..] {a,b} and \ escapes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kelvara {

// A pattern checked and split once, matched many times.
class Glob {
 public:
  // An error ("syntax error in pattern") for a malformed pattern.
  static Result<Glob> Compile(std::string_view pattern);
  // Whether the whole of `path` matches.
  bool Match(std::string_view path) const;

 private:
  // Brace-free alternatives, each split into path elements.
  struct Alternative {
    std::vector<std::string> elements;
    int doubleStars = 0;  // elements that are "**"
  };
  std::vector<Alternative> alternatives_;
};

// Compiles and matches in one step.
Result<bool> GlobMatch(std::string_view pattern, std::string_view path);

}  // namespace kelvara

// How a pattern folds case, for choosing between folding over Unicode (as
// the grammars' dialect does) and the much faster folding of ASCII letters
// alone, which matches alike wherever it cannot make a difference.
#pragma once

#include <string_view>

namespace kelvara::highlight {

struct CaseFolding {
  // Some part of the pattern is case-insensitive.
  bool caseless = false;
  // On ASCII text, folding ASCII letters alone gives the same matches: the
  // pattern writes no character beyond ASCII that folds to ASCII letters (the
  // Kelvin sign to k, the long s to s, sharp s to "ss", the Latin ligatures),
  // unless within a class that takes those letters already.
  bool asciiOnly = true;
};

CaseFolding CaseFoldingOf(std::string_view pattern);

}  // namespace kelvara::highlight

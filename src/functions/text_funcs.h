// The text operations behind the template functions: cutting, hashing,
// trimming, replacing, splitting, pattern searches and word counts. They work
// on plain texts so that they run without a template engine.
//
// Patterns are RE2 expressions compiled on every call (they come from
// templates); a pattern that does not compile fails the call with the
// compiler's message.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kelvara {

// The part of `value` between the first match of `begin` and the first match
// of `end` after it; empty when either is missing.
Result<std::string> Cut(std::string_view begin, std::string_view end, std::string_view value);

// The Adler-32 checksum of `value` as 8 lower-case hexadecimal digits.
std::string Hash(std::string_view value);

// The first `length` bytes of `value` (all of it when shorter).
Result<std::string> Truncate(int64_t length, std::string_view value);

// `value` without any "<...>" tag (one or more characters other than '>'
// between the brackets).
std::string StripHTML(std::string_view value);
// `value` without any '\r' or '\n'.
std::string StripNewlines(std::string_view value);
// `value` without leading and trailing Unicode white space.
std::string_view TrimUnicodeSpace(std::string_view value);

// The first `n` occurrences of `old` replaced by `with` (all when n < 0). An
// empty `old` matches at the start and after every UTF-8 character.
std::string ReplaceN(std::string_view old, std::string_view with, int64_t n,
                     std::string_view value);
inline std::string Replace(std::string_view old, std::string_view with, std::string_view value) {
  return ReplaceN(old, with, -1, value);
}
// Every match of `pattern` replaced by `replacement`, in which $1, ${1},
// $name and ${name} insert groups and $$ a dollar sign.
Result<std::string> ReplaceRe(std::string_view pattern, std::string_view replacement,
                              std::string_view value);

// `value` cut at every `separator`, empty pieces kept; an empty separator
// cuts after every UTF-8 character.
std::vector<std::string> SplitAll(std::string_view separator, std::string_view value);

// Whether `pattern` matches somewhere in `value`.
Result<bool> Matches(std::string_view pattern, std::string_view value);
// Group 1 of the first match, or the whole match when the pattern has no
// group; empty when nothing matches.
Result<std::string> ReFind(std::string_view pattern, std::string_view value);

// The first `words` space-separated words followed by " [...]", or the text
// unchanged when it has no more words than that; empty when words <= 0.
std::string Excerpt(std::string_view text, int64_t words);
// The number of pieces between single spaces (an empty text counts 1).
int64_t Count(std::string_view text);
// Minutes at 200 words a minute, rounded up.
int64_t ReadingTime(std::string_view text);

// Tested on the lowest bit, so negative numbers work too.
inline bool Even(int64_t n) { return (n & 1) == 0; }
inline bool Odd(int64_t n) { return (n & 1) != 0; }

// The length of the UTF-8 sequence at the start of `s`: 1 for a byte that
// does not begin a valid sequence, 0 for the empty text.
size_t RuneLength(std::string_view s);

}  // namespace kelvara

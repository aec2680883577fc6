// Lines of dashes that set a page's header apart from its text.
#pragma once

#include <cstddef>
#include <string_view>

namespace kelvara {

// How many dashes a separator line holds: from `least` to `most`, then an
// optional carriage return and a line feed.
struct Dashes {
  size_t least = 3;
  size_t most = 3;
};

// The end (after its line feed) of a separator line starting at `at`, or
// npos when the line there is none.
size_t SeparatorEnd(std::string_view text, size_t at, Dashes dashes);

// The first separator line starting at or after `from` (at a line's start):
// (start, end after its line feed). Lines end at line feeds only.
bool FindSeparator(std::string_view text, size_t from, Dashes dashes, size_t& start, size_t& end);

}  // namespace kelvara

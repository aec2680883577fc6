// Glob patterns over '/'-separated paths: * ? ** [..] {a,b} and \ escapes.
#pragma once

#include <string_view>

#include "lib/error.h"

namespace kelvara {

// Whether the whole of `path` matches `pattern`; an error ("syntax error in
// pattern") when matching runs into a malformed part of the pattern.
Result<bool> GlobMatch(std::string_view pattern, std::string_view path);

}  // namespace kelvara

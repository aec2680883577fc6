// The info string of a fenced code block: its language and the highlighting
// attributes that may follow it, as in  sql {linenos=table,hl_lines=[2,"4-6"]}.
#pragma once

#include <string_view>

#include "highlight/highlight.h"

namespace kelvara::render {

struct FenceInfo {
  std::string_view lang;  // the first word; empty when the fence names none
  highlight::BlockAttrs attrs;
};

// Attributes are read only when a language comes first; a malformed
// attribute list is ignored from the point where it stops making sense.
FenceInfo ParseFenceInfo(std::string_view info);

}  // namespace kelvara::render

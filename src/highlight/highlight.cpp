#include "highlight/highlight.h"

namespace kelvara::highlight {

std::optional<std::string> HighlightBlock(std::string_view, std::string_view, std::string_view,
                                          const BlockAttrs&) {
  return std::nullopt;
}

}  // namespace kelvara::highlight

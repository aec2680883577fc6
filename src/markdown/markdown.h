// Markdown to HTML: the one conversion the site uses, for the markdown
// processor and the markdown template function.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvara {

// Converts UTF-8 Markdown to an HTML fragment. An option "highlight=STYLE"
// (the first one governs) highlights fenced code in that colour style; every
// other option is ignored. A conversion error is reported on the error line
// and gives the empty text. Safe to call from several threads at once (the
// parsing steps take turns; writing the HTML runs in parallel).
std::string Markdown(std::string_view text, const std::vector<std::string>& options);

namespace render {
// The style named by the first option that begins with "highlight=" (case
// matters); std::nullopt when there is none.
std::optional<std::string_view> HighlightStyle(const std::vector<std::string>& options);
}  // namespace render

}  // namespace kelvara

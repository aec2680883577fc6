// The address and name of a page as the path processors see them.
#pragma once

#include <string>
#include <string_view>

namespace kelvara {

// The page's address relative to the site root: a trailing "index.html" is
// dropped, its "/" kept.
std::string UrlOfPath(std::string_view path);
// The last element of the address; "." for the root index page.
std::string NameOfPath(std::string_view path);
// Whether a cleaned output path would lie outside the output directory.
bool LeavesRoot(std::string_view path);

}  // namespace kelvara

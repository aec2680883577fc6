/*
 * Derives a page's address and name from its path, and tests paths for escape from their root.
 */
#include "processors/url.h"

#include "lib/utils.h"

namespace kelvara {

std::string UrlOfPath(std::string_view path) {
  if (path == "index.html") return "";
  // Cuts 10 characters, so "docs/index.html" becomes "docs/".
  if (HasSuffix(path, "/index.html")) return std::string(path.substr(0, path.size() - 10));
  return std::string(path);
}

std::string NameOfPath(std::string_view path) { return BaseName(UrlOfPath(path)); }

bool LeavesRoot(std::string_view path) {
  std::string clean = CleanPath(path);
  return clean == ".." || HasPrefix(clean, "../");
}

}  // namespace kelvara

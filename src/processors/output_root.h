// Keeping generated output under the output directory.
#pragma once

#include <string_view>

#include "base/utils.h"

namespace kelvara {

// Whether an output path, once cleaned, climbs out of the output directory.
inline bool LeavesRoot(std::string_view path) {
  std::string clean = CleanPath(path);
  return clean == ".." || HasPrefix(clean, "../");
}

// Whether `path`, once cleaned, lies outside the directory that holds the
// pattern's star: "tags/*.tag" gives "tags", and "tags/../blog/x.tag" (a tag
// "../blog/x") leaves it to replace a page of the blog.
inline bool LeavesPatternDir(std::string_view pattern, std::string_view path) {
  std::string_view head = pattern.substr(0, pattern.find('*'));
  size_t slash = head.rfind('/');
  std::string dir = slash == std::string_view::npos ? "" : CleanPath(head.substr(0, slash));
  std::string clean = CleanPath(path);
  if (dir.empty() || dir == ".") return clean == ".." || HasPrefix(clean, "../") || clean == ".";
  return !HasPrefix(clean, dir + "/");
}

}  // namespace kelvara

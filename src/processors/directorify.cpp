/*
 * Rewrites a page's path so that an HTML file becomes the index of a directory with its name.
 */
#include "processors/directorify.h"

#include "base/utils.h"
#include "site/page.h"

namespace kelvara {

std::string DirectorifyProcessor::Description() const {
  return "path/name.html -> path/name/index.html";
}

Error DirectorifyProcessor::Process(Page& page, const std::vector<std::string>& args) const {
  return ProcessDirectorify(page, args);
}

Error ProcessDirectorify(Page& page, const std::vector<std::string>& args) {
  // Without this check "index.html" would become "index/index.html", and "blog/index.html" would
  // become "blog/index/index.html".
  if (BaseName(page.Path) == "index.html") return Error();
  size_t at = page.Path.find(".html");
  if (at != std::string::npos) page.Path.replace(at, 5, "/index.html");
  return Error();
}

}  // namespace kelvara

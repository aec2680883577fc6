/*
 * Swaps the extension of a page's path for the rule's first argument, refusing results outside the
 * output directory.
 */
#include "processors/ext.h"

#include "base/utils.h"
#include "processors/output_root.h"
#include "site/page.h"

namespace kelvara {

std::string ExtProcessor::Description() const { return "change extension"; }

Error ExtProcessor::Process(Page& page, const std::vector<std::string>& args) const {
  return ProcessExt(page, args);
}

Error ProcessExt(Page& page, const std::vector<std::string>& args) {
  if (args.empty()) return Error("'ext' rule requires an extension prefixed with dot");
  // The argument is appended as given: "html" without its dot turns "post.md" into "posthtml".
  std::string path = page.Path.substr(0, page.Path.size() - Ext(page.Path).size()) + args[0];
  // Output is written under the output directory only.
  if (LeavesRoot(path)) {
    return Error(
        fmt::format("'ext' rule cannot give page {} the path '{}' outside the output "
                    "directory",
                    page.Source, path));
  }
  // Assigned only after the check, so a refused page keeps its old path.
  page.Path = std::move(path);
  return Error();
}

}  // namespace kelvara

#include "processors/ext.h"

#include "lib/page.h"
#include "lib/utils.h"

namespace kelvara {

std::string ExtProcessor::Description() const { return "change extension"; }

Error ExtProcessor::Process(Page& page, const std::vector<std::string>& args) const {
  return ProcessExt(page, args);
}

Error ProcessExt(Page& page, const std::vector<std::string>& args) {
  if (args.empty()) return Error("'ext' rule requires an extension prefixed with dot");
  std::string_view ext = Ext(page.Path);
  page.Path.resize(page.Path.size() - ext.size());
  page.Path += args[0];
  return Error();
}

}  // namespace kelvara

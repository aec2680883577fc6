/*
 * Answers an empty file list with an error and any other with a null set.
 */
#include "lib/templates.h"

namespace kelvara {

Result<std::shared_ptr<const tmpl::Set>> ParseTemplateFiles(const std::vector<std::string>& files) {
  if (files.empty()) return Error("template: no files named in call to ParseFiles");
  return std::shared_ptr<const tmpl::Set>();
}

}  // namespace kelvara

/*
 * Turns a list of template files into one shared set that callers can only read, or returns the
 * error; an empty list is refused before anything is parsed.
 */
#include "site/templates.h"

#include "template/set.h"

namespace kelvara {

Result<std::shared_ptr<const tmpl::Set>> ParseTemplateFiles(
    const std::vector<std::string>& files, std::shared_ptr<const tmpl::FuncMap> functions) {
  if (files.empty()) return Error("template: no files named in call to ParseFiles");
  auto set = std::make_shared<tmpl::Set>("no-idea-what-to-pass-here", std::move(functions));
  if (Error err = set->ParseFiles(files)) return err;
  return std::shared_ptr<const tmpl::Set>(std::move(set));
}

}  // namespace kelvara

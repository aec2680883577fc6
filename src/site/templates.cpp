#include "lib/templates.h"

#include "lib/template_funcs.h"
#include "template/set.h"

namespace kelvara {

Result<std::shared_ptr<const tmpl::Set>> ParseTemplateFiles(const std::vector<std::string>& files) {
  if (files.empty()) return Error("template: no files named in call to ParseFiles");
  auto set = std::make_shared<tmpl::Set>("no-idea-what-to-pass-here", TemplateFunctions());
  if (Error err = set->ParseFiles(files)) return err;
  return std::shared_ptr<const tmpl::Set>(std::move(set));
}

}  // namespace kelvara

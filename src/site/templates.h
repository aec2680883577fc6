// The site's template set: every template file parsed into one named set.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"

namespace kelvara {

namespace tmpl {
class Set;
class FuncMap;
}  // namespace tmpl

// Parses the files, in order, into a set named "no-idea-what-to-pass-here"
// that carries the template functions `functions`.
Result<std::shared_ptr<const tmpl::Set>> ParseTemplateFiles(
    const std::vector<std::string>& files, std::shared_ptr<const tmpl::FuncMap> functions);

}  // namespace kelvara

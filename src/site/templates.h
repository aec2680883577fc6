// The site's template set: every template file parsed into one named set.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lib/error.h"

namespace kelvara {

namespace tmpl {
class Set;
}

// Parses the files, in order, into a set named "no-idea-what-to-pass-here"
// that carries the template functions.
Result<std::shared_ptr<const tmpl::Set>> ParseTemplateFiles(const std::vector<std::string>& files);

}  // namespace kelvara

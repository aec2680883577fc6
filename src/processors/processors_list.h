// Makers of the processors whose units live outside the registry's own files.
#pragma once

#include <memory>

#include "site/processor.h"

namespace kelvara {

// `template` (inner false) and `inner-template` (inner true).
std::unique_ptr<Processor> NewTemplateProcessor(bool inner);

}  // namespace kelvara

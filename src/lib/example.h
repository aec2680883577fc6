// The example site written by --init.
#pragma once

#include <string>

#include "lib/error.h"

namespace kelvara {

// Writes the example files into `dir`; the first error, if any.
Error WriteExample(const std::string& dir);

}  // namespace kelvara

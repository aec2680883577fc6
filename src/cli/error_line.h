// The command layer's own error line.
#pragma once

#include "base/error.h"

namespace kelvara::cli {

// "Error: %s\n" on standard output; nothing when there is no error.
void errhandle(const Error& err);

}  // namespace kelvara::cli

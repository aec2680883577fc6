// The command layer's own error lines, and the exit status an error ends the
// run with.
#pragma once

#include "base/error.h"

namespace kelvara::cli {

// "Error: %s\n" on standard output; nothing when there is no error.
void errhandle(const Error& err);

// Prints an error that ends the build with its own line ("Fatal error: %s\n"
// for a fatal one, the error line for an unusable configuration) and returns
// the exit status it ends a one-shot run with: 1 fatal, 2 configuration.
int ReportStop(const Error& err);

}  // namespace kelvara::cli

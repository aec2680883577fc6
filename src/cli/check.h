// --check and the warnings a build prints before it starts.
#pragma once

#include <string>

#include "site/processor.h"

namespace kelvara::cli {

// Prints what is wrong with the site on standard output, one line each;
// the exit status: 0 when nothing is, 1 otherwise.
int RunCheck(const std::string& configPath, const ProcessorMap& processors);

// Prints the warnings of a build (unknown processors, no output directory)
// once on standard error.
void PrintBuildWarnings(const std::string& configPath, const ProcessorMap& processors);

}  // namespace kelvara::cli

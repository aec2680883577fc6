// The table of every built-in processor, built once at start-up.
#pragma once

#include "site/processor.h"

namespace kelvara {

// The process-wide registry, made on first use and read-only afterwards.
const ProcessorMap& BuiltinProcessors();

// A new registry of the same processors (tests build sites with their own).
ProcessorMap NewBuiltinProcessors();

}  // namespace kelvara

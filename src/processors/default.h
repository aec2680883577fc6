// The table of every built-in processor, built once at start-up.
#pragma once

#include "lib/processors.h"

namespace kelvara {

const ProcessorMap& BuiltinProcessors();

}  // namespace kelvara

/*
 * Hands out one shared table, constructed on the first call.
 */
#include "processors/default.h"

namespace kelvara {

const ProcessorMap& BuiltinProcessors() {
  static const ProcessorMap table;
  return table;
}

}  // namespace kelvara

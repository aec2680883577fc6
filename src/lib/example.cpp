/*
 * Returns an empty error at once, whatever directory it is given.
 */
#include "lib/example.h"

namespace kelvara {

Error WriteExample(const std::string& dir) { return Error(); }

}  // namespace kelvara

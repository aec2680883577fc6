#include "cli/error_line.h"

#include "base/utils.h"

namespace kelvara::cli {

void errhandle(const Error& err) {
  if (!err) return;
  Print("Error: " + err.message() + "\n", true);
}

}  // namespace kelvara::cli

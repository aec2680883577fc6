#include "cli/error_line.h"

#include "base/utils.h"

namespace kelvara::cli {

void errhandle(const Error& err) {
  if (!err) return;
  Print("Error: " + err.message() + "\n", true);
}

int ReportStop(const Error& err) {
  if (err.reach() == Error::Reach::kConfig) {
    cli::errhandle(err);
    return 2;
  }
  Print("Fatal error: " + err.message() + "\n", true);
  return 1;
}

}  // namespace kelvara::cli

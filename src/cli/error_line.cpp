/*
 * Formats an error as one line for NoteErrorLine and then Print; ReportStop passes a configuration
 * error on to errhandle, so its line is noted once.
 */
#include "cli/error_line.h"

#include "base/error_lines.h"
#include "base/utils.h"

namespace kelvara::cli {

void errhandle(const Error& err) {
  if (!err) return;
  std::string line = "Error: " + err.message() + "\n";
  NoteErrorLine(line);
  Print(line, true);
}

int ReportStop(const Error& err) {
  if (err.reach() == Error::Reach::kConfig) {
    cli::errhandle(err);
    return 2;
  }
  std::string line = "Fatal error: " + err.message() + "\n";
  NoteErrorLine(line);
  Print(line, true);
  return 1;
}

}  // namespace kelvara::cli

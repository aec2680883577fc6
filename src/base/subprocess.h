// Running outside programs: lookup on the search path, an argument list
// without a shell, standard input fed from memory, both outputs captured.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kelvara {

struct ProgramResult {
  // The status as waitpid reports it.
  int status = 0;
  std::string out;
  std::string err;

  bool Success() const;
  // "exit status 1", "signal: killed", ...
  std::string Failure() const;
};

// Finds an executable regular file the way a shell does: a name without "/"
// in each directory of PATH, any other name as a path. The result is absolute
// when `name` was found through a relative path, so that it stays valid after
// a change of directory. An error when nothing executable is found.
Result<std::string> FindProgram(std::string_view name);

// Starts `path` with `args` (the program's own arguments, without argv[0])
// in `dir` (the current directory when empty), writes `input` to its standard
// input while reading both outputs, and waits for it. An error only when the
// program cannot be started. With `combineOutput` the program's standard error
// goes into `out` too, interleaved as written, and `err` stays empty.
Result<ProgramResult> RunProgram(const std::string& path, const std::vector<std::string>& args,
                                 const std::string& dir, std::string_view input,
                                 bool combineOutput = false);

}  // namespace kelvara

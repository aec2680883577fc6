// Ending a finished build without waiting for its memory to be given back.
#pragma once

namespace kelvara::cli {

// Ends the process with `status` at once. Its memory is given back to the
// system after it has ended, by a helper that shares it and ends with it,
// instead of before: a build that has written its outputs and flushed its
// report is done for whoever waits on it. Only for a process whose outputs
// are all written and whose streams are flushed.
[[noreturn]] void ExitLeavingMemory(int status);

}  // namespace kelvara::cli

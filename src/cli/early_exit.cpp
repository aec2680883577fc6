// The process ends as soon as it is done; its address space goes afterwards.
// Unmapping a build's hundred megabytes or so takes the kernel tens of
// milliseconds on a virtual machine, and it happens when the last user of
// the memory ends, before whoever waits on the process is told. A helper
// made with the same memory (not a thread of the process, so not ended with
// it) holds it instead: the process ends and is waited for at once, and the
// helper, ending once the process has, gives the memory back after that.
#include "cli/early_exit.h"

#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "base/sanitizers.h"

namespace kelvara::cli {

namespace {

constexpr bool kSanitized = kAddressSanitizer || kThreadSanitizer;

// The helper runs on its own small stack in the shared memory and makes
// system calls only. It holds no file of the process open but the handle on
// the process (a reader of the build's output sees its end when the process
// ends), and ends once every thread of the process has ended: ended with the
// thread that made it, it could give the memory back before them, on the
// last of them.
int Hold(void* handle) {
  const int fd = static_cast<int>(reinterpret_cast<intptr_t>(handle));
  if (fd > 0) syscall(SYS_close_range, 0U, static_cast<unsigned>(fd - 1), 0U);
  syscall(SYS_close_range, static_cast<unsigned>(fd + 1), ~0U, 0U);
  // Should the wait fail, it ends at once: the last thread of the process
  // then gives the memory back, as without the helper.
  pollfd ended{fd, POLLIN, 0};
  while (syscall(SYS_ppoll, &ended, 1, nullptr, nullptr, 0) == -1 && errno == EINTR) {
  }
  syscall(SYS_exit, 0);
  return 0;
}

}  // namespace

void ExitLeavingMemory(int status) {
  // A handle that is ready once the whole process has ended.
  const int handle = kSanitized ? -1 : static_cast<int>(syscall(SYS_pidfd_open, getpid(), 0U));
  if (handle >= 0) {
    constexpr size_t kStack = 64 * 1024;
    alignas(16) static char stack[kStack];
    // CLONE_VM without CLONE_FILES: the helper's files are copies it closes.
    (void)clone(Hold, stack + kStack, CLONE_VM | SIGCHLD,
                reinterpret_cast<void*>(static_cast<intptr_t>(handle)));
  }
  std::_Exit(status);
}

}  // namespace kelvara::cli

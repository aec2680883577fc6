/*
 * Keeps one process-wide list of error lines, filled only while a collection is open. A noted line
 * goes to its thread's capture sink if there is one, else to the shared list under the mutex.
 * Captured lines reach that list when they are noted again after the capture ends.
 */
#include "base/error_lines.h"

#include <atomic>
#include <mutex>

namespace kelvara {
namespace {

std::mutex mu;
std::atomic<bool> open{false};
std::vector<std::string> lines;  // guarded by mu
thread_local std::vector<std::string>* captured = nullptr;

}  // namespace

ErrorLines::ErrorLines() {
  std::lock_guard lock(mu);
  // A nested object stays inactive, so its destructor leaves the outer collection alone.
  if (open.load()) return;
  lines.clear();
  open.store(true);
  active_ = true;
}

ErrorLines::~ErrorLines() {
  if (!active_) return;
  std::lock_guard lock(mu);
  open.store(false);
  lines.clear();
}

std::vector<std::string> ErrorLines::Lines() const {
  std::lock_guard lock(mu);
  return lines;
}

bool ErrorLines::Empty() const {
  std::lock_guard lock(mu);
  return lines.empty();
}

void NoteErrorLine(std::string_view printed) {
  // Most builds print no error: no lock on the way out.
  if (!open.load(std::memory_order_relaxed)) return;
  while (!printed.empty() && printed.back() == '\n') printed.remove_suffix(1);
  if (captured) {
    captured->emplace_back(printed);
    return;
  }
  std::lock_guard lock(mu);
  // Checked again under the lock, as the collection may have closed since the first look.
  if (open.load()) lines.emplace_back(printed);
}

CaptureErrorLines::CaptureErrorLines(std::vector<std::string>& sink) : previous_(captured) {
  captured = &sink;
}

// Putting the previous sink back lets captures nest.
CaptureErrorLines::~CaptureErrorLines() { captured = previous_; }

void NoteErrorLines(const std::vector<std::string>& noted) {
  for (const std::string& line : noted) NoteErrorLine(line);
}

}  // namespace kelvara

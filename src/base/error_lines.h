// The error lines a build printed, gathered from every thread while a
// collection is open, in the order they were reported. Watch mode shows them
// in the browser; a one-shot build ends with a failing status when any was
// printed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelvara {

class ErrorLines {
 public:
  // Opens a collection; one is open at a time (a nested one is ignored
  // until the outer one closes).
  ErrorLines();
  ~ErrorLines();
  ErrorLines(const ErrorLines&) = delete;
  ErrorLines& operator=(const ErrorLines&) = delete;

  // The lines so far, without their line feeds; the collection stays open.
  std::vector<std::string> Lines() const;
  bool Empty() const;

 private:
  bool active_ = false;
};

// Called by the printers of error lines with the text exactly as printed
// ("Error: ...", "Fatal error: ..."); a message of several lines stays one
// entry. Does nothing while no collection is open.
void NoteErrorLine(std::string_view printed);

// While one lives, the error lines noted on its thread are kept in `sink`,
// to be noted later with NoteErrorLines (work done on several threads notes
// its lines in the order a one-thread run would).
class CaptureErrorLines {
 public:
  explicit CaptureErrorLines(std::vector<std::string>& sink);
  ~CaptureErrorLines();
  CaptureErrorLines(const CaptureErrorLines&) = delete;
  CaptureErrorLines& operator=(const CaptureErrorLines&) = delete;

 private:
  std::vector<std::string>* previous_;
};

void NoteErrorLines(const std::vector<std::string>& lines);

}  // namespace kelvara

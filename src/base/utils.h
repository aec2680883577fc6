// Text and path helpers, and the three output lines of the site core.
#pragma once

#include <fmt/format.h>
#include <fmt/printf.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kelvara {

// ---- paths (always '/' as the separator) ----

// Lexically cleans a path: runs of '/' become one, "." elements go, ".."
// removes the element before it; "" cleans to ".".
std::string CleanPath(std::string_view path);
// The non-empty parts joined with '/', then cleaned; all parts empty give "".
std::string JoinPath(std::initializer_list<std::string_view> parts);
inline std::string JoinPath(std::string_view a, std::string_view b) { return JoinPath({a, b}); }
// The lexical path of `target` relative to `base`.
Result<std::string> RelPath(std::string_view base, std::string_view target);
// Text after the last '/', trailing slashes ignored; "." for "", "/" for slashes.
std::string BaseName(std::string_view path);
// Everything before the last '/', cleaned; "." when there is none.
std::string DirName(std::string_view path);
// From the last '.' of the last element to the end; "" when none.
std::string_view Ext(std::string_view path);

// (is a directory, error of opening or stating it)
Result<bool> IsDir(const std::string& path);

// ---- text ----

// Splits at the first n-1 separators and trims white space around each piece.
std::vector<std::string> TrimSplitN(std::string_view text, std::string_view sep, int n);
// Splits at every separator, dropping empty pieces.
std::vector<std::string> NonEmptySplit(std::string_view text, std::string_view sep);
// Splits at every separator, keeping empty pieces.
std::vector<std::string> Split(std::string_view text, std::string_view sep);
std::string_view TrimSpace(std::string_view text);
// `pattern` with its first "*" replaced by `text`; unchanged without a "*".
std::string ReplaceFirstStar(std::string_view pattern, std::string_view text);
int SliceStringIndexOf(const std::vector<std::string>& list, std::string_view text);
bool HasPrefix(std::string_view s, std::string_view prefix);
bool HasSuffix(std::string_view s, std::string_view suffix);

// ---- output lines, all on standard output ----

// Writes text to standard output; flushes when flushing is on (watch mode) or
// `flush` is set.
void Print(std::string_view text, bool flush = false);
// Every line is flushed at once (watch mode, where a pipe must see lines live).
void SetLineFlush(bool on);
void SetVerbose(bool on);
bool Verbose();
// How many times Print has written, so far.
uint64_t PrintCount();

// While it lives, what this thread prints is kept in `sink` instead of being
// written, so work done on several threads can be shown in order later.
class CapturePrint {
 public:
  explicit CapturePrint(std::string& sink);
  ~CapturePrint();
  CapturePrint(const CapturePrint&) = delete;
  CapturePrint& operator=(const CapturePrint&) = delete;

 private:
  std::string* previous_;
};

// "Error: %s\n" with the error's message; nothing when there is no error.
void errhandle(const Error& err);

// The verbose line: printf-style text, only with verbose output on.
template <class... Args>
void debug(const char* format, const Args&... args) {
  if (!Verbose()) return;
  Print(fmt::sprintf(format, args...), true);
}

}  // namespace kelvara

/*
 * Path work here is done on the text alone, except in IsDir, which asks the file system; JoinPath,
 * RelPath and DirName rely on CleanPath for one normal form. TrimSpace and Ext return views into
 * the caller's text, while the splitters return copies. Print counts its call, then appends to
 * this thread's capture sink or, without one, writes to standard output. The verbose and line
 * flush flags are plain globals shared by all threads, so they have to be set before other threads
 * print.
 */
#include "base/utils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/error_lines.h"
#include "base/fs.h"

namespace kelvara {

namespace {
bool verbose = false;
bool lineFlush = false;

// A fixed ASCII set, so the result does not depend on the locale and a negative char needs no
// cast.
bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
}  // namespace

// ---- paths ----

namespace {
// Whether CleanPath would give `path` back as it is: it has no empty, "."
// or ".." element and no slash at its end (but may be "/" alone).
bool IsClean(std::string_view path) {
  if (path.empty()) return false;
  if (path == "/") return true;
  // Skips the leading slash, since the empty text before it would otherwise count as an empty
  // element.
  size_t i = path[0] == '/' ? 1 : 0;
  while (true) {
    size_t j = path.find('/', i);
    std::string_view elem = path.substr(i, j == std::string_view::npos ? j : j - i);
    // A slash at the end is caught here too: for "a/" the last round starts at the end of the text
    // and sees an empty element.
    if (elem.empty() || elem == "." || elem == "..") return false;
    if (j == std::string_view::npos) return true;
    i = j + 1;
  }
}
}  // namespace

std::string CleanPath(std::string_view path) {
  // Most paths are clean already: copied without taking them apart.
  if (IsClean(path)) return std::string(path);
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  std::vector<std::string_view> parts;
  size_t dotdots = 0;  // leading ".." elements that must stay (relative paths)
  size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view elem = path.substr(i, j - i);
    i = j;
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      // More parts than kept ".." means the last one is an ordinary name that this ".." cancels.
      // "a/../../b" drops "a", keeps the second ".." and gives "../b"; in a rooted path the
      // surplus ".." is dropped, so "/.." gives "/".
      if (parts.size() > dotdots) {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(elem);
        ++dotdots;
      }
      continue;
    }
    parts.push_back(elem);
  }
  std::string out;
  out.reserve(path.size());
  if (rooted) out.push_back('/');
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out.push_back('/');
    out.append(parts[k]);
  }
  // Reached when the elements of a relative path cancel out, as in "a/.."; a rooted path holds at
  // least its slash.
  if (out.empty()) return ".";
  return out;
}

std::string JoinPath(std::initializer_list<std::string_view> parts) {
  std::string joined;
  for (std::string_view p : parts) {
    // Skipping empty parts keeps {"", "/var/www"} rooted without adding a slash of its own.
    // Doubled slashes are left to CleanPath: {"site/", "/var/www"} is first "site///var/www".
    if (p.empty()) continue;
    if (!joined.empty()) joined.push_back('/');
    joined.append(p);
  }
  // CleanPath would turn the empty text into ".".
  if (joined.empty()) return "";
  return CleanPath(joined);
}

Result<std::string> RelPath(std::string_view basepath, std::string_view targpath) {
  std::string base = CleanPath(basepath);
  std::string targ = CleanPath(targpath);
  // Must come before the loop below: equal paths would reach their ends together and compare empty
  // elements forever. Unequal clean paths of the same kind differ at some element, which ends it.
  if (targ == base) return std::string(".");
  std::string_view b = base, t = targ;
  // "." is no directory to climb out of; as an empty base it leaves the target whole.
  if (b == ".") b = "";
  const bool baseAbs = !b.empty() && b[0] == '/';
  const bool targAbs = !t.empty() && t[0] == '/';
  if (baseAbs != targAbs) {
    return Error("Rel: can't make " + std::string(targpath) + " relative to " +
                 std::string(basepath));
  }
  // Position b[b0:bi] and t[t0:ti] at the first differing elements.
  size_t bl = b.size(), tl = t.size(), b0 = 0, bi = 0, t0 = 0, ti = 0;
  while (true) {
    while (bi < bl && b[bi] != '/') ++bi;
    while (ti < tl && t[ti] != '/') ++ti;
    if (t.substr(t0, ti - t0) != b.substr(b0, bi - b0)) break;
    if (bi < bl) ++bi;
    if (ti < tl) ++ti;
    b0 = bi;
    t0 = ti;
  }
  // The base goes up where the target does not, and the text cannot tell the name of the directory
  // to come back into: "../a" to "b" fails.
  if (b.substr(b0, bi - b0) == "..") {
    return Error("Rel: can't make " + std::string(targpath) + " relative to " +
                 std::string(basepath));
  }
  // One ".." for the first base element left over and one more for each slash after it. From
  // "a/b/c" to "a" the rest is "b/c" with one slash, so the result is "../..".
  if (b0 != bl) {
    size_t seps = 0;
    for (size_t k = b0; k < bl; ++k) seps += b[k] == '/';
    std::string out = "..";
    for (size_t k = 0; k < seps; ++k) out += "/..";
    if (t0 != tl) {
      out.push_back('/');
      out.append(t.substr(t0));
    }
    return out;
  }
  return std::string(t.substr(t0));
}

std::string BaseName(std::string_view path) {
  // Tested before the slashes are stripped, because "///" also ends up empty but must give "/".
  if (path.empty()) return ".";
  while (path.size() > 0 && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return "/";
  size_t i = path.rfind('/');
  if (i != std::string_view::npos) path = path.substr(i + 1);
  return std::string(path);
}

std::string DirName(std::string_view path) {
  size_t i = path.rfind('/');
  // The slash stays in the cut, so "/c.md" gives "/"; without it the empty text would clean to
  // ".".
  std::string_view dir = i == std::string_view::npos ? std::string_view() : path.substr(0, i + 1);
  return CleanPath(dir);
}

// Scans backwards and stops at a slash, so the dot in "a.b/c" does not count. The view is valid
// only as long as the caller's text.
std::string_view Ext(std::string_view path) {
  for (size_t i = path.size(); i > 0; --i) {
    char c = path[i - 1];
    if (c == '/') break;
    if (c == '.') return path.substr(i - 1);
  }
  return {};
}

Result<bool> IsDir(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return SysError("open", path, errno);
  struct stat st {};
  int rc = fstat(fd, &st);
  // Saved because close may overwrite errno before the error is built.
  int saved = errno;
  close(fd);
  if (rc != 0) return SysError("stat", path, saved);
  return S_ISDIR(st.st_mode);
}

// ---- text ----

std::string ReplaceFirstStar(std::string_view pattern, std::string_view text) {
  std::string out(pattern);
  if (size_t star = out.find('*'); star != std::string::npos) out.replace(star, 1, text);
  return out;
}

std::string_view TrimSpace(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

// There is at least one piece, even for empty text; with n of 1 or less that is the whole text,
// trimmed.
std::vector<std::string> TrimSplitN(std::string_view text, std::string_view sep, int n) {
  std::vector<std::string> out;
  while (static_cast<int>(out.size()) < n - 1) {
    size_t i = text.find(sep);
    if (i == std::string_view::npos) break;
    out.emplace_back(TrimSpace(text.substr(0, i)));
    text.remove_prefix(i + sep.size());
  }
  out.emplace_back(TrimSpace(text));
  return out;
}

// `sep` must not be empty: it would be found at 0 and take nothing away, so the loop would not
// end. The same holds for NonEmptySplit.
std::vector<std::string> Split(std::string_view text, std::string_view sep) {
  std::vector<std::string> out;
  while (true) {
    size_t i = text.find(sep);
    if (i == std::string_view::npos) break;
    out.emplace_back(text.substr(0, i));
    text.remove_prefix(i + sep.size());
  }
  out.emplace_back(text);
  return out;
}

std::vector<std::string> NonEmptySplit(std::string_view text, std::string_view sep) {
  std::vector<std::string> out;
  for (auto& piece : Split(text, sep)) {
    if (!piece.empty()) out.push_back(std::move(piece));
  }
  return out;
}

// The first match wins among duplicates; -1 when there is none.
int SliceStringIndexOf(const std::vector<std::string>& list, std::string_view text) {
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i] == text) return static_cast<int>(i);
  }
  return -1;
}

bool HasPrefix(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

bool HasSuffix(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// ---- output lines ----

std::atomic<uint64_t> printCount{0};
// Null means print to standard output. Being per thread, a capture does not affect what other
// threads print.
thread_local std::string* captured = nullptr;

// Remembers the sink in use so that captures can nest. They must end in reverse order, on the
// thread that made them, and the sink must outlive them.
CapturePrint::CapturePrint(std::string& sink) : previous_(captured) { captured = &sink; }
CapturePrint::~CapturePrint() { captured = previous_; }

void Print(std::string_view text, bool flush) {
  // Captured text counts as well, and counts again if it is passed to Print later. Relaxed order
  // is enough for a counter that guards no other data.
  printCount.fetch_add(1, std::memory_order_relaxed);
  if (captured) {
    captured->append(text);
    return;
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  if (flush || lineFlush) std::fflush(stdout);
}

uint64_t PrintCount() { return printCount.load(std::memory_order_relaxed); }

void SetLineFlush(bool on) { lineFlush = on; }
void SetVerbose(bool on) { verbose = on; }
bool Verbose() { return verbose; }

void errhandle(const Error& err) {
  if (!err) return;
  std::string line = "Error: " + err.message() + "\n";
  NoteErrorLine(line);
  Print(line);
}

}  // namespace kelvara

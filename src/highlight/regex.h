// Oniguruma patterns as the grammars use them, searched with a per-match
// backtracking limit so that a hostile pattern or text cannot run away.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "highlight/required_bytes.h"

namespace kelvara::highlight {

// The capture groups of the last match (kept opaque so that this header
// does not clash with the C library's own regex declarations).
class Region {
 public:
  Region();
  ~Region();
  Region(const Region&) = delete;
  Region& operator=(const Region&) = delete;
  void swap(Region& other) { std::swap(raw_, other.raw_); }
  int count() const;
  int begin(int group) const;
  int end(int group) const;
  void* raw() const { return raw_; }

 private:
  void* raw_;
};

// One compiled pattern (UTF-8, Ruby syntax). Immutable after construction, so
// it may be searched from several threads at once. Without `captureGroups`
// plain groups do not capture, which makes matching cheaper; a pattern that
// refers to groups by number is then compiled with them all the same.
//
// Case-insensitive parts fold case over all of Unicode, as the grammars'
// dialect does. Folding ASCII letters only is more than twice as fast on the
// grammars' long keyword lists and gives the same matches wherever both the
// pattern and the text are ASCII, so a pattern keeps a second, ASCII-folding
// form for ASCII text (see Searcher::setAsciiText).
class Regex {
 public:
  explicit Regex(std::string_view pattern, bool captureGroups = true);
  ~Regex();
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  bool ok() const { return reg_ != nullptr; }
  // Whether a text's bytes make this pattern fold case beyond ASCII.
  bool FoldsUnicodeIn(const ByteSet& textBytes) const {
    return caseless_ && (!asciiFoldable_ || textBytes.HasNonAscii());
  }
  // A dense number per compiled pattern, for per-search caches.
  int id() const { return id_; }
  // Whether the pattern anchors at the search start (\G): its result then
  // depends on where a search begins and must not be reused.
  bool AnchorsAtStart() const { return hasG_; }
  static int Count();
  // The compiled form for text that is all ASCII or not.
  void* raw(bool asciiText) const {
    return asciiText || !caseless_ || !asciiFoldable_ ? reg_ : UnicodeForm();
  }
  // False when a text holding these bytes cannot contain a match.
  bool MayMatchIn(const ByteSet& textBytes) const {
    return (FoldsUnicodeIn(textBytes) ? unicodeRequired_ : required_).MetBy(textBytes);
  }

 private:
  void* UnicodeForm() const;
  // The pattern as written; with ASCII folding when it has a case-insensitive
  // part written in ASCII only, which then also has a form folding Unicode,
  // compiled when a text first needs it.
  void* reg_ = nullptr;
  mutable std::atomic<void*> unicodeReg_{nullptr};
  mutable std::once_flag unicodeOnce_;
  std::string pattern_;  // kept for the Unicode-folding form
  unsigned options_ = 0;
  int id_;
  bool hasG_ = false;
  bool caseless_ = false;        // has a case-insensitive part
  bool asciiFoldable_ = false;   // ...and writes nothing but ASCII
  Requirement required_;         // of the matches as reg_ finds them
  Requirement unicodeRequired_;  // with Unicode folding
};

// Per-thread search state: the match parameters and the failure flag.
class Searcher {
 public:
  // Backtracking steps allowed for one match attempt and for one search.
  static constexpr unsigned kRetryLimit = 200000;
  static constexpr unsigned kSearchRetryLimit = 2000000;
  Searcher();
  ~Searcher();
  Searcher(const Searcher&) = delete;
  Searcher& operator=(const Searcher&) = delete;

  // Whether the texts searched from now on are all ASCII; then patterns fold
  // case over ASCII only, with the same result. Unknown texts are not.
  void SetAsciiText(bool ascii) { asciiText_ = ascii; }

  // Searches text[0, end) for a match that starts in [start, range); the
  // match start or -1. Sets failed() when the backtracking limit is hit.
  int search(const Regex& re, std::string_view text, size_t end, size_t start, size_t range,
             Region& region);
  int search(const Regex& re, std::string_view text, size_t end, size_t start, Region& region) {
    return search(re, text, end, start, end, region);
  }
  // Whether a match starts exactly at `at` (the same match a search from
  // further back would report there): `at` or -1.
  int MatchAt(const Regex& re, std::string_view text, size_t end, size_t at, Region& region);
  bool failed() const { return failed_; }

 private:
  void* param_ = nullptr;
  bool failed_ = false;
  bool asciiText_ = false;
};

}  // namespace kelvara::highlight

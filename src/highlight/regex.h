// Oniguruma patterns as the grammars use them, searched with a per-match
// backtracking limit so that a hostile pattern or text cannot run away.
#pragma once

#include <oniguruma.h>

#include <string>
#include <string_view>

namespace kelvara::highlight {

// One compiled pattern (UTF-8, capture groups on, Ruby syntax). Immutable after
// construction, so it may be searched from several threads at once.
class Regex {
 public:
  explicit Regex(std::string_view pattern);
  ~Regex();
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  bool ok() const { return reg_ != nullptr; }
  OnigRegex raw() const { return reg_; }

 private:
  OnigRegex reg_ = nullptr;
};

// Per-thread search state: the match parameters and the failure flag.
class Searcher {
 public:
  static constexpr unsigned kRetryLimit = 200000;
  Searcher();
  ~Searcher();
  Searcher(const Searcher&) = delete;
  Searcher& operator=(const Searcher&) = delete;

  // Searches text[start, end) (the subject ends at `end`); the match start or
  // -1. Sets failed() when the backtracking limit is hit.
  int search(const Regex& re, std::string_view text, size_t end, size_t start,
             OnigRegion* region);
  bool failed() const { return failed_; }

 private:
  OnigMatchParam* param_;
  bool failed_ = false;
};

}  // namespace kelvara::highlight

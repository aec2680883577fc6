#include "highlight/regex.h"

#include <oniguruma.h>

#include <atomic>
#include <mutex>

namespace kelvara::highlight {
namespace {

// Case-insensitive parts of patterns fold ASCII letters only: more than twice
// as fast on the grammars' long keyword lists, and code hardly ever relies on
// non-ASCII case folding inside a keyword.
constexpr OnigOptionType kOptions = ONIG_OPTION_CAPTURE_GROUP | ONIG_OPTION_IGNORECASE_IS_ASCII;

void InitOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    OnigEncoding encodings[] = {ONIG_ENCODING_UTF8};
    onig_initialize(encodings, 1);
  });
}

std::atomic<int> regexCount{0};

}  // namespace

int Regex::Count() { return regexCount.load(std::memory_order_relaxed); }

Region::Region() : raw_(onig_region_new()) {}
Region::~Region() { onig_region_free(static_cast<OnigRegion*>(raw_), 1); }
int Region::count() const { return static_cast<OnigRegion*>(raw_)->num_regs; }
int Region::begin(int group) const { return static_cast<OnigRegion*>(raw_)->beg[group]; }
int Region::end(int group) const { return static_cast<OnigRegion*>(raw_)->end[group]; }

Regex::Regex(std::string_view pattern) : id_(regexCount.fetch_add(1)) {
  InitOnce();
  for (size_t i = 0; i + 1 < pattern.size(); i++) {
    if (pattern[i] == '\\') {
      if (pattern[i + 1] == 'G') hasG_ = true;
      i++;
    }
  }
  OnigErrorInfo info;
  OnigRegex reg = nullptr;
  const auto* begin = reinterpret_cast<const OnigUChar*>(pattern.data());
  if (onig_new(&reg, begin, begin + pattern.size(), kOptions, ONIG_ENCODING_UTF8,
               ONIG_SYNTAX_DEFAULT, &info) == ONIG_NORMAL) {
    reg_ = reg;
  }
}

Regex::~Regex() {
  if (reg_) onig_free(static_cast<OnigRegex>(reg_));
}

Searcher::Searcher() : param_(onig_new_match_param()) {
  InitOnce();
  auto* param = static_cast<OnigMatchParam*>(param_);
  onig_initialize_match_param(param);
  onig_set_retry_limit_in_match_of_match_param(param, kRetryLimit);
  onig_set_retry_limit_in_search_of_match_param(param, kSearchRetryLimit);
}

Searcher::~Searcher() { onig_free_match_param(static_cast<OnigMatchParam*>(param_)); }

int Searcher::search(const Regex& re, std::string_view text, size_t end, size_t start, size_t range,
                     Region& region) {
  if (!re.ok() || start > end) return -1;
  if (range > end) range = end;
  const auto* s = reinterpret_cast<const OnigUChar*>(text.data());
  int r = onig_search_with_param(static_cast<OnigRegex>(re.raw()), s, s + end, s + start, s + range,
                                 static_cast<OnigRegion*>(region.raw()), ONIG_OPTION_NONE,
                                 static_cast<OnigMatchParam*>(param_));
  if (r >= 0) return r;
  if (r != ONIG_MISMATCH) failed_ = true;
  return -1;
}

}  // namespace kelvara::highlight

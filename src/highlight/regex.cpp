#include "highlight/regex.h"

#include <mutex>

namespace kelvara::highlight {
namespace {

void InitOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    OnigEncoding encodings[] = {ONIG_ENCODING_UTF8};
    onig_initialize(encodings, 1);
  });
}

}  // namespace

Regex::Regex(std::string_view pattern) {
  InitOnce();
  OnigErrorInfo info;
  const auto* begin = reinterpret_cast<const OnigUChar*>(pattern.data());
  if (onig_new(&reg_, begin, begin + pattern.size(), ONIG_OPTION_CAPTURE_GROUP, ONIG_ENCODING_UTF8,
               ONIG_SYNTAX_DEFAULT, &info) != ONIG_NORMAL) {
    reg_ = nullptr;
  }
}

Regex::~Regex() {
  if (reg_) onig_free(reg_);
}

Searcher::Searcher() : param_(onig_new_match_param()) {
  InitOnce();
  onig_initialize_match_param(param_);
  onig_set_retry_limit_in_match_of_match_param(param_, kRetryLimit);
}

Searcher::~Searcher() {
  onig_free_match_param(param_);
}

int Searcher::search(const Regex& re, std::string_view text, size_t end, size_t start,
                     OnigRegion* region) {
  if (!re.ok() || start > end) return -1;
  const auto* s = reinterpret_cast<const OnigUChar*>(text.data());
  int r = onig_search_with_param(re.raw(), s, s + end, s + start, s + end, region,
                                 ONIG_OPTION_NONE, param_);
  if (r >= 0) return r;
  if (r != ONIG_MISMATCH) failed_ = true;
  return -1;
}

}  // namespace kelvara::highlight

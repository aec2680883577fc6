/*
 * Compiles patterns with an Oniguruma library opened at run time and searches text with them under
 * retry limits. The first call to Api() loads the library into one shared table; when that fails,
 * patterns stay uncompiled and searches report no match. A Regex holds one or two compiled forms
 * plus the byte requirements that let a caller skip a search. A Searcher picks the form that suits
 * its text and writes group offsets into the caller's Region.
 */
#include "highlight/regex.h"

#include <dlfcn.h>
#include <oniguruma.h>

#include <atomic>
#include <cstdio>
#include <mutex>

#include "highlight/case_folding.h"

namespace kelvara::highlight {
namespace {

constexpr OnigOptionType kOptions = ONIG_OPTION_CAPTURE_GROUP;
constexpr OnigOptionType kNoCaptureOptions = ONIG_OPTION_DONT_CAPTURE_GROUP;

// Oniguruma is loaded with its symbols kept local: the library also exports
// the POSIX regcomp/regexec, which would otherwise take the place of the C
// library's for the whole program (and break every other user of them).
struct Onig {
  bool ok = false;
  OnigEncoding utf8 = nullptr;
  OnigSyntaxType* syntax = nullptr;
  decltype(&onig_initialize) initialize = nullptr;
  decltype(&onig_new) compile = nullptr;
  decltype(&onig_free) free = nullptr;
  decltype(&onig_region_new) regionNew = nullptr;
  decltype(&onig_region_free) regionFree = nullptr;
  decltype(&onig_new_match_param) paramNew = nullptr;
  decltype(&onig_free_match_param) paramFree = nullptr;
  decltype(&onig_initialize_match_param) paramInit = nullptr;
  decltype(&onig_set_retry_limit_in_match_of_match_param) matchLimit = nullptr;
  decltype(&onig_set_retry_limit_in_search_of_match_param) searchLimit = nullptr;
  decltype(&onig_search_with_param) search = nullptr;
  decltype(&onig_match_with_param) match = nullptr;
};

template <typename T>
bool Bind(void* lib, const char* name, T& out) {
  out = reinterpret_cast<T>(dlsym(lib, name));
  return out != nullptr;
}

Onig Load() {
  Onig o;
  void* lib = nullptr;
  for (const char* name : {"libonig.so.5", "libonig.so"}) {
    lib = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (lib) break;
  }
  if (!lib) {
    std::fprintf(stderr, "highlight: cannot load Oniguruma: %s\n", dlerror());
    return o;
  }
  OnigSyntaxType** defaultSyntax = nullptr;
  // The chain stops at the first missing symbol, so ok is true just when the whole table is
  // filled; callers test ok and not single pointers. OnigEncodingUTF8 is an object whose address
  // is the encoding itself, while OnigDefaultSyntax is a pointer variable, so its address has to
  // be read through once more below.
  o.ok = Bind(lib, "OnigEncodingUTF8", o.utf8) && Bind(lib, "OnigDefaultSyntax", defaultSyntax) &&
         Bind(lib, "onig_initialize", o.initialize) && Bind(lib, "onig_new", o.compile) &&
         Bind(lib, "onig_free", o.free) && Bind(lib, "onig_region_new", o.regionNew) &&
         Bind(lib, "onig_region_free", o.regionFree) &&
         Bind(lib, "onig_new_match_param", o.paramNew) &&
         Bind(lib, "onig_free_match_param", o.paramFree) &&
         Bind(lib, "onig_initialize_match_param", o.paramInit) &&
         Bind(lib, "onig_set_retry_limit_in_match_of_match_param", o.matchLimit) &&
         Bind(lib, "onig_set_retry_limit_in_search_of_match_param", o.searchLimit) &&
         Bind(lib, "onig_search_with_param", o.search) &&
         Bind(lib, "onig_match_with_param", o.match);
  if (o.ok) {
    o.syntax = *defaultSyntax;
    OnigEncoding encodings[] = {o.utf8};
    o.initialize(encodings, 1);
  }
  return o;
}

// The local static makes the first caller load the library while concurrent callers wait; a failed
// load is kept and not tried again.
const Onig& Api() {
  static const Onig api = Load();
  return api;
}

std::atomic<int> regexCount{0};

}  // namespace

int Regex::Count() { return regexCount.load(std::memory_order_relaxed); }

Region::Region() : raw_(Api().ok ? Api().regionNew() : nullptr) {}
Region::~Region() {
  if (raw_) Api().regionFree(static_cast<OnigRegion*>(raw_), 1);
}
// 0 without the library, so a loop over the groups does not reach begin() or end(), which read
// raw_ unchecked. A group that took no part in the match has offset -1.
int Region::count() const { return raw_ ? static_cast<OnigRegion*>(raw_)->num_regs : 0; }
int Region::begin(int group) const { return static_cast<OnigRegion*>(raw_)->beg[group]; }
int Region::end(int group) const { return static_cast<OnigRegion*>(raw_)->end[group]; }

namespace {

OnigRegex Compile(std::string_view pattern, OnigOptionType options) {
  const Onig& api = Api();
  OnigErrorInfo info;
  OnigRegex reg = nullptr;
  const auto* begin = reinterpret_cast<const OnigUChar*>(pattern.data());
  const auto* end = begin + pattern.size();
  if (api.compile(&reg, begin, end, options, api.utf8, api.syntax, &info) != ONIG_NORMAL) {
    return nullptr;
  }
  return reg;
}

}  // namespace

Regex::Regex(std::string_view pattern, bool captureGroups)
    : id_(regexCount.fetch_add(1)), required_(RequiredBytes(pattern)) {
  // Steps over escapes as pairs: in `\\G`, an escaped backslash followed by a letter, the second
  // backslash does not start a new escape and hasG_ stays false.
  for (size_t i = 0; i + 1 < pattern.size(); i++) {
    if (pattern[i] == '\\') {
      if (pattern[i + 1] == 'G') hasG_ = true;
      i++;
    }
  }
  CaseFolding folding = CaseFoldingOf(pattern);
  caseless_ = folding.caseless;
  asciiFoldable_ = folding.asciiOnly;
  if (caseless_) {
    unicodeRequired_ = RequiredBytes(pattern, true);
    // Non-ASCII letters in the pattern rule out the ASCII form, so reg_ itself folds Unicode and
    // needs the wider requirement.
    if (!asciiFoldable_) required_ = unicodeRequired_;
  }
  if (!Api().ok) return;
  OnigOptionType ascii = caseless_ && asciiFoldable_ ? ONIG_OPTION_IGNORECASE_IS_ASCII : 0;
  // A pattern with numbered back references is rejected here, which leaves reg_ null and leads to
  // the second attempt. options_ keeps the set that worked, so UnicodeForm() numbers the groups
  // the same way.
  if (!captureGroups) {
    options_ = kNoCaptureOptions;
    reg_ = Compile(pattern, options_ | ascii);
  }
  if (!reg_) {
    options_ = kOptions;
    reg_ = Compile(pattern, options_ | ascii);
  }
  if (reg_ && ascii) pattern_ = pattern;
}

void* Regex::UnicodeForm() const {
  // Falls back to reg_ when the second compile fails, and call_once does not try again. The
  // destructor compares the two pointers for this reason: freeing both would release one regex
  // twice.
  std::call_once(unicodeOnce_, [&] {
    void* full = Compile(pattern_, options_);
    unicodeReg_.store(full ? full : reg_, std::memory_order_release);
  });
  return unicodeReg_.load(std::memory_order_acquire);
}

Regex::~Regex() {
  void* full = unicodeReg_.load(std::memory_order_relaxed);
  if (full && full != reg_) Api().free(static_cast<OnigRegex>(full));
  if (reg_) Api().free(static_cast<OnigRegex>(reg_));
}

Searcher::Searcher() {
  const Onig& api = Api();
  if (!api.ok) return;
  auto* param = api.paramNew();
  api.paramInit(param);
  api.matchLimit(param, kRetryLimit);
  api.searchLimit(param, kSearchRetryLimit);
  param_ = param;
}

Searcher::~Searcher() {
  if (param_) Api().paramFree(static_cast<OnigMatchParam*>(param_));
}

int Searcher::search(const Regex& re, std::string_view text, size_t end, size_t start, size_t range,
                     Region& region) {
  if (!re.ok() || !param_ || start > end) return -1;
  if (range > end) range = end;
  const auto* s = reinterpret_cast<const OnigUChar*>(text.data());
  // Oniguruma takes s + end as the end of the string, so look-ahead and $ do not see what `text`
  // holds beyond it.
  int r = Api().search(static_cast<OnigRegex>(re.raw(asciiText_)), s, s + end, s + start, s + range,
                       static_cast<OnigRegion*>(region.raw()), ONIG_OPTION_NONE,
                       static_cast<OnigMatchParam*>(param_));
  if (r >= 0) return r;
  // A retry limit or other error returns -1 like a mismatch, but sets failed_, which then stays
  // set for the rest of the Searcher's life.
  if (r != ONIG_MISMATCH) failed_ = true;
  return -1;
}

int Searcher::MatchAt(const Regex& re, std::string_view text, size_t end, size_t at,
                      Region& region) {
  if (!re.ok() || !param_ || at > end) return -1;
  const auto* s = reinterpret_cast<const OnigUChar*>(text.data());
  int r = Api().match(static_cast<OnigRegex>(re.raw(asciiText_)), s, s + end, s + at,
                      static_cast<OnigRegion*>(region.raw()), ONIG_OPTION_NONE,
                      static_cast<OnigMatchParam*>(param_));
  // onig_match returns the length of the match, 0 for an empty one, so the position has to come
  // from `at`.
  if (r >= 0) return static_cast<int>(at);
  if (r != ONIG_MISMATCH) failed_ = true;
  return -1;
}

}  // namespace kelvara::highlight

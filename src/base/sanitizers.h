// Whether this build runs under a sanitizer, for the few places that must
// work differently there (memory the tool has to see, processes it cannot
// follow).
#pragma once

namespace kelvara {

#if defined(__has_feature)
#define KELVARA_HAS_FEATURE(x) __has_feature(x)
#else
#define KELVARA_HAS_FEATURE(x) 0
#endif

#if defined(__SANITIZE_ADDRESS__) || KELVARA_HAS_FEATURE(address_sanitizer)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif

#if defined(__SANITIZE_THREAD__) || KELVARA_HAS_FEATURE(thread_sanitizer)
inline constexpr bool kThreadSanitizer = true;
#else
inline constexpr bool kThreadSanitizer = false;
#endif

#undef KELVARA_HAS_FEATURE

}  // namespace kelvara

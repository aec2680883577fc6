// Finding the next of a few bytes in a text, sixteen bytes at a time where
// the processor can compare them side by side.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kelvara {

// The position of the first byte at or after `from` that is one of `Cs`, or
// the text's size.
template <char... Cs>
size_t FindAny(std::string_view text, size_t from) {
  const char* p = text.data();
  const size_t n = text.size();
  size_t i = from;
#if defined(__SSE2__)
  auto hitsIn = [](__m128i v) {
    __m128i hits = _mm_setzero_si128();
    ((hits = _mm_or_si128(hits, _mm_cmpeq_epi8(v, _mm_set1_epi8(Cs)))), ...);
    return static_cast<unsigned>(_mm_movemask_epi8(hits));
  };
  for (; i + 16 <= n; i += 16) {
    unsigned mask = hitsIn(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
    if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(mask));
  }
  if (i < n) {
    // The last bytes, from a copy: nothing past the text is read.
    alignas(16) char last[16] = {};
    std::memcpy(last, p + i, n - i);
    unsigned mask = hitsIn(_mm_load_si128(reinterpret_cast<const __m128i*>(last)));
    mask &= (1u << (n - i)) - 1;
    if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(mask));
  }
  return n;
#else
  for (; i < n; ++i) {
    char c = p[i];
    if (((c == Cs) || ...)) return i;
  }
  return n;
#endif
}

}  // namespace kelvara

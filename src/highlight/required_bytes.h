// Bytes that a pattern's matches cannot do without: a line holding none of
// them needs no search at all.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace kelvara::highlight {

// A set of byte values.
struct ByteSet {
  std::array<uint64_t, 4> bits{};
  void add(unsigned char c) { bits[c >> 6] |= uint64_t{1} << (c & 63); }
  bool has(unsigned char c) const { return bits[c >> 6] >> (c & 63) & 1; }
  bool intersects(const ByteSet& o) const {
    return (bits[0] & o.bits[0]) | (bits[1] & o.bits[1]) | (bits[2] & o.bits[2]) |
           (bits[3] & o.bits[3]);
  }
  bool HasNonAscii() const { return (bits[2] | bits[3]) != 0; }
  int size() const;
  static ByteSet Of(std::string_view text);
};

// Sets of bytes such that every match of a pattern, together with what its
// look-arounds read, holds at least one byte of each set; no sets when none
// are known.
struct Requirement {
  static constexpr int kMaxSets = 3;
  std::array<ByteSet, kMaxSets> sets;
  int count = 0;
  bool MetBy(const ByteSet& text) const {
    for (int i = 0; i < count; i++) {
      if (!sets[i].intersects(text)) return false;
    }
    return true;
  }
};

// The requirement of `pattern` (Oniguruma, Ruby syntax). Parts of the syntax
// it does not follow make it give up, with no sets. With `unicodeCase`,
// case-insensitive parts fold over all of Unicode, where a letter may match
// a character of other bytes (k and the Kelvin sign, "ss" and sharp s).
Requirement RequiredBytes(std::string_view pattern, bool unicodeCase = false);

}  // namespace kelvara::highlight

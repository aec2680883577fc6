// Bytes that a pattern's matches cannot do without: a line holding none of
// them needs no search at all.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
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
  int size() const;
  static ByteSet Of(std::string_view text);
};

// A set of bytes of which every match of `pattern` (Oniguruma, Ruby syntax),
// together with what its look-arounds read, holds at least one; nullopt when
// no such set is known. Parts of the syntax it does not follow make it give up.
std::optional<ByteSet> RequiredBytes(std::string_view pattern);

}  // namespace kelvara::highlight

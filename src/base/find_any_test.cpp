#include "base/find_any.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace kelvara {
namespace {

// Against a byte-by-byte search, from every start, on seeded texts of every
// length around the sixteen-byte steps: hits at each place of a step, none at
// all, bytes that differ from the wanted ones in one bit, NUL and high bytes.
TEST(FindAnyTest, AgreesWithAByteByByteSearch) {
  std::mt19937 rng(20);
  const std::string alphabet = std::string("abc&'-./<>\"\xff\x80", 14) + '\0' + "$%,=?";
  const std::string wanted = std::string("&<>\"'-.", 7) + '\0';
  for (size_t len = 0; len < 70; ++len) {
    for (int round = 0; round < 20; ++round) {
      std::string text(len, 'x');
      // mostly plain, so that many steps hold no hit
      for (char& c : text) {
        if (rng() % 5 == 0) c = alphabet[rng() % alphabet.size()];
      }
      for (size_t from = 0; from <= len; ++from) {
        size_t want = text.find_first_of(wanted, from);
        if (want == std::string::npos) want = len;
        ASSERT_EQ((FindAny<'&', '<', '>', '"', '\'', '-', '.', '\0'>(text, from)), want)
            << "text " << testing::PrintToString(text) << " from " << from;
      }
    }
  }
}

}  // namespace
}  // namespace kelvara

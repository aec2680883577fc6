// What a piece of code prints on standard output, for tests of the lines a
// build or a parse writes.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace kelvara::testing {

// Runs `fn` and returns what it printed on standard output.
template <class Fn>
std::string Printed(Fn fn) {
  ::testing::internal::CaptureStdout();
  fn();
  std::fflush(stdout);
  return ::testing::internal::GetCapturedStdout();
}

}  // namespace kelvara::testing

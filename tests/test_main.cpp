#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "run/workers.h"

int main(int argc, char** argv) {
  // The worker job of the WorkerMap tests: this binary started as a worker.
  if (kelvara::RunWorkerIfAsked(argc, argv, "test-upper", [](std::string_view in) {
        std::string out(in);
        std::transform(out.begin(), out.end(), out.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        return out;
      })) {
    return 0;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

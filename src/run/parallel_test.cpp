#include "run/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace kelvara {
namespace {

class ParallelTest : public ::testing::TestWithParam<unsigned> {
 protected:
  void SetUp() override { SetJobs(GetParam()); }
  void TearDown() override { SetJobs(0); }
};

TEST_P(ParallelTest, EveryItemRunsOnceAlsoNestedAndRepeated) {
  for (size_t n : {0u, 1u, 15u, 17u, 1000u}) {
    for (int round = 0; round < 3; ++round) {
      std::vector<std::atomic<int>> seen(n);
      ParallelFor(n, [&](size_t i) {
        // A loop inside a loop must not wait for pool threads that are all
        // busy with the outer one.
        std::atomic<int> inner{0};
        ParallelFor(3, [&](size_t) { ++inner; });
        seen[i] += inner.load();
      });
      for (size_t i = 0; i < n; ++i) ASSERT_EQ(seen[i].load(), 3) << n << " " << i;
    }
  }
}

TEST_P(ParallelTest, StreamedItemsAllRunBeforeWaitReturns) {
  for (size_t n : {0u, 1u, 63u, 64u, 65u, 5000u}) {
    std::vector<int> items(n, 0);
    {
      StreamFor<int> stream([](int& x) { x += 1; });
      for (auto& item : items) stream.Push(item);
      stream.Wait();
      for (size_t i = 0; i < n; ++i) ASSERT_EQ(items[i], 1) << n << " " << i;
    }  // a second Wait, from the destructor, does nothing
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(items[i], 1);
  }
}

TEST_P(ParallelTest, CallerHelpsAClosedStreamThenWaits) {
  for (size_t n : {0u, 1u, 64u, 5000u}) {
    std::vector<std::atomic<int>> items(n);
    StreamFor<std::atomic<int>> stream([](std::atomic<int>& x) { ++x; });
    for (auto& item : items) stream.Push(item);
    stream.Close();
    stream.Close();  // once is enough
    while (stream.HelpOnce()) {
    }
    stream.Wait();
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(items[i].load(), 1) << n << " " << i;
    EXPECT_FALSE(stream.HelpOnce());  // nothing left after the wait
  }
}

TEST_P(ParallelTest, StreamsInsideALoopFinish) {
  std::vector<std::vector<int>> items(20, std::vector<int>(100, 0));
  ParallelFor(items.size(), [&](size_t i) {
    StreamFor<int> stream([](int& x) { x = 7; });
    for (auto& item : items[i]) stream.Push(item);
  });
  for (const auto& list : items) {
    for (int x : list) ASSERT_EQ(x, 7);
  }
}

INSTANTIATE_TEST_SUITE_P(Jobs, ParallelTest, ::testing::Values(1u, 2u, 8u));

}  // namespace
}  // namespace kelvara

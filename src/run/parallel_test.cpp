#include "run/parallel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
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

// Pool threads busy with a loop of many items help a loop opened after it
// (on one page among many, the chunks of its long listing) between their
// items, instead of only once the older loop's items are all taken.
TEST(ParallelLoopTest, NewerLoopIsHelpedWhileAnOlderOneHasItemsLeft) {
  SetJobs(4);  // the pool's threads all join the older loop
  constexpr size_t kOlder = 200, kNewer = 20;
  std::atomic<size_t> olderStarted{0};
  std::vector<std::atomic<int>> olderSeen(kOlder), newerSeen(kNewer);
  std::thread older([&] {
    ParallelFor(
        kOlder,
        [&](size_t i) {
          ++olderStarted;
          ++olderSeen[i];
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        },
        1);
  });
  while (olderStarted.load() == 0) std::this_thread::yield();
  const std::thread::id self = std::this_thread::get_id();
  std::atomic<bool> helped{false};
  ParallelFor(
      kNewer,
      [&](size_t i) {
        if (std::this_thread::get_id() != self && olderStarted.load() < kOlder) helped = true;
        ++newerSeen[i];
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      },
      1);
  older.join();
  SetJobs(0);
  EXPECT_TRUE(helped.load()) << "the newer loop ran alone while the older one had items left";
  for (const auto& n : olderSeen) ASSERT_EQ(n.load(), 1);
  for (const auto& n : newerSeen) ASSERT_EQ(n.load(), 1);
}

// A stream beside the caller runs every item once, on its own threads, and
// holds the caller back while `limit` items are pushed and not yet done.
TEST(SideStreamTest, EveryItemRunsOnceAndNoMoreThanTheLimitWait) {
  struct Case {
    unsigned threads;
    size_t limit;
    size_t n;
  };
  for (const Case& c : {Case{1, 1, 50}, Case{4, 8, 3000}, Case{3, 100, 20}, Case{2, 16, 0}}) {
    std::vector<int> items(c.n, 0);
    std::atomic<size_t> done{0};
    size_t mostWaiting = 0;
    {
      SideStream<int> stream(c.threads, c.limit, [&](int& x) {
        x += 1;
        done.fetch_add(1);
      });
      for (size_t i = 0; i < c.n; ++i) {
        stream.Push(items[i]);
        mostWaiting = std::max(mostWaiting, i + 1 - done.load());
      }
      stream.Wait();
      EXPECT_EQ(done.load(), c.n);
    }
    EXPECT_LE(mostWaiting, c.limit) << c.threads << " " << c.limit;
    for (size_t i = 0; i < c.n; ++i) ASSERT_EQ(items[i], 1) << i;
  }
}

// Several threads pushing at once, all held at the limit, all go on.
TEST(SideStreamTest, PushersHeldTogetherAllGoOn) {
  for (size_t limit : {1u, 4u, 9u}) {
    std::atomic<size_t> done{0};
    std::vector<int> items(4 * 2000, 0);
    SideStream<int> stream(2, limit, [&](int& x) {
      x += 1;
      done.fetch_add(1);
    });
    std::vector<std::thread> pushers;
    for (size_t k = 0; k < 4; ++k) {
      pushers.emplace_back([&, k] {
        for (size_t i = k; i < items.size(); i += 4) stream.Push(items[i]);
      });
    }
    for (auto& t : pushers) t.join();
    stream.Wait();
    EXPECT_EQ(done.load(), items.size()) << limit;
  }
}

}  // namespace
}  // namespace kelvara

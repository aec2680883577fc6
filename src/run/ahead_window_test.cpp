#include "run/ahead_window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace kelvara {
namespace {

// Walked in order, as the build walks its pages, while another thread asks
// for items far ahead: every item runs exactly once, the window's own
// threads never run an item `lead` or more past the one reached, and an item
// needed ahead of the window runs on the thread that needs it (no wait).
TEST(AheadWindowTest, ItemsRunOnceAndNoFurtherAheadThanTheLead) {
  for (unsigned threads : {0u, 1u, 3u}) {
    constexpr size_t kItems = 3000, kLead = 16;
    std::vector<std::atomic<int>> runs(kItems);
    std::atomic<size_t> reached{0};
    std::atomic<size_t> tooFar{0};
    std::mutex mu;
    std::set<std::thread::id> askers = {std::this_thread::get_id()};
    {
      AheadWindow window(kItems, threads, kLead, [&](size_t i) {
        bool asker;
        {
          std::lock_guard<std::mutex> lock(mu);
          asker = askers.count(std::this_thread::get_id()) > 0;
        }
        if (!asker && i >= reached.load() + kLead) ++tooFar;
        ++runs[i];
      });
      std::thread other([&] {
        {
          std::lock_guard<std::mutex> lock(mu);
          askers.insert(std::this_thread::get_id());
        }
        for (size_t i = kItems - 1; i > kItems / 2; i -= 7) window.Need(i);
      });
      for (size_t i = 0; i < kItems; ++i) {
        reached.store(i + 1);
        window.Reach(i);
        window.Need(i);
      }
      other.join();
    }
    EXPECT_EQ(tooFar.load(), 0u) << threads;
    for (size_t i = 0; i < kItems; ++i) ASSERT_EQ(runs[i].load(), 1) << threads << " " << i;
  }
}

}  // namespace
}  // namespace kelvara

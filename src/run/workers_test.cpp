#include "run/workers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvara {
namespace {

// Workers started afresh (this test binary, see tests/test_main.cpp) send
// items no further than a window past the last one taken: whatever order
// the caller takes them in, every item it asks for must arrive, and a map
// dropped part-way must not hang.
TEST(WorkerMapTest, StartedWorkersHandBackWhatIsAskedInAnyOrder) {
  SetWorkerProgram("/proc/self/exe");
  struct Case {
    const char* name;
    size_t n;
    unsigned processes;
    std::vector<size_t> takes;  // empty: all, in order
  };
  std::vector<size_t> sparse, backwards;
  for (size_t i = 0; i < 5000; i += 499) sparse.push_back(i);
  for (size_t i = 3000; i-- > 2000;) backwards.push_back(i);
  const Case cases[] = {
      {"all in order", 3000, 3, {}},
      {"one process", 500, 1, {}},
      {"jumps past the window", 5000, 2, sparse},
      {"last first, then the first", 4000, 3, {3999, 0, 1}},
      {"backwards from far ahead", 3000, 4, backwards},
      {"dropped after a few", 4000, 3, {0, 1, 2, 200}},
      {"none taken", 4000, 2, {std::vector<size_t>{}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> texts;
    for (size_t i = 0; i < c.n; ++i) texts.push_back("item " + std::to_string(i) + " of text");
    std::vector<size_t> takes = c.takes;
    if (takes.empty() && std::string(c.name) != "none taken") {
      for (size_t i = 0; i < c.n; ++i) takes.push_back(i);
    }
    WorkerMap map(c.n, c.processes, "test-upper", [&](size_t i) {
      return std::vector<std::string_view>{"it", texts[i]};
    });
    for (size_t i : takes) {
      std::optional<std::string> got = map.Take(i);
      ASSERT_TRUE(got.has_value()) << i;
      EXPECT_EQ(*got, "IT" + std::string("ITEM ") + std::to_string(i) + " OF TEXT");
    }
  }
  SetWorkerProgram("");
}

}  // namespace
}  // namespace kelvara

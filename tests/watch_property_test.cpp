// Watch mode equals clean builds: `kelvara -w` runs on a small blog while a
// seeded generator edits it (bodies, titles, tags, posts added, deleted,
// renamed and restored with an old time, the template, the configuration,
// stylesheets added and deleted); once the rebuilds after each edit have
// settled, the whole output tree is compared with a clean build of a copy of
// the sources.
//
// KELVARA_PROPERTY_SEEDS=N runs seeds 1..N (KELVARA_PROPERTY_STEPS steps each).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "support/edit_sequence.h"
#include "support/testutil.h"
#include "support/watch_process.h"

namespace kelvara {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::CleanBuild;
using testing::Diff;
using testing::Edits;
using testing::PropertyRunsFromEnv;
using testing::ReadFile;
using testing::RunKelvara;
using testing::TempDir;
using testing::Tree;

// `kelvara -w` in `dir`, its standard output in a file.
class Watching {
 public:
  Watching(const std::string& dir, const std::string& log) : process_(dir, "config", "0", log) {}

  std::string Output() const { return process_.Log(); }
  size_t Count(const std::string& text) const {
    std::string out = Output();
    size_t n = 0;
    for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++n;
    return n;
  }
  bool Alive() { return process_.Alive(); }

  // Waits for more than `before` rebuild lines, then until no more come for
  // a while; false when none came.
  bool Settle(size_t before) {
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (Count("Rebuilt in ") <= before) {
      if (std::chrono::steady_clock::now() > deadline || !Alive()) return false;
      std::this_thread::sleep_for(5ms);
    }
    for (size_t seen = Count("Rebuilt in ");;) {
      std::this_thread::sleep_for(300ms);
      size_t now = Count("Rebuilt in ");
      if (now == seen) return true;
      seen = now;
    }
  }

 private:
  testing::WatchProcess process_;
};

void RunSequence(unsigned seed, int steps) {
  TempDir tmp;
  const std::string work = tmp / "work";
  Edits edits(work, seed, /*byHand=*/false);
  Watching watching(work, tmp / "watch.log");
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (watching.Count("Serving at ") == 0) {
    ASSERT_TRUE(std::chrono::steady_clock::now() < deadline && watching.Alive())
        << watching.Output();
    std::this_thread::sleep_for(10ms);
  }
  std::string done = "start";
  for (int step = 1; step <= steps; ++step) {
    size_t before = watching.Count("Rebuilt in ");
    done += "; " + edits.Step();
    ASSERT_TRUE(watching.Settle(before)) << "no rebuild after: " << done << "\n"
                                         << watching.Output();
    // A clean build of a copy of the same sources.
    const std::string clean = tmp / ("clean" + std::to_string(step));
    auto full = CleanBuild(work, clean);
    auto got = Tree(work + "/out");
    auto want = Tree(clean + "/out");
    ASSERT_TRUE(got == want) << "seed " << seed << " after step " << step << ": " << done << "\n"
                             << Diff(got, want) << "watch mode said:\n"
                             << watching.Output();
    fs::remove_all(clean);
  }
}

TEST(WatchProperty, EqualsCleanBuild) {
  auto runs = PropertyRunsFromEnv(11, 25, 40);
  for (unsigned seed : runs.seeds) {
    RunSequence(seed, runs.steps);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace kelvara

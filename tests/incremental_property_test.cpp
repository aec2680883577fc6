// Incremental builds equal clean builds: a seeded generator of edit sequences
// on a small blog (bodies, titles and tags edited; posts added, deleted,
// renamed and put back from an older copy with its old time; the template and
// the configuration edited; template files added to and removed from a
// template directory; copied files added and deleted; outputs deleted by
// hand), an incremental build after every step (every other one on one
// thread and one CPU), and its whole output tree (names, bytes, links) compared with a
// clean build of a copy of the sources.
//
// One seed runs in the suite; KELVARA_PROPERTY_SEEDS=N runs N seeds from
// KELVARA_PROPERTY_FIRST (1 unless set), KELVARA_PROPERTY_STEPS steps each.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "support/edit_sequence.h"
#include "support/testutil.h"

namespace kelvara {
namespace {

namespace fs = std::filesystem;
using testing::CleanBuild;
using testing::Diff;
using testing::Edits;
using testing::PropertyRunsFromEnv;
using testing::ReadFile;
using testing::RunKelvara;
using testing::SetMtime;
using testing::TempDir;
using testing::Tree;
using testing::WriteFile;

// RunKelvara with the program allowed on one CPU only (it inherits this
// thread's affinity).
testing::RunResult RunOnOneCpu(const std::vector<std::string>& args, const std::string& cwd) {
  cpu_set_t all, one;
  CPU_ZERO(&all);
  CPU_ZERO(&one);
  if (sched_getaffinity(0, sizeof all, &all) != 0) return RunKelvara(args, cwd);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  sched_setaffinity(0, sizeof one, &one);
  auto result = RunKelvara(args, cwd);
  sched_setaffinity(0, sizeof all, &all);
  return result;
}

// Runs `steps` edits from `seed`; the first difference fails the test.
void RunSequence(unsigned seed, int steps) {
  TempDir tmp;
  const std::string work = tmp / "work";
  Edits edits(work, seed);
  std::string done = "start";
  for (int step = 0; step <= steps; ++step) {
    if (step > 0) done += "; " + edits.Step();
    // Every other build on one thread and one CPU, where it makes its
    // directories and writes its pages itself, in turn.
    auto inc =
        step % 2 == 1 ? RunOnOneCpu({"-j", "1", "config"}, work) : RunKelvara({"config"}, work);
    // A clean build of a copy of the same sources.
    const std::string clean = tmp / ("clean" + std::to_string(step));
    auto full = CleanBuild(work, clean);
    ASSERT_EQ(inc.status, full.status) << "seed " << seed << " step " << step << "\n"
                                       << inc.out << "\n---\n"
                                       << full.out;
    auto got = Tree(work + "/out");
    auto want = Tree(clean + "/out");
    ASSERT_TRUE(got == want) << "seed " << seed << " after step " << step << ": " << done << "\n"
                             << Diff(got, want) << "incremental build said:\n"
                             << inc.out;
    fs::remove_all(clean);
  }
}

TEST(IncrementalProperty, EqualsCleanBuild) {
  auto runs = PropertyRunsFromEnv(7, 30, 60);
  for (unsigned seed : runs.seeds) {
    RunSequence(seed, runs.steps);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace kelvara

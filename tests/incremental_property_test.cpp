// Incremental builds equal clean builds: a seeded generator of edit sequences
// on a small blog (bodies, titles and tags edited; posts added, deleted,
// renamed and put back from an older copy with its old time; the template and
// the configuration edited; copied files added and deleted; outputs deleted
// by hand), an incremental build after every step, and its whole output tree
// (names, bytes, links) compared with a clean build of a copy of the sources.
//
// One seed runs in the suite; KELVARA_PROPERTY_SEEDS=N runs seeds 1..N (and
// KELVARA_PROPERTY_STEPS the number of steps of each).
#include <gtest/gtest.h>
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
using testing::Diff;
using testing::Edits;
using testing::ReadFile;
using testing::RunKelvara;
using testing::SetMtime;
using testing::TempDir;
using testing::Tree;
using testing::WriteFile;

// Runs `steps` edits from `seed`; the first difference fails the test.
void RunSequence(unsigned seed, int steps) {
  TempDir tmp;
  const std::string work = tmp / "work";
  Edits edits(work, seed);
  std::string done = "start";
  for (int step = 0; step <= steps; ++step) {
    if (step > 0) done += "; " + edits.Step();
    auto inc = RunKelvara({"config"}, work);
    // A clean build of a copy of the same sources.
    const std::string clean = tmp / ("clean" + std::to_string(step));
    fs::create_directories(clean);
    for (const char* f : {"config", "site.tmpl"}) fs::copy(work + "/" + f, clean + "/" + f);
    fs::copy(work + "/src", clean + "/src",
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    auto full = RunKelvara({"config"}, clean);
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

int EnvInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

TEST(IncrementalProperty, EqualsCleanBuild) {
  int seeds = EnvInt("KELVARA_PROPERTY_SEEDS", 0);
  int steps = EnvInt("KELVARA_PROPERTY_STEPS", seeds ? 60 : 30);
  if (seeds == 0) {
    RunSequence(7, steps);
    return;
  }
  for (int seed = 1; seed <= seeds; ++seed) {
    RunSequence(static_cast<unsigned>(seed), steps);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace kelvara

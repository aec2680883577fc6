#include "site/dir_maker.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/testutil.h"

namespace kelvara {
namespace {

using testing::TempDir;

// Writers ask for their directory while the maker goes on (on its own
// thread, or on theirs in a one-thread build): it is there when the answer is
// yes; a directory it was not given, or could not make, is left to the
// writer. A directory there already loses what a killed build left in it,
// and only that. Join makes those nobody asked for. A new directory to hold
// as many as blog/ here has the names looked up first (with CPUs to spare):
// they are made all the same.
TEST(DirMakerTest, WritersFindTheirDirectoriesMade) {
  namespace fs = std::filesystem;
  for (bool beside : {true, false}) {
    SCOPED_TRACE(beside ? "on its own thread" : "on the writers' thread");
    TempDir dir, outside;
    testing::WriteFile(dir / "out/file", "x");
    testing::WriteFile(dir / "out/old/.index.html.kelvara-999999999-1", "left by a killed build");
    testing::WriteFile(dir / "out/old/.keep", "the user's");
    fs::create_symlink(outside.path(), dir / "out/away");
    OutTree out;
    ASSERT_FALSE(out.Open(dir / "out"));
    std::vector<std::string> dirs;
    for (int i = 0; i < 600; ++i) dirs.push_back("blog/p" + std::to_string(i));
    for (const char* d : {"old", "away/x", "file/x", "blog/p7", "tags/a", "late/x", "blog/q"}) {
      dirs.push_back(d);
    }
    DirMaker maker;
    maker.Start(out, dirs, beside);
    struct Case {
      const char* dir;
      bool made;
    };
    const Case cases[] = {{"blog/p0", true}, {"tags/a", true}, {"blog/p599", true},
                          {"blog/p7", true}, {"old", true},    {"away/x", false},
                          {"file/x", false}, {"blog", false},  {"elsewhere", false}};
    for (const Case& c : cases) {
      EXPECT_EQ(maker.WaitFor(c.dir), c.made) << c.dir;
      if (c.made) {
        EXPECT_TRUE(fs::is_directory(dir / "out/" + c.dir)) << c.dir;
      }
    }
    maker.Join();
    EXPECT_TRUE(fs::is_directory(dir / "out/late/x"));
    EXPECT_TRUE(fs::is_directory(dir / "out/blog/q"));
    EXPECT_FALSE(fs::exists(dir / "out/old/.index.html.kelvara-999999999-1"));
    EXPECT_TRUE(fs::exists(dir / "out/old/.keep"));
    EXPECT_TRUE(fs::is_empty(outside.path()));
    // Started again, for the next build, with other directories.
    maker.Start(out, {"next/one"}, beside);
    EXPECT_TRUE(maker.WaitFor("next/one"));
    EXPECT_FALSE(maker.WaitFor("blog/p0"));
  }
}

}  // namespace
}  // namespace kelvara

#include "base/fs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/testutil.h"

namespace kelvara {
namespace {

using testing::TempDir;

bool IsDir(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TEST(MakeDirsTest, MakesWhatIsMissingAndNamesWhatIsInTheWay) {
  TempDir dir;
  testing::WriteFile(dir / "file", "x");
  ASSERT_FALSE(MakeDirs(dir / "made"));
  struct Case {
    std::string path;
    std::string error;  // empty: made, or there already
  } cases[] = {
      {dir / "a/b/c", ""},
      {dir / "a/b/c", ""},  // there already
      {dir / "made/", ""},  // a trailing slash
      {dir / "d//e", ""},
      {dir / "file", "mkdir " + (dir / "file") + ": not a directory"},
      // The first element that is not a directory is named.
      {dir / "file/x/y", "mkdir " + (dir / "file") + ": not a directory"},
  };
  for (const auto& c : cases) {
    Error err = MakeDirs(c.path);
    EXPECT_EQ(err ? err.message() : "", c.error) << c.path;
    if (c.error.empty()) {
      EXPECT_TRUE(IsDir(c.path)) << c.path;
    }
  }
  EXPECT_EQ(testing::ReadFile(dir / "file"), "x");
}

// Every write, copy, removal and directory beneath the root goes name by
// name: a link inside the tree, wherever it stands, leads nowhere. Both
// ways of looking up: the kernel's confined one and name by name.
class OutTreeTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { SetNameByNameLookup(GetParam()); }
  void TearDown() override { SetNameByNameLookup(false); }
};

TEST_P(OutTreeTest, NothingIsReachedThroughALink) {
  TempDir dir, outside;
  namespace fs = std::filesystem;
  testing::WriteFile(outside / "keep.txt", "outside");
  testing::WriteFile(dir / "src.txt", "copied");
  OutTree out;
  ASSERT_FALSE(out.Open(dir / "out"));
  testing::WriteFile(dir / "out/file", "x");
  fs::create_symlink(outside.path(), dir / "out/away");
  fs::create_symlink(outside / "keep.txt", dir / "out/leaf.html");
  fs::create_symlink(outside / "keep.txt", dir / "out/gone.html");
  const std::string linkError =
      (dir / "out/away") + " is a link where a directory is needed; it is not followed";
  EXPECT_EQ(out.MakeDirs("away/x").message(), linkError);
  EXPECT_EQ(out.Write("away/x.html", "y").message(), linkError);
  EXPECT_EQ(out.Copy(dir / "src.txt", "away/y.txt").error().message(), linkError);
  EXPECT_EQ(out.Remove("away/keep.txt").message(), linkError);
  EXPECT_EQ(out.MakeDirs("file/x").message(), "open " + (dir / "out/file") + ": not a directory");
  // A link at the name itself is replaced by the file, or removed.
  EXPECT_FALSE(out.Update("leaf.html", "page"));
  EXPECT_FALSE(fs::is_symlink(dir / "out/leaf.html"));
  EXPECT_EQ(testing::ReadFile(dir / "out/leaf.html"), "page");
  EXPECT_FALSE(out.Remove("gone.html"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "out/gone.html")));
  EXPECT_EQ(testing::ReadFile(outside / "keep.txt"), "outside");
  EXPECT_EQ(std::distance(fs::directory_iterator(outside.path()), fs::directory_iterator()), 1);
  // Paths that are not plain names are refused outright.
  EXPECT_TRUE(out.Write("../x", "y"));
  EXPECT_TRUE(out.MakeDirs("a/../../x"));
  // The ordinary case.
  ASSERT_FALSE(out.MakeDirs("blog/first"));
  ASSERT_FALSE(out.Write("blog/first/index.html", "post"));
  auto copied = out.Copy(dir / "src.txt", "blog/src.txt");
  ASSERT_TRUE(copied.ok());
  EXPECT_EQ(*copied, 6u);
  EXPECT_EQ(testing::ReadFile(dir / "out/blog/first/index.html"), "post");
}

INSTANTIATE_TEST_SUITE_P(Fs, OutTreeTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "NameByName" : "Kernel"; });

TEST(TempNameTest, OursAndTheirWriter) {
  int pid = 0;
  EXPECT_TRUE(IsTempName(".index.html.kelvara-29639-99", &pid));
  EXPECT_EQ(pid, 29639);
  for (const char* name : {"index.html", ".index.html", ".x.kelvara-12", ".x.kelvara--3",
                           ".x.kelvara-12-", ".x.kelvara-1a-2", "x.kelvara-1-2"}) {
    EXPECT_FALSE(IsTempName(name)) << name;
  }
}

}  // namespace
}  // namespace kelvara

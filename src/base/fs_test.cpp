#include "base/fs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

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

}  // namespace
}  // namespace kelvara

#include "base/kept_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/testutil.h"

namespace kelvara {
namespace {

using testing::TempDir;

constexpr std::string_view kMagic = "kelvara test records 1\n";

std::string Saved(const std::string& path, std::string_view records) {
  std::string data = NewKept(kMagic);
  data += records;
  EXPECT_FALSE(SaveKept(path, kMagic, data));
  return testing::ReadFile(path);
}

TEST(KeptFileTest, RoundTripsAndRefusesEveryFlippedBit) {
  TempDir dir;
  std::string path = dir / "kept";
  std::string whole = Saved(path, "some records\x01\x02");
  std::string data;
  ASSERT_TRUE(LoadKept(path, kMagic, data));
  EXPECT_EQ(data.substr(KeptStart(kMagic)), "some records\x01\x02");
  for (size_t byte = 0; byte < whole.size(); ++byte) {
    for (int bit = 0; bit < 8; ++bit) {
      std::string bad = whole;
      bad[byte] = char(bad[byte] ^ (1 << bit));
      testing::WriteFile(path, bad);
      EXPECT_FALSE(LoadKept(path, kMagic, data)) << byte << ":" << bit;
      EXPECT_TRUE(data.empty());
    }
  }
}

// Only a regular file of bounded size is read: a pipe would hang the build,
// a link could point anywhere, a huge file would fill the memory.
TEST(KeptFileTest, OnlyBoundedRegularFilesAreOpened) {
  TempDir dir;
  std::string good = dir / "good";
  Saved(good, "records");
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0644), 0);
  std::filesystem::create_symlink(good, dir / "link");
  std::filesystem::create_directory(dir / "dir");
  testing::WriteFile(dir / "huge", "");
  ASSERT_EQ(truncate((dir / "huge").c_str(), off_t(kMaxKeptSize + 1)), 0);
  testing::WriteFile(dir / "short", "kelvara");
  std::string data;
  for (const char* name : {"pipe", "link", "dir", "huge", "short", "missing"}) {
    EXPECT_FALSE(LoadKept(dir / name, kMagic, data)) << name;
  }
  // Another kind of kept file is foreign here.
  EXPECT_FALSE(LoadKept(good, "kelvara other records 1\n", data));
  EXPECT_TRUE(LoadKept(good, kMagic, data));
}

}  // namespace
}  // namespace kelvara

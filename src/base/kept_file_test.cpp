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
  KeptBytes bytes;
  ASSERT_TRUE(LoadKept(path, kMagic, bytes));
  EXPECT_EQ(bytes.view(), whole);
  for (size_t byte = 0; byte < whole.size(); ++byte) {
    for (int bit = 0; bit < 8; ++bit) {
      std::string bad = whole;
      bad[byte] = char(bad[byte] ^ (1 << bit));
      testing::WriteFile(path, bad);
      EXPECT_FALSE(LoadKept(path, kMagic, data)) << byte << ":" << bit;
      EXPECT_TRUE(data.empty());
      EXPECT_FALSE(LoadKept(path, kMagic, bytes)) << byte << ":" << bit;
      EXPECT_TRUE(bytes.empty());
    }
  }
}

// Loaded bytes that map the file stay those of the file loaded when a new
// one is renamed into its place (as kept files are saved), and move along
// with their holder.
TEST(KeptFileTest, LoadedBytesOutliveTheFileReplaced) {
  TempDir dir;
  std::string path = dir / "kept";
  std::string first = Saved(path, std::string(20000, 'a'));
  KeptBytes bytes;
  ASSERT_TRUE(LoadKept(path, kMagic, bytes));
  std::string next = NewKept(kMagic) + std::string(30000, 'b');
  ASSERT_FALSE(SaveKept(path, kMagic, next));
  EXPECT_EQ(bytes.view(), first);
  KeptBytes moved = std::move(bytes);
  EXPECT_TRUE(bytes.empty());
  EXPECT_EQ(moved.view(), first);
  ASSERT_TRUE(LoadKept(path, kMagic, moved));
  EXPECT_EQ(moved.view(), testing::ReadFile(path));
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
  KeptBytes bytes;
  for (const char* name : {"pipe", "link", "dir", "huge", "short", "missing"}) {
    EXPECT_FALSE(LoadKept(dir / name, kMagic, data)) << name;
    EXPECT_FALSE(LoadKept(dir / name, kMagic, bytes)) << name;
  }
  // Another kind of kept file is foreign here.
  EXPECT_FALSE(LoadKept(good, "kelvara other records 1\n", data));
  EXPECT_FALSE(LoadKept(good, "kelvara other records 1\n", bytes));
  EXPECT_TRUE(LoadKept(good, kMagic, data));
  EXPECT_TRUE(LoadKept(good, kMagic, bytes));
}

}  // namespace
}  // namespace kelvara

#include "site/kept_headers.h"

#include <gtest/gtest.h>

#include "support/testutil.h"

namespace kelvara {
namespace {

using testing::TempDir;

constexpr int64_t kLongAgo = 1'000'000'000'000'000'000;  // 2001
constexpr int64_t kNow = 1'800'000'000'000'000'000;      // 2027

FileStamp Stamp(uint64_t ino, int64_t time = kLongAgo) { return {1, ino, 100, time, time}; }

TEST(HeadCacheTest, KeepsHeadsOfUnchangedFilesAcrossBuilds) {
  TempDir dir;
  std::string path = dir / ".kelvara-headers";
  {
    HeadCache first;
    first.Load(path);  // none yet
    EXPECT_EQ(first.Find("a.md", 1, Stamp(1)), nullptr);
    first.Add("a.md", 1, Stamp(1), "title: A\n----\n", kNow);
    first.Add("b.md", 1, Stamp(2), "title: B\n----\n", kNow);
    // Changed a moment ago: a write within the same clock tick could go unseen.
    first.Add("c.md", 1, Stamp(3, kNow - 1'000'000), "title: C\n----\n", kNow);
    first.Save(path);
  }
  HeadCache second;
  second.Load(path);
  const HeadCache::Entry* a = second.Find("a.md", 1, Stamp(1));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->head, "title: A\n----\n");
  EXPECT_EQ(second.Find("c.md", 1, Stamp(3, kNow - 1'000'000)), nullptr);
  // Another rule, another file in its place, another size or time: not kept.
  EXPECT_EQ(second.Find("a.md", 2, Stamp(1)), nullptr);
  EXPECT_EQ(second.Find("a.md", 1, Stamp(9)), nullptr);
  FileStamp touched = Stamp(1);
  touched.ctimeNs += 1;
  EXPECT_EQ(second.Find("a.md", 1, touched), nullptr);

  // The same entries again: the file is left as it is.
  testing::SetMtime(path, 1000);
  second.Keep(*a);
  second.Keep(*second.Find("b.md", 1, Stamp(2)));
  second.Save(path);
  EXPECT_EQ(testing::MtimeNs(path), 1000LL * 1000000000);

  // One entry fewer and one new: written anew, in the order given.
  HeadCache third;
  third.Load(path);
  third.Add("d.md", 1, Stamp(4), "title: D\n----\n", kNow);
  third.Keep(*third.Find("a.md", 1, Stamp(1)));
  third.Save(path);
  HeadCache fourth;
  fourth.Load(path);
  EXPECT_NE(fourth.Find("d.md", 1, Stamp(4)), nullptr);
  EXPECT_NE(fourth.Find("a.md", 1, Stamp(1)), nullptr);
  EXPECT_EQ(fourth.Find("b.md", 1, Stamp(2)), nullptr);

  // Nothing left to keep: the file goes.
  fourth.Save(path);
  EXPECT_FALSE(testing::Exists(path));
}

TEST(HeadCacheTest, DamagedOrForeignFilesAreNotTrusted) {
  TempDir dir;
  std::string path = dir / ".kelvara-headers";
  HeadCache cache;
  cache.Add("a.md", 1, Stamp(1), "title: A\n----\n", kNow);
  cache.Add("b.md", 1, Stamp(2), "title: B\n----\n", kNow);
  cache.Save(path);
  std::string whole = testing::ReadFile(path);
  for (const std::string& text : {whole.substr(0, whole.size() - 3), "something else\n" + whole,
                                  whole + "x", std::string()}) {
    testing::WriteFile(path, text);
    HeadCache loaded;
    loaded.Load(path);
    EXPECT_EQ(loaded.Find("a.md", 1, Stamp(1)), nullptr) << text.size();
  }
}

// The build writes every key once. A file with a key repeated (80,000 times
// here) is a forgery: dropped whole, found out at the first repeat.
TEST(HeadCacheTest, RepeatedKeysDropTheWholeFile) {
  TempDir dir;
  std::string path = dir / ".kelvara-headers";
  HeadCache forged;
  forged.Add("b.md", 1, Stamp(2), "title: B\n----\n", kNow);
  for (int i = 0; i < 80000; ++i) forged.Add("a.md", 1, Stamp(1), "title: A\n----\n", kNow);
  forged.Save(path);
  HeadCache loaded;
  loaded.Load(path);
  EXPECT_EQ(loaded.Find("a.md", 1, Stamp(1)), nullptr);
  EXPECT_EQ(loaded.Find("b.md", 1, Stamp(2)), nullptr);
}

}  // namespace
}  // namespace kelvara

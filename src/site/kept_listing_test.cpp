#include "site/kept_listing.h"

#include <gtest/gtest.h>

#include "support/testutil.h"

namespace kelvara {
namespace {

using testing::TempDir;

constexpr int64_t kLongAgo = 1'000'000'000'000'000'000;  // 2001
constexpr int64_t kNow = 1'800'000'000'000'000'000;      // 2027

FileStamp Stamp(uint64_t ino, int64_t time = kLongAgo) { return {1, ino, 4096, time, time}; }

using Entries = ListingCache::Entries;

std::string Names(const Entries& entries) {
  std::string out;
  for (const auto& e : entries) out.append(e.name).append(e.dir ? "/ " : " ");
  return out;
}

TEST(ListingCacheTest, KeepsListingsOfUnchangedDirectories) {
  TempDir dir;
  std::string path = dir / ".kelvara-listing";
  const Entries src = {{"a.md", false}, {"posts", true}, {"z.css", false}};
  const Entries posts = {{"one.md", false}};
  {
    ListingCache first;
    first.Load(path);  // none yet
    Entries got;
    EXPECT_FALSE(first.Take("site/src", Stamp(1), got));
    first.Add("site/src", Stamp(1), src, kNow);
    first.Add("site/src/posts", Stamp(2), posts, kNow);
    // Changed a moment ago: an entry made within the same clock tick could go unseen.
    first.Add("site/src/new", Stamp(3, kNow - 1'000'000), posts, kNow);
    first.Save(path);
  }

  ListingCache second;
  second.Load(path);
  Entries got;
  ASSERT_TRUE(second.Take("site/src", Stamp(1), got));
  EXPECT_EQ(Names(got), "a.md posts/ z.css ");
  EXPECT_FALSE(second.Take("site/src/new", Stamp(3, kNow - 1'000'000), got));
  // Another directory in its place, another size or time: read again.
  FileStamp grown = Stamp(2), touched = Stamp(2), moved = Stamp(2);
  grown.size += 4096;
  touched.mtimeNs += 1;
  moved.ino = 7;
  for (const FileStamp& stamp : {grown, touched, moved}) {
    EXPECT_FALSE(second.Take("site/src/posts", stamp, got));
  }
  EXPECT_FALSE(second.Take("site/other", Stamp(1), got));

  // The same listings again: the file is left as it is.
  ASSERT_TRUE(second.Take("site/src/posts", Stamp(2), got));
  EXPECT_EQ(Names(got), "one.md ");
  testing::SetMtime(path, 1000);
  second.Save(path);
  EXPECT_EQ(testing::MtimeNs(path), 1000LL * 1000000000);

  // A directory gone from the walk is gone from the listings.
  ListingCache third;
  third.Load(path);
  ASSERT_TRUE(third.Take("site/src/posts", Stamp(2), got));
  third.Save(path);
  ListingCache fourth;
  fourth.Load(path);
  EXPECT_FALSE(fourth.Take("site/src", Stamp(1), got));
  EXPECT_TRUE(fourth.Take("site/src/posts", Stamp(2), got));

  // Nothing walked: the file goes.
  ListingCache fifth;
  fifth.Load(path);
  fifth.Save(path);
  EXPECT_FALSE(testing::Exists(path));
}

TEST(ListingCacheTest, DamagedOrForeignFilesAreNotTrusted) {
  TempDir dir;
  std::string path = dir / ".kelvara-listing";
  ListingCache cache;
  cache.Add("src", Stamp(1), {{"a.md", false}, {"b", true}}, kNow);
  cache.Add("src/b", Stamp(2), {{"c.md", false}}, kNow);
  cache.Save(path);
  std::string whole = testing::ReadFile(path);
  std::string badKind = whole;
  badKind[whole.find("a.md") - 5] = 7;  // the kind byte before the name's length
  // Names the walk never gives: a path, a parent, a hidden file.
  auto renamed = [&](std::string_view to) {
    std::string text = whole;
    text.replace(whole.find("a.md"), 4, to);
    return text;
  };
  for (const std::string& text :
       {whole.substr(0, whole.size() - 3), "something else\n" + whole, whole + "x", badKind,
        renamed("../x"), renamed(".a.m"), renamed(std::string("a\0md", 4)), std::string()}) {
    testing::WriteFile(path, text);
    ListingCache loaded;
    loaded.Load(path);
    Entries got;
    EXPECT_FALSE(loaded.Take("src", Stamp(1), got)) << text.size();
  }
}

// The walk lists each directory once: a file listing one twice is a forgery
// (say, a link's entries passed off as a directory's), dropped whole.
TEST(ListingCacheTest, RepeatedDirectoryDropsTheWholeFile) {
  TempDir dir;
  std::string path = dir / ".kelvara-listing";
  ListingCache forged;
  forged.Add("src", Stamp(1), {{"a.md", false}}, kNow);
  forged.Add("src/b", Stamp(2), {{"c.md", false}}, kNow);
  forged.Add("src", Stamp(1), {{"outlink", true}}, kNow);
  forged.Save(path);
  ListingCache loaded;
  loaded.Load(path);
  Entries got;
  EXPECT_FALSE(loaded.Take("src", Stamp(1), got));
  EXPECT_FALSE(loaded.Take("src/b", Stamp(2), got));
}

}  // namespace
}  // namespace kelvara

#include "base/fs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

#include "base/page_cache.h"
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

// Directories made in a run, the parent kept open between them, end as
// MakeDirs one by one would: the same errors (a link is not followed, a
// file is in the way, a name is not plain), the same ones found there.
TEST_P(OutTreeTest, MakeEachAsMakeDirsOneByOne) {
  namespace fs = std::filesystem;
  const std::vector<std::string> rels = {"blog/a", "blog/b",    "blog/old",  "away/x",     "blog/c",
                                         "file/x", "deep/er/c", "deep/er/d", "deep/f",     "blog/b",
                                         "blog",   "../x",      "blog/..",   "deep/er/c/e"};
  struct Outcome {
    std::string error;
    bool existed;
  };
  TempDir outside;
  auto tree = [&](const TempDir& dir) {
    testing::WriteFile(dir / "out/file", "x");
    testing::WriteFile(dir / "out/blog/old/index.html", "x");
    fs::create_symlink(outside.path(), dir / "out/away");
  };
  // What the paths look like, whichever root they were made in.
  auto shown = [](std::string text, const TempDir& dir) {
    for (size_t at; (at = text.find(dir.path())) != std::string::npos;) {
      text.replace(at, dir.path().size(), "ROOT");
    }
    return text;
  };
  TempDir oneDir, eachDir;
  tree(oneDir);
  tree(eachDir);
  OutTree one, each;
  ASSERT_FALSE(one.Open(oneDir / "out"));
  ASSERT_FALSE(each.Open(eachDir / "out"));
  std::vector<Outcome> want, got(rels.size());
  for (const std::string& rel : rels) {
    bool existed = false;
    Error err = one.MakeDirs(rel, &existed);
    want.push_back({shown(err.message(), oneDir), existed});
  }
  std::vector<size_t> seen;
  each.MakeEach(rels, [&](size_t i, Error err, bool existed) {
    seen.push_back(i);
    got[i] = {shown(err.message(), eachDir), existed};
  });
  ASSERT_EQ(seen.size(), rels.size());
  for (size_t i = 0; i < rels.size(); ++i) {
    EXPECT_EQ(seen[i], i);
    EXPECT_EQ(got[i].error, want[i].error) << rels[i];
    EXPECT_EQ(got[i].existed, want[i].existed) << rels[i];
  }
  // The same directories, in the same places, and none outside.
  auto listing = [](const TempDir& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir / "out")) {
      names.push_back(fs::relative(e.path(), dir / "out").string());
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  EXPECT_EQ(listing(eachDir), listing(oneDir));
  EXPECT_TRUE(IsDir(eachDir / "out/deep/f"));
  EXPECT_TRUE(fs::is_empty(outside.path()));
}

INSTANTIATE_TEST_SUITE_P(Fs, OutTreeTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "NameByName" : "Kernel"; });

// The names in `dir`, sorted.
std::vector<std::string> Listing(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

const char* WayName(WriteWay way) {
  switch (way) {
    case WriteWay::kLinkHandle:
      return "LinkHandle";
    case WriteWay::kLinkProc:
      return "LinkProc";
    case WriteWay::kNamed:
      return "Named";
  }
  return "?";
}
void PrintTo(WriteWay way, std::ostream* os) { *os << WayName(way); }

namespace {

class WriteWayTest : public ::testing::TestWithParam<WriteWay> {
 protected:
  void SetUp() override { SetWriteWay(GetParam()); }
  void TearDown() override { SetWriteWay(WriteWay::kLinkHandle); }
};

// A new file is written the same whichever way it is named: where the name
// is free, and where something took it (a file, a link, a directory) just
// as Write replaces it or fails; no temporary name is left behind, and the
// file's mode is the one a named file gets.
TEST_P(WriteWayTest, WriteNewEndsAsWrite) {
  namespace fs = std::filesystem;
  TempDir dir, outside;
  testing::WriteFile(outside / "keep.txt", "outside");
  OutTree out;
  ASSERT_FALSE(out.Open(dir / "out"));
  testing::WriteFile(dir / "out/taken.html", "old and longer");
  fs::create_symlink(outside / "keep.txt", dir / "out/link.html");
  ASSERT_FALSE(MakeDirs(dir / "out/dir.html"));
  ASSERT_FALSE(out.Write("named.html", "page"));
  struct Case {
    std::string rel;
    std::string error;  // empty: written
  } cases[] = {
      {"new.html", ""},
      {"taken.html", ""},
      {"link.html", ""},
      {"dir.html", "rename " + (dir / "out/dir.html") + ": is a directory"},
      {"missing/new.html", "open " + (dir / "out/missing") + ": no such file or directory"},
  };
  for (const Case& c : cases) {
    Error err = out.WriteNew(c.rel, "page");
    EXPECT_EQ(err.message(), c.error) << c.rel;
    if (c.error.empty()) {
      EXPECT_FALSE(fs::is_symlink(dir / ("out/" + c.rel))) << c.rel;
      EXPECT_EQ(testing::ReadFile(dir / ("out/" + c.rel)), "page") << c.rel;
      EXPECT_EQ(fs::status(dir / ("out/" + c.rel)).permissions(),
                fs::status(dir / "out/named.html").permissions());
    }
  }
  EXPECT_EQ(testing::ReadFile(outside / "keep.txt"), "outside");
  EXPECT_EQ(Listing(dir / "out"), (std::vector<std::string>{"dir.html", "link.html", "named.html",
                                                            "new.html", "taken.html"}));
  EXPECT_TRUE(fs::is_empty(dir / "out/dir.html"));
  // Nothing the system refused on the way: the way asked for is kept.
  EXPECT_EQ(CurrentWriteWay(), GetParam());
}

// Whoever looks into the directory while a file is written sees it whole
// or not at all, never a part of it.
TEST_P(WriteWayTest, NoPartOfAFileIsEverSeen) {
  TempDir dir;
  OutTree out;
  ASSERT_FALSE(out.Open(dir / "out"));
  const std::string big(8 << 20, 'x');
  std::atomic<bool> writing{true};
  std::atomic<int> looks{0}, seen{0}, partial{0};
  std::thread look([&] {
    while (writing.load()) {
      for (int i = 0; i < 6; ++i) {
        struct stat st {};
        if (stat((dir / ("out/f" + std::to_string(i))).c_str(), &st) != 0) continue;
        ++seen;
        if (static_cast<size_t>(st.st_size) != big.size()) ++partial;
      }
      ++looks;
    }
  });
  for (int i = 0; i < 6; ++i) {
    EXPECT_FALSE(out.WriteNew("f" + std::to_string(i), big));
  }
  writing = false;
  look.join();
  EXPECT_EQ(partial.load(), 0) << seen.load() << " of " << looks.load() << " looks saw a file";
  EXPECT_GT(looks.load(), 6);
}

INSTANTIATE_TEST_SUITE_P(Fs, WriteWayTest,
                         ::testing::Values(WriteWay::kLinkHandle, WriteWay::kLinkProc,
                                           WriteWay::kNamed),
                         [](const auto& info) { return WayName(info.param); });

// Where /proc is missing, linking through it is refused: the file is
// written in the named form instead, and so is every one after it. Run in a
// child with a mount namespace of its own, /proc hidden under an empty
// file system (root only).
TEST(WriteWayTest, WithoutProcTheNamedFormIsTaken) {
  TempDir dir;
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) ||
        mount("none", "/proc", "tmpfs", 0, nullptr) != 0) {
      _exit(77);
    }
    SetWriteWay(WriteWay::kLinkProc);
    OutTree out;
    int failed = 0;
    if (out.Open(dir / "out") || out.WriteNew("a.html", "first") || out.WriteNew("b.html", "2nd"))
      failed |= 1;
    if (CurrentWriteWay() != WriteWay::kNamed) failed |= 2;
    if (testing::ReadFile(dir / "out/a.html") != "first" ||
        testing::ReadFile(dir / "out/b.html") != "2nd") {
      failed |= 4;
    }
    if (Listing(dir / "out") != std::vector<std::string>{"a.html", "b.html"}) failed |= 8;
    _exit(failed);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace of its own (not root?)";
  // 1: a write failed, 2: the way was not stepped down, 4: bytes differ,
  // 8: other names left in the directory.
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(TempNameTest, OursAndTheirWriter) {
  int pid = 0;
  EXPECT_TRUE(IsTempName(".index.html.kelvara-29639-99", &pid));
  EXPECT_EQ(pid, 29639);
  for (const char* name : {"index.html", ".index.html", ".x.kelvara-12", ".x.kelvara--3",
                           ".x.kelvara-12-", ".x.kelvara-1a-2", "x.kelvara-1-2"}) {
    EXPECT_FALSE(IsTempName(name)) << name;
  }
}

size_t OpenDescriptors() {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                           std::filesystem::directory_iterator()));
}

// Read from memory, the start of a file is what ReadFileRange reads (its
// size and errors too); a start that must come from the disk is not read
// at all, and the caller reads it as usual.
TEST(ReadStartIfCachedTest, ReadsAsReadFileRangeOrNothing) {
  TempDir dir;
  constexpr size_t kMax = 4096;
  for (size_t length : {size_t{0}, size_t{10}, kMax, kMax + 904, 3 * kMax}) {
    std::string path = dir / ("f" + std::to_string(length));
    std::string body;
    for (size_t i = 0; i < length; ++i) body.push_back(static_cast<char>('a' + i % 26));
    testing::WriteFile(path, body);
    std::string want = "kept", got = "kept";
    size_t wantSize = 1, gotSize = 2;
    ASSERT_FALSE(ReadFileRange(path, 0, kMax, want, wantSize));
    Error err;
    ASSERT_TRUE(ReadStartIfCached(path, kMax, got, gotSize, err)) << length;
    EXPECT_FALSE(err);
    EXPECT_EQ(got, want) << length;
    EXPECT_EQ(gotSize, wantSize);
    testing::DropFromCache(path);
    got = "kept";
    if (ReadStartIfCached(path, kMax, got, gotSize, err)) {
      EXPECT_EQ(got, want) << length;  // the file system keeps it in memory
    } else {
      EXPECT_EQ(got, "kept") << length;
    }
  }
  std::string text = "kept";
  size_t size = 5;
  Error err;
  EXPECT_TRUE(ReadStartIfCached(dir / "missing", kMax, text, size, err));
  EXPECT_EQ(err.message(), "open " + (dir / "missing") + ": no such file or directory");
  EXPECT_EQ(text, "kept");
  EXPECT_EQ(size, 0u);
}

// A span read where the file's status put it: appended to what the text
// holds; a file that shrank since gives what is left, one that grew no more
// than the span; a missing file is an error and leaves the text alone.
TEST(ReadFileSpanTest, ReadsTheSpanOrWhatIsLeft) {
  TempDir dir;
  std::string body;
  for (size_t i = 0; i < 70000; ++i) body.push_back(static_cast<char>('a' + i % 26));
  testing::WriteFile(dir / "f", body);
  struct Case {
    size_t offset, max;
    std::string_view want;
  };
  std::string_view all = body;
  const Case cases[] = {{0, 0, ""},
                        {0, 5, all.substr(0, 5)},
                        {61, 8000, all.substr(61, 8000)},
                        {4096, 65904, all.substr(4096)},  // to the end, past one read
                        {69990, 100, all.substr(69990)},  // the file is shorter
                        {70000, 10, ""},                  // at its end
                        {80000, 10, ""}};                 // past it
  for (const Case& c : cases) {
    std::string text = "kept";
    EXPECT_FALSE(ReadFileSpan(dir / "f", c.offset, c.max, text)) << c.offset;
    EXPECT_EQ(text, "kept" + std::string(c.want)) << c.offset << " " << c.max;
  }
  std::string text = "kept";
  EXPECT_EQ(ReadFileSpan(dir / "missing", 0, 10, text).message(),
            "open " + (dir / "missing") + ": no such file or directory");
  EXPECT_EQ(text, "kept");
}

// Passing through the cache, files written and read keep their bytes, and
// once it is turned off no descriptor of the written files is left open,
// however many were written (more than are dropped at a time).
TEST(PassThroughCacheTest, BytesKeptAndNoDescriptorLeft) {
  TempDir dir;
  OutTree out;
  ASSERT_FALSE(out.Open(dir / "out"));
  const size_t before = OpenDescriptors();
  PassThroughCache(true);
  constexpr int kFiles = 1500;
  for (int i = 0; i < kFiles; ++i) {
    ASSERT_FALSE(
        out.Write("f" + std::to_string(i), std::string(i % 7000, 'x') + std::to_string(i)));
  }
  for (int i = 0; i < kFiles; i += 7) {
    std::string text;
    ASSERT_FALSE(ReadFile(dir / ("out/f" + std::to_string(i)), text));
    EXPECT_EQ(text, std::string(i % 7000, 'x') + std::to_string(i));
  }
  PassThroughCache(false);
  EXPECT_FALSE(PassingThroughCache());
  EXPECT_EQ(OpenDescriptors(), before);
  for (int i = 0; i < kFiles; i += 7) {
    EXPECT_EQ(testing::ReadFile(dir / ("out/f" + std::to_string(i))),
              std::string(i % 7000, 'x') + std::to_string(i));
  }
}

}  // namespace
}  // namespace kelvara

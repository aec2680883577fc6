#include "site/build_record.h"

#include <gtest/gtest.h>

#include "support/testutil.h"

namespace kelvara {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// A record of one input, one page and two outputs, saved at `path`.
void SaveSample(const std::string& path) {
  BuildRecord next;
  next.AddInput({"site/config", true, {1, 2, 3, 4, 5}});
  next.AddPage("blog/a.md", 42, {1, 7, 10, 20, 30}, false, true);
  next.AddOutput("blog/a/index.html", BuildRecord::Kind::kFile);
  next.AddOutput("static/logo.png", BuildRecord::Kind::kLink);
  next.Save(path, BuildRecord());
}

TEST(BuildRecordTest, KeepsWhatTheBuildRecorded) {
  TempDir dir;
  std::string path = dir / ".kelvara-build";
  SaveSample(path);
  BuildRecord record;
  record.Load(path);
  ASSERT_TRUE(record.Loaded());
  ASSERT_EQ(record.Inputs().size(), 1u);
  EXPECT_EQ(record.Inputs()[0].path, "site/config");
  EXPECT_EQ(record.Inputs()[0].stamp, (FileStamp{1, 2, 3, 4, 5}));
  int64_t at = record.Find("blog/a.md", 42);
  ASSERT_EQ(at, 0);
  EXPECT_EQ(record.Pages()[0].stamp, (FileStamp{1, 7, 10, 20, 30}));
  EXPECT_TRUE(record.Pages()[0].failed);
  EXPECT_FALSE(record.Pages()[0].unsettled);
  EXPECT_EQ(record.Find("blog/a.md", 43), -1);  // another rule
  EXPECT_EQ(record.Find("blog/b.md", 42), -1);
  ASSERT_EQ(record.Outputs().size(), 2u);
  EXPECT_EQ(record.Outputs()[1].path, "static/logo.png");
  EXPECT_EQ(record.Outputs()[1].kind, BuildRecord::Kind::kLink);

  // The same record again is not written again.
  std::string before = ReadFile(path);
  WriteFile(path, before);
  testing::SetMtime(path, 1000);
  SaveSample(path + ".new");
  BuildRecord same;
  same.AddInput({"site/config", true, {1, 2, 3, 4, 5}});
  same.AddPage("blog/a.md", 42, {1, 7, 10, 20, 30}, false, true);
  same.AddOutput("blog/a/index.html", BuildRecord::Kind::kFile);
  same.AddOutput("static/logo.png", BuildRecord::Kind::kLink);
  same.Save(path, record);
  EXPECT_EQ(testing::MtimeNs(path), 1000LL * 1000000000);
}

// A page is looked for at its place first; another entry there (another
// source, or the same source under another rule) sends it to the index.
TEST(BuildRecordTest, FindWithAHintGivesTheSameEntry) {
  TempDir dir;
  std::string path = dir / ".kelvara-build";
  BuildRecord next;
  next.AddPage("blog/a.md", 42, {}, false, false);
  next.AddPage("blog/b.md", 42, {}, false, false);
  next.AddPage("blog/a.md", 43, {}, false, false);
  next.Save(path, BuildRecord());
  BuildRecord record;
  record.Load(path);
  ASSERT_TRUE(record.Loaded());
  struct Case {
    const char* source;
    uint64_t key;
    size_t hint;
    int64_t want;
  };
  const Case cases[] = {
      {"blog/b.md", 42, 1, 1},  {"blog/b.md", 42, 0, 1},  {"blog/a.md", 43, 0, 2},
      {"blog/a.md", 42, 2, 0},  {"blog/a.md", 42, 99, 0}, {"blog/c.md", 42, 0, -1},
      {"blog/b.md", 43, 1, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(record.Find(c.source, c.key, c.hint), c.want)
        << c.source << " " << c.key << " at " << c.hint;
  }
}

// A missing, foreign or damaged record is no record: nothing is known of the
// last build, so nothing is removed.
TEST(BuildRecordTest, MissingForeignOrDamagedGivesNone) {
  TempDir dir;
  std::string good = dir / "good";
  SaveSample(good);
  const std::string bytes = ReadFile(good);
  const std::string magic = "kelvara build record 2\n";
  auto withOutput = [&](std::string_view out) {
    BuildRecord next;
    next.AddOutput(out, BuildRecord::Kind::kFile);
    std::string p = dir / "one";
    next.Save(p, BuildRecord());
    return ReadFile(p);
  };
  struct Case {
    const char* name;
    std::string content;
  };
  const Case cases[] = {
      {"empty", ""},
      {"foreign", "kelvara page headers 1\n" + bytes.substr(magic.size())},
      {"another version", "kelvara build record 3\n" + bytes.substr(magic.size())},
      {"cut short", bytes.substr(0, bytes.size() - 3)},
      {"trailing bytes", bytes + "x"},
      {"bad kind",
       [&] {
         std::string b = withOutput("a.html");
         b[magic.size() + 16] = 7;  // after the checksum, the input and page counts
         return b;
       }()},
      {"page twice",
       [&] {
         BuildRecord next;
         next.AddPage("blog/a.md", 42, {}, false, false);
         next.AddPage("blog/a.md", 42, {}, false, false);
         next.Save(dir / "twice", BuildRecord());
         return ReadFile(dir / "twice");
       }()},
      {"parent element", withOutput("../outside.html")},
      {"inner parent element", withOutput("blog/../../outside.html")},
      {"absolute", withOutput("/etc/passwd")},
      {"dot element", withOutput("./a.html")},
      {"empty element", withOutput("blog//a.html")},
      {"trailing slash", withOutput("blog/")},
      {"nul in a name", withOutput(std::string_view("a\0b", 3))},
      {"name too long", withOutput(std::string(300, 'x'))},
  };
  for (const auto& c : cases) {
    std::string path = dir / "record";
    WriteFile(path, c.content);
    BuildRecord record;
    record.Load(path);
    EXPECT_FALSE(record.Loaded()) << c.name;
    EXPECT_TRUE(record.Outputs().empty()) << c.name;
    EXPECT_EQ(record.Find("blog/a.md", 42), -1) << c.name;
  }
  BuildRecord missing;
  missing.Load(dir / "no-such-record");
  EXPECT_FALSE(missing.Loaded());
  BuildRecord fine;
  fine.Load(good);
  EXPECT_TRUE(fine.Loaded());
}

}  // namespace
}  // namespace kelvara

/*
 * Checks build records through real files in a temporary directory: one is gathered with AddInput,
 * AddPage and AddOutput, saved, then read back with Load or compared byte for byte. An empty
 * BuildRecord passed as the last one makes Save write what it was given, since only a loaded
 * record can match. The tests cover the round trip, lookup with a hint, refusal of damaged
 * content, and stamps patched in place against the same record saved whole.
 */
#include "site/build_record.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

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
  // Failed but not unsettled, so the flags byte is 2 and a mix-up of the two bits would show.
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
  // record is loaded and holds the same bytes, so Save returns before it writes and the time stays
  // at 1000 seconds.
  same.Save(path, record);
  EXPECT_EQ(testing::MtimeNs(path), 1000LL * 1000000000);
}

// A page is looked for at its place first; another entry there (another
// source, or the same source under another rule) sends it to the index.
TEST(BuildRecordTest, FindWithAHintGivesTheSameEntry) {
  TempDir dir;
  std::string path = dir / ".kelvara-build";
  BuildRecord next;
  // The index key includes the rule key, so blog/a.md under 42 and 43 are two entries, at 0 and 2,
  // not a repeated page.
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
  // Hint 0 for blog/b.md meets another source, and for blog/a.md under 43 another rule; both fall
  // back to the index. Hint 99 is past the three entries and must not be read. blog/b.md under 43
  // is absent although each half of the pair is recorded.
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
  // AddOutput takes a path unchecked, so a bad one reaches the file and it is Parse, through
  // ValidOutputPath, that refuses it.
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
  // The two wrong first lines are as long as the real one, 23 bytes, so the body keeps its place.
  // The NUL case needs its explicit length of 3, or the text would end at "a"; 300 letters are
  // more than NAME_MAX, 255 on Linux.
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
         // AddPage does not look for repeats, so both entries reach the file and Parse refuses the
         // second.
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
    // In the repeated page case the first entry was already indexed when the second failed, so
    // this needs Load to clear what Parse left.
    EXPECT_EQ(record.Find("blog/a.md", 42), -1) << c.name;
  }
  BuildRecord missing;
  missing.Load(dir / "no-such-record");
  EXPECT_FALSE(missing.Loaded());
  // The untouched sample loads, so the refusals of its altered copies come from the alterations.
  BuildRecord fine;
  fine.Load(good);
  EXPECT_TRUE(fine.Loaded());
}

// A build that changes only some pages' stamps and flags writes them into the
// record read, in place; the file is then byte for byte the record saved
// whole. A record that is not the file read any more (put in its place
// since, or linked under a second name) is saved whole instead, and the
// other name keeps what it held.
TEST(BuildRecordTest, RestampedEntriesGiveTheRecordSavedWhole) {
  struct PageCase {
    const char* source;
    FileStamp stamp;
    bool unsettled, failed;
  };
  const PageCase before[] = {{"blog/a.md", {1, 10, 5, 100, 100}, false, false},
                             {"blog/b.md", {1, 11, 6, 200, 200}, true, false},
                             {"blog/c.md", {1, 12, 7, 300, 300}, false, true}};
  // Saves the record a full build would give: the pages of before, with the stamp and flags of
  // those named in changes replaced.
  auto save = [&](const std::string& path, const std::vector<BuildRecord::Restamp>& changes) {
    BuildRecord next;
    next.AddInput({"site/config", true, {1, 2, 3, 4, 5}});
    for (size_t i = 0; i < std::size(before); ++i) {
      PageCase p = before[i];
      for (const auto& r : changes) {
        if (r.index == i) p = {p.source, r.stamp, r.unsettled, r.failed};
      }
      next.AddPage(p.source, 42, p.stamp, p.unsettled, p.failed);
      next.AddOutput(std::string(p.source) + ".html", BuildRecord::Kind::kFile);
    }
    next.Save(path, BuildRecord());
  };
  enum class Since { kNothing, kReplaced, kLinked };
  struct Case {
    const char* name;
    std::vector<BuildRecord::Restamp> restamps;
    Since since;
  };
  const FileStamp touched{1, 10, 5, 900, 900};
  // The flags byte goes from 2 to 0 for the mended page and from 1 to 2 for the settled one, with
  // stamps left as they were. With first and last, the range to patch also spans page 1, whose
  // bytes must come out unchanged.
  const Case cases[] = {
      {"first page touched", {{0, touched, false, false}}, Since::kNothing},
      {"last page mended", {{2, before[2].stamp, false, false}}, Since::kNothing},
      {"middle page settled and failed", {{1, before[1].stamp, false, true}}, Since::kNothing},
      {"first and last", {{0, touched, true, false}, {2, touched, false, false}}, Since::kNothing},
      {"file replaced since", {{0, touched, false, false}}, Since::kReplaced},
      {"file linked since", {{1, touched, false, false}}, Since::kLinked},
  };
  for (const auto& c : cases) {
    TempDir dir;
    std::string path = dir / ".kelvara-build";
    save(path, {});
    const std::string old = ReadFile(path);
    BuildRecord last;
    last.Load(path);
    ASSERT_TRUE(last.Loaded()) << c.name;
    if (c.since == Since::kReplaced) {
      // The same bytes but another file under the name, so contents alone cannot tell it from the
      // one read.
      WriteFile(dir / "other", old);
      ASSERT_EQ(std::rename((dir / "other").c_str(), path.c_str()), 0);
    } else if (c.since == Since::kLinked) {
      // A patch made in place would show through both names.
      ASSERT_EQ(link(path.c_str(), (dir / "link").c_str()), 0);
    }
    ASSERT_TRUE(last.SaveRestamped(path, c.restamps)) << c.name;
    save(dir / "whole", c.restamps);
    EXPECT_EQ(ReadFile(path), ReadFile(dir / "whole")) << c.name;
    if (c.since == Since::kLinked) {
      EXPECT_EQ(ReadFile(dir / "link"), old) << c.name;
    }
    // What it became is what the next build reads.
    BuildRecord again;
    again.Load(path);
    ASSERT_TRUE(again.Loaded()) << c.name;
    for (size_t i = 0; i < std::size(before); ++i) {
      // last is not read again, so its entries match only if SaveRestamped updated pages_ along
      // with data_.
      EXPECT_EQ(last.Pages()[i].stamp, again.Pages()[i].stamp) << c.name;
      EXPECT_EQ(last.Pages()[i].unsettled, again.Pages()[i].unsettled) << c.name;
      EXPECT_EQ(last.Pages()[i].failed, again.Pages()[i].failed) << c.name;
    }
    // Restamped again from what it became, as watch mode does.
    ASSERT_TRUE(last.SaveRestamped(path, {{1, touched, false, false}})) << c.name;
    // save starts from the original pages, so the expected record needs the case's changes and the
    // second one together. For page 1 the second replaces the first: the page that was settled and
    // failed ends with neither flag.
    std::vector<BuildRecord::Restamp> both = c.restamps;
    bool had = false;
    for (auto& r : both) {
      if (r.index == 1) r = {1, touched, false, false}, had = true;
    }
    if (!had) both.push_back({1, touched, false, false});
    std::sort(both.begin(), both.end(),
              [](const auto& a, const auto& b) { return a.index < b.index; });
    save(dir / "whole", both);
    EXPECT_EQ(ReadFile(path), ReadFile(dir / "whole")) << c.name << ", again";
  }
}

}  // namespace
}  // namespace kelvara

// Header processors read the start of a page first; what a page is made of
// must not depend on where that first read ends.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "support/testutil.h"

namespace kelvara {
namespace {

using testing::ReadFile;
using testing::RunKelvara;
using testing::RunResult;
using testing::TempDir;
using testing::WriteFile;

struct Case {
  const char* name;
  std::string text;
  std::string want;
};

// Pages whose headers end before, at and long after the first read, with and
// without a body, in both header forms.
std::vector<Case> WriteSite(const TempDir& dir) {
  WriteFile(dir / "t.tmpl", "{{ define \"p\" }}{{ .Title }}|{{ .Content }}{{ end }}");
  WriteFile(dir / "config",
            "TEMPLATES = t.tmpl\nSOURCE = src\nOUTPUT = out\n\n*.md:\n\tconfig\n\ttemplate p\n\n"
            "*.y:\n\tyaml\n\ttemplate p\n");
  std::string big(300000, 'b');
  big += "END";
  std::string longHeader;
  for (int i = 0; i < 2000; ++i) longHeader += "k" + std::to_string(i) + ": v\n";
  std::vector<Case> cases = {
      {"big.md", "title: Big\n----\n" + big, "Big|" + big},
      {"longheader.md", longHeader + "title: Long\n----\nbody", "Long|body"},
      {"leading.md", "----\ntitle: L\n----\n" + big, "L|" + big},
      {"unclosed.md", "----\ntitle: U\n" + big, "|----\ntitle: U\n" + big},
      {"noheader.md", big, "|" + big},
      {"bom.md", "\xEF\xBB\xBFtitle: B\n----\nx", "B|x"},
      // Nothing after the header: the content stays unset, the raw text shows.
      {"empty-body.md", "title: E\n----\n", "E|title: E\n----\n"},
      {"big.y", "---\ntitle: Why\n---\n" + big, "Why|" + big},
      {"late.y", big + "\n---\ntitle: Z\n---\nrest", "Z|rest"},
  };
  for (const auto& c : cases) WriteFile(dir / ("src/" + std::string(c.name)), c.text);
  return cases;
}

void ExpectOutputs(const TempDir& dir, const std::vector<Case>& cases, const char* when) {
  for (const auto& c : cases) {
    EXPECT_TRUE(ReadFile(dir / ("out/" + std::string(c.name))) == c.want) << c.name << " " << when;
  }
}

// Names of the files opened in `dir` while `run` runs.
std::vector<std::string> FilesOpened(const std::string& dir, const std::function<void()>& run) {
  int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  inotify_add_watch(fd, dir.c_str(), IN_OPEN);
  run();
  std::vector<std::string> names;
  alignas(inotify_event) char buf[1 << 16];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) {
    for (char* p = buf; p < buf + n;) {
      auto* ev = reinterpret_cast<inotify_event*>(p);
      if (ev->len > 0 && !(ev->mask & IN_ISDIR)) names.emplace_back(ev->name);
      p += sizeof(inotify_event) + ev->len;
    }
  }
  close(fd);
  return names;
}

TEST(HeaderReadingTest, PagesOfEverySizeComeOutWhole) {
  TempDir dir;
  std::vector<Case> cases = WriteSite(dir);
  auto r = RunKelvara({"-v", "config"}, dir.path());
  ASSERT_EQ(r.status, 0);
  for (const auto& c : cases) {
    EXPECT_TRUE(ReadFile(dir / ("out/" + std::string(c.name))) == c.want) << c.name;
  }
  // The verbose line gives the whole length, also when only the start was read.
  EXPECT_NE(r.out.find("src/big.md' was read, is of length " +
                       std::to_string(cases[0].text.size()) + "\n"),
            std::string::npos);
  // Single-threaded, the same.
  auto one = RunKelvara({"-j", "1", "-f", "config"}, dir.path());
  ExpectOutputs(dir, cases, "single-threaded");
}

// The headers of one build are kept for the next: an unchanged source is not
// opened to learn its header again, and what pages are made of stays the same.
TEST(HeaderReadingTest, KeptHeadersGiveTheSamePages) {
  TempDir dir;
  std::vector<Case> cases = WriteSite(dir);
  // Files changed just before a build are read again by the next one.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  ASSERT_EQ(RunKelvara({"config"}, dir.path()).status, 0);
  ASSERT_TRUE(testing::Exists(dir / ".kelvara-headers"));

  auto opened = FilesOpened(dir / "src", [&] {
    auto r = RunKelvara({"config"}, dir.path());
    EXPECT_EQ(r.out, "Rendering 0 changed pages of 9 total\n");
  });
  // Only the pages whose header could not be kept (none found, nothing after
  // it, or one far into the file) are read again.
  std::sort(opened.begin(), opened.end());
  EXPECT_EQ(opened,
            (std::vector<std::string>{"empty-body.md", "late.y", "noheader.md", "unclosed.md"}));

  // A forced build reads every source again, whatever was kept.
  RunResult r;
  auto forced = FilesOpened(dir / "src", [&] {
    r = RunKelvara({"-v", "-f", "config"}, dir.path());
  });
  ASSERT_EQ(r.status, 0);
  std::sort(forced.begin(), forced.end());
  forced.erase(std::unique(forced.begin(), forced.end()), forced.end());
  EXPECT_EQ(forced.size(), cases.size());
  ExpectOutputs(dir, cases, "forced");
  EXPECT_NE(r.out.find("src/big.md' was read, is of length " +
                       std::to_string(cases[0].text.size()) + "\n"),
            std::string::npos);
  auto one = RunKelvara({"-j", "1", "-f", "config"}, dir.path());
  ExpectOutputs(dir, cases, "single-threaded, forced");
  // Bodies read from where a kept header ends (after a byte order mark, too).
  ASSERT_EQ(RunKelvara({"config"}, dir.path()).status, 0);
  unlink((dir / "out/bom.md").c_str());
  unlink((dir / "out/big.md").c_str());
  ASSERT_EQ(RunKelvara({"config"}, dir.path()).status, 0);
  ExpectOutputs(dir, cases, "from kept headers");

  // A header edited without changing the file's size or time is seen.
  long long mtime = testing::MtimeNs(dir / "src/bom.md");
  WriteFile(dir / "src/bom.md", "\xEF\xBB\xBFtitle: C\n----\ny");
  testing::SetMtime(dir / "src/bom.md", mtime / 1000000000, mtime % 1000000000);
  ASSERT_EQ(RunKelvara({"-f", "config"}, dir.path()).status, 0);
  EXPECT_EQ(ReadFile(dir / "out/bom.md"), "C|y");

  // A damaged cache is not trusted.
  std::string kept = ReadFile(dir / ".kelvara-headers");
  WriteFile(dir / ".kelvara-headers", kept.substr(0, kept.size() / 2));
  WriteFile(dir / "src/bom.md", "\xEF\xBB\xBFtitle: B\n----\nx");
  ASSERT_EQ(RunKelvara({"-f", "config"}, dir.path()).status, 0);
  ExpectOutputs(dir, cases, "after a damaged cache");
}

// Kept files that are pipes, links or forgeries: the build neither hangs
// nor trusts them, and its pages are those of a build without them.
TEST(HeaderReadingTest, HostileKeptFilesAreIgnored) {
  TempDir dir;
  std::vector<Case> cases = WriteSite(dir);
  for (const char* name : {".kelvara-headers", ".kelvara-listing"}) {
    ASSERT_EQ(mkfifo((dir / name).c_str(), 0644), 0);
  }
  ASSERT_EQ(RunKelvara({"config"}, dir.path()).status, 0);
  ExpectOutputs(dir, cases, "past kept pipes");
  // Every bit of a kept file counts: one flipped is the whole file dropped.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  ASSERT_EQ(RunKelvara({"-f", "config"}, dir.path()).status, 0);
  std::string kept = ReadFile(dir / ".kelvara-headers");
  ASSERT_GT(kept.size(), 100u);
  size_t title = kept.find("title: Big");
  ASSERT_NE(title, std::string::npos);
  kept[title + 7] ^= 0x20;  // "big": a wrong title were it trusted
  WriteFile(dir / ".kelvara-headers", kept);
  unlink((dir / "out/big.md").c_str());
  ASSERT_EQ(RunKelvara({"config"}, dir.path()).status, 0);
  ExpectOutputs(dir, cases, "past a flipped bit");
}

}  // namespace
}  // namespace kelvara

#include "site/site.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "base/utils.h"
#include "functions/template_funcs.h"
#include "support/testutil.h"

namespace kelvara {
namespace {

using testing::Exists;
using testing::ReadFile;
using testing::SetMtime;
using testing::TempDir;
using testing::WriteFile;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

// A processor made of a lambda, for driving the build cycle.
class FnProcessor : public Processor {
 public:
  using Fn = std::function<Error(Page&, const std::vector<std::string>&)>;
  FnProcessor(int mode, Fn fn) : mode_(mode), fn_(std::move(fn)) {}
  std::string Description() const override { return "test"; }
  int Mode() const override { return mode_; }
  Error Process(Page& p, const std::vector<std::string>& a) const override { return fn_(p, a); }

 private:
  int mode_;
  Fn fn_;
};

ProcessorMap& TestProcessors() {
  static ProcessorMap* table = [] {
    auto* t = new ProcessorMap;
    t->Add("title", std::make_unique<FnProcessor>(kModePre, [](Page& p, const auto& a) {
             p.Title = a.at(0);
             return Error();
           }));
    t->Add("setpath", std::make_unique<FnProcessor>(kModePre, [](Page& p, const auto& a) {
             p.Path = a.at(0);
             return Error();
           }));
    t->Add("date", std::make_unique<FnProcessor>(kModePre, [](Page& p, const auto& a) {
             p.Date = Time::UnixUTC(std::stoll(a.at(0)));
             return Error();
           }));
    // Cuts everything up to the first line feed, as a header processor does.
    t->Add("cut", std::make_unique<FnProcessor>(kModePre, [](Page& p, const auto&) {
             const std::string& raw = p.Raw();
             p.SetContent(raw.substr(std::min(raw.size(), raw.find('\n') + 1)));
             return Error();
           }));
    t->Add("skip", std::make_unique<FnProcessor>(kModePre, [](Page& p, const auto&) {
             p.SetState(kIgnored);
             return Error();
           }));
    t->Add("upper", std::make_unique<FnProcessor>(0, [](Page& p, const auto&) {
             std::string s = p.Content();
             for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             p.SetContent(s);
             return Error();
           }));
    t->Add("wrap", std::make_unique<FnProcessor>(0, [](Page& p, const auto& a) {
             p.SetContent("[" + a.at(0) + ":" + p.Content() + "]");
             return Error();
           }));
    t->Add("empty", std::make_unique<FnProcessor>(0, [](Page& p, const auto&) {
             p.SetContent("");
             return Error();
           }));
    t->Add("fail", std::make_unique<FnProcessor>(
                       0, [](Page& p, const auto&) { return Error("boom in " + p.Source); }));
    return t;
  }();
  return *table;
}

// A site configured from `config`; the test fails when it cannot be.
std::unique_ptr<Site> MustSite(const std::string& config, bool force = false) {
  auto site = NewSite(config, &TestProcessors(), TemplateFunctions(), force);
  EXPECT_TRUE(site.ok()) << site.error().message();
  return site ? std::move(*site) : nullptr;
}

// A small site on disk: config, one template and source files.
class SiteFixture : public ::testing::Test {
 protected:
  void Config(const std::string& rules) {
    WriteFile(dir / "page.tmpl", "tmpl");
    WriteFile(dir / "config", "TEMPLATES = page.tmpl\nSOURCE = src\nOUTPUT = out\n\n" + rules);
  }
  void Source(const std::string& rel, const std::string& text) {
    WriteFile(dir / ("src/" + rel), text);
  }
  std::string Out(const std::string& rel) { return ReadFile(dir / ("out/" + rel)); }
  // Builds with a fresh Site and returns what it printed.
  std::string Build(bool force = false) {
    CaptureStdout();
    auto site = MustSite(dir / "config", force);
    site->Render();
    return GetCapturedStdout();
  }
  // Makes every file older than the outputs about to be written.
  void AgeSources() {
    for (const char* f : {"config", "page.tmpl"}) SetMtime(dir / f, 1000);
  }
  TempDir dir;
};

TEST_F(SiteFixture, BuildsAndCopies) {
  Config("*.md:\n\tupper\n");
  Source("a.md", "hello");
  Source("sub/b.txt", "copy me");
  Source(".hidden", "no");
  Source(".dir/c.txt", "walked");
  EXPECT_EQ(Build(), "Rendering 3 changed pages of 3 total\n");
  EXPECT_EQ(Out("a.md"), "HELLO");
  EXPECT_EQ(Out("sub/b.txt"), "copy me");
  EXPECT_EQ(Out(".dir/c.txt"), "walked");
  EXPECT_FALSE(Exists(dir / "out/.hidden"));
  struct stat st {};
  ASSERT_EQ(stat((dir / "out/sub").c_str(), &st), 0);
  EXPECT_EQ(
      st.st_mode & 0777, 0755 & ~[] {
        mode_t m = umask(0);
        umask(m);
        return m;
      }());
}

TEST_F(SiteFixture, IncrementalRules) {
  Config("*.md:\n\tupper\n\nindex.html: *.md\n\tupper\n");
  Source("a.md", "a");
  Source("b.md", "b");
  Source("index.html", "i");
  Source("s.css", "css");
  AgeSources();
  for (const char* f : {"src/a.md", "src/b.md", "src/index.html", "src/s.css"})
    SetMtime(dir / f, 2000);
  EXPECT_EQ(Build(), "Rendering 4 changed pages of 4 total\n");
  EXPECT_EQ(Build(), "Rendering 0 changed pages of 4 total\n");

  // A source newer than its output: the page and its dependants.
  SetMtime(dir / "out/a.md", 1500);
  EXPECT_EQ(Build(), "Rendering 2 changed pages of 4 total\n");
  EXPECT_EQ(Build(), "Rendering 0 changed pages of 4 total\n");

  // Equal times are not earlier (the output's time is the source's).
  SetMtime(dir / "out/b.md", 2000);
  EXPECT_EQ(Build(), "Rendering 0 changed pages of 4 total\n");
  // One nanosecond is enough.
  SetMtime(dir / "out/b.md", 1999, 999999999);
  EXPECT_EQ(Build(), "Rendering 2 changed pages of 4 total\n");

  // A newer template or configuration rebuilds everything, copies included.
  SetMtime(dir / "page.tmpl", 4102444800);
  EXPECT_EQ(Build(), "Rendering 4 changed pages of 4 total\n");
  // An older template put back is a change too; then nothing is.
  SetMtime(dir / "page.tmpl", 1000);
  EXPECT_EQ(Build(), "Rendering 4 changed pages of 4 total\n");
  EXPECT_EQ(Build(), "Rendering 0 changed pages of 4 total\n");
  SetMtime(dir / "config", 4102444800);
  EXPECT_EQ(Build(), "Rendering 4 changed pages of 4 total\n");
  SetMtime(dir / "config", 1000);

  EXPECT_EQ(Build(true), "Rendering 4 changed pages of 4 total\n");
  // A missing output.
  unlink((dir / "out/index.html").c_str());
  EXPECT_EQ(Build(), "Rendering 1 changed pages of 4 total\n");
}

TEST_F(SiteFixture, PagesOfOneRuleShareTheirDependencies) {
  // Two pages outside their dependency list, and pages inside their own.
  Config("*.idx: *.md\n\tupper\n\n*.md: *.md\n\tupper\n");
  for (const char* f : {"a.idx", "b.idx", "x.md", "y.md", "z.md"}) Source(f, f);
  AgeSources();
  for (const char* f : {"src/a.idx", "src/b.idx", "src/x.md", "src/y.md", "src/z.md"}) {
    SetMtime(dir / f, 2000);
  }
  EXPECT_EQ(Build(), "Rendering 5 changed pages of 5 total\n");
  EXPECT_EQ(Build(), "Rendering 0 changed pages of 5 total\n");
  SetMtime(dir / "out/y.md", 1500);
  // y.md itself, the other .md pages (y is among their dependencies) and both indexes.
  EXPECT_EQ(Build(), "Rendering 5 changed pages of 5 total\n");
  SetMtime(dir / "out/a.idx", 1500);
  EXPECT_EQ(Build(), "Rendering 1 changed pages of 5 total\n");
}

TEST_F(SiteFixture, DependencyCycleEnds) {
  Config("a.md: b.md\n\tupper\n\nb.md: a.md\n\tupper\n");
  Source("a.md", "a");
  Source("b.md", "b");
  AgeSources();
  SetMtime(dir / "src/a.md", 2000);
  SetMtime(dir / "src/b.md", 2000);
  EXPECT_EQ(Build(), "Rendering 2 changed pages of 2 total\n");
  EXPECT_EQ(Build(), "Rendering 0 changed pages of 2 total\n");
  SetMtime(dir / "out/b.md", 1500);
  EXPECT_EQ(Build(), "Rendering 2 changed pages of 2 total\n");
}

TEST_F(SiteFixture, SiteOrderAndDeps) {
  Config("*.md:\n\tcut\n\n*.md:\n\tupper\n\nlist: *.md\n\tupper\n");
  Source("a.md", "h\nA");
  Source("b.md", "h\nB");
  Source("list", "");
  CaptureStdout();
  auto site = MustSite(dir / "config");
  GetCapturedStdout();
  std::vector<std::string> order;
  for (Page* p : *site->Pages) order.push_back(p->Source);
  // Path descending; the two pages of one file keep collection order.
  EXPECT_EQ(order, (std::vector<std::string>{"list", "b.md", "b.md", "a.md", "a.md"}));
  EXPECT_EQ((*site->Pages)[1]->rule, (*site->Rules.Find("*.md"))[0].get());
  Page* list = site->Lookup(dir / "src/list");
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->Deps().size(), 4u);
  EXPECT_TRUE((*site->Pages)[1]->Deps().empty());
  // The cut text became the raw text.
  EXPECT_EQ((*site->Pages)[1]->Raw(), "B");
}

TEST_F(SiteFixture, DatesOrderWholeSeconds) {
  Config("*.md:\n\tdate 100\n\nnew.md:\n\tdate 200\n");
  Source("a.md", "");
  Source("z.md", "");
  Source("new.md", "");
  Source("plain", "");
  CaptureStdout();
  auto site = MustSite(dir / "config");
  GetCapturedStdout();
  std::vector<std::string> order;
  for (Page* p : *site->Pages) order.push_back(p->Path);
  EXPECT_EQ(order, (std::vector<std::string>{"new.md", "z.md", "a.md", "plain"}));
}

TEST_F(SiteFixture, ProcessErrorsAndEmptyContent) {
  Config("a.md:\n\tupper\n\tfail\n\twrap x\n\nb.md:\n\tempty\n\nc.md:\n\tnosuch\n");
  Source("a.md", "a");
  Source("b.md", "raw b");
  Source("c.md", "c");
  WriteFile(dir / "out/a.md", "old a");
  SetMtime(dir / "out/a.md", 1000);
  std::string out = Build();
  // The unknown processor is reported while collecting and again when c.md
  // is processed; the pass goes on, so the failure of a.md is reported too.
  EXPECT_EQ(out,
            "Error: processor 'nosuch' not found\n"
            "Error: processor 'nosuch' not found\n"
            "Error: boom in a.md\n"
            "Rendering 1 changed pages of 3 total\n");
  // A failed page writes nothing: no half output, the old one stays.
  EXPECT_FALSE(Exists(dir / "out/c.md"));
  EXPECT_EQ(Out("b.md"), "raw b");
  EXPECT_EQ(Out("a.md"), "old a");
  // Failed pages are tried again (a.md's output is newer than its source now).
  SetMtime(dir / "out/a.md", 4102444800);
  SetMtime(dir / "src/b.md", 1000);
  SetMtime(dir / "out/b.md", 4102444800);
  out = Build();
  EXPECT_NE(out.find("Error: boom in a.md\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Rendering 1 changed pages of 3 total\n"), std::string::npos) << out;
}

TEST_F(SiteFixture, IgnoredPagesAreDropped) {
  Config("*.draft:\n\tskip\n");
  Source("x.draft", "x");
  Source("y.txt", "y");
  EXPECT_EQ(Build(), "Rendering 1 changed pages of 1 total\n");
  EXPECT_FALSE(Exists(dir / "out/x.draft"));
}

TEST_F(SiteFixture, ByteOrderMark) {
  Config("*.md:\n\tupper\n");
  Source("a.md", "\xEF\xBB\xBFhi");
  Source("b.txt", "\xEF\xBB\xBFhi");
  Build();
  EXPECT_EQ(Out("a.md"), "HI");
  EXPECT_EQ(Out("b.txt"), "\xEF\xBB\xBFhi");
}

TEST_F(SiteFixture, SameOutputLaterPageWins) {
  Config("*.md:\n\twrap one\n\n*.md:\n\twrap two\n");
  Source("a.md", "x");
  EXPECT_EQ(Build(), "Rendering 2 changed pages of 2 total\n");
  EXPECT_EQ(Out("a.md"), "[two:x]");
}

TEST_F(SiteFixture, EmptyAndMissingSource) {
  Config("");
  mkdir((dir / "src").c_str(), 0755);
  EXPECT_EQ(Build(), "Rendering 0 changed pages of 0 total\n");
  rmdir((dir / "src").c_str());
  EXPECT_EQ(Build(), "Error: lstat " + dir.path() +
                         "/src: no such file or directory\n"
                         "Rendering 0 changed pages of 0 total\n");
}

TEST_F(SiteFixture, LinksAreRecreatedNotFollowed) {
  Config("*.md:\n\tupper\n");
  Source("real.txt", "r");
  ASSERT_EQ(symlink("real.txt", (dir / "src/link.txt").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", (dir / "src/dangling").c_str()), 0);
  Build();
  char buf[64];
  ssize_t n = readlink((dir / "out/link.txt").c_str(), buf, sizeof buf);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buf, n), "real.txt");
  n = readlink((dir / "out/dangling").c_str(), buf, sizeof buf);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buf, n), "nowhere");
  // A second full build finds the links up to date, without an error.
  std::string out = Build(true);
  EXPECT_EQ(out.find("Unable to render"), std::string::npos) << out;
  // A stale link is replaced.
  unlink((dir / "src/link.txt").c_str());
  ASSERT_EQ(symlink("other.txt", (dir / "src/link.txt").c_str()), 0);
  Build(true);
  n = readlink((dir / "out/link.txt").c_str(), buf, sizeof buf);
  EXPECT_EQ(std::string(buf, n), "other.txt");
}

TEST_F(SiteFixture, OutputLinkIsReplacedNotWrittenThrough) {
  Config("*.md:\n\tupper\n");
  Source("a.md", "new");
  WriteFile(dir / "precious", "keep");
  mkdir((dir / "out").c_str(), 0755);
  ASSERT_EQ(symlink((dir / "precious").c_str(), (dir / "out/a.md").c_str()), 0);
  Build(true);
  EXPECT_EQ(ReadFile(dir / "precious"), "keep");
  EXPECT_EQ(Out("a.md"), "NEW");
  struct stat st {};
  lstat((dir / "out/a.md").c_str(), &st);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST_F(SiteFixture, UnwritableOutputIsReported) {
  Config("*.md:\n\tupper\n");
  Source("a.md", "a");
  Source("b.md", "b");
  // A directory standing where the output file belongs.
  WriteFile(dir / "out/a.md/inside", "x");
  std::string out = Build(true);
  EXPECT_NE(out.find("Error: Unable to render page 'a.md': rename " + dir.path() +
                     "/out/a.md: is a directory\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(Out("b.md"), "B");  // the other pages are written
  EXPECT_EQ(Out("a.md/inside"), "x");
}

TEST_F(SiteFixture, NothingIsWrittenOutsideTheOutput) {
  Config("a.md:\n\tsetpath ../../escaped.html\n\nb.md:\n\tsetpath x/../../b.html\n");
  Source("a.md", "a");
  Source("b.md", "b");
  std::string out = Build();
  EXPECT_NE(
      out.find("Error: Unable to render page 'a.md': output path '../../escaped.html' leaves the "
               "output directory\n"),
      std::string::npos)
      << out;
  EXPECT_NE(out.find("Unable to render page 'b.md'"), std::string::npos) << out;
  EXPECT_FALSE(Exists(dir / "../escaped.html"));
  EXPECT_FALSE(Exists(dir / "b.html"));
}

TEST_F(SiteFixture, SummaryForm) {
  Config("*.md:\n\ttitle T\n\tupper\n");
  Source("a.md", "text");
  Source("b.txt", "copied");
  CaptureStdout();
  auto site = MustSite(dir / "config");
  site->Summary();
  EXPECT_EQ(GetCapturedStdout(),
            "Total pages to render: 2\n"
            "a.md - T: 4 chars; &{[] [title T upper]}\n"
            "------------TEXT------------\n");
  EXPECT_FALSE(Exists(dir / "out"));
}

TEST_F(SiteFixture, VerboseLines) {
  Config("*.md:\n\tsetpath x/y.html\n\tupper\n");
  Source("a.md", "abc");
  SetVerbose(true);
  std::string out = Build();
  SetVerbose(false);
  std::string full = dir / "src/a.md";
  EXPECT_EQ(out,
            "Found page: a.md; rule: &{[] [setpath x/y.html upper]}\n"
            "Rebuilding a.md: output missing\n"
            "Processing page a.md\n"
            "Page '" +
                full +
                "' was read, is of length 3\n"
                "Rendering 1 changed pages of 1 total\n"
                "Rendering a.md -> " +
                dir.path() + "/out/x/y.html\n");
}

TEST_F(SiteFixture, PagesAreFoundInWalkOrder) {
  // Entries of a directory in byte order of their names (unsigned), a
  // directory's contents in its place: "a" sorts before "a-b.md", so its
  // contents come first.
  Config("**:\n\tupper\n");
  const std::vector<std::string> walk = {
      "A.md",      "a/b.md",    "a/c/d.md",   "a/c/e",       "a/z.md",        "a-b.md",
      "a.md",      "ab.md",     "b/x",        "b0",          "post-00009.md", "post-00010.md",
      "post-1.md", "post-10/x", "post-10.md", "post-100.md", "zz.md",         "z\xC3\xA9.md"};
  for (auto it = walk.rbegin(); it != walk.rend(); ++it) Source(*it, "x");
  Source(".hidden", "x");
  Source(".dot/inside.md", "x");
  SetVerbose(true);
  std::string out = Build();
  SetVerbose(false);
  std::vector<std::string> found;
  for (size_t at = 0; (at = out.find("Found page: ", at)) != std::string::npos; ++at) {
    size_t end = out.find(';', at);
    found.push_back(out.substr(at + 12, end - at - 12));
  }
  std::vector<std::string> want = walk;
  want.insert(want.begin(), ".dot/inside.md");  // files in dot-directories are walked
  EXPECT_EQ(found, want);
}

// The pages' sources in the order the walk found them.
std::vector<std::string> FoundPages(const std::string& verboseOut) {
  std::vector<std::string> found;
  for (size_t at = 0; (at = verboseOut.find("Found page: ", at)) != std::string::npos; ++at) {
    size_t end = verboseOut.find(';', at);
    found.push_back(verboseOut.substr(at + 12, end - at - 12));
  }
  return found;
}

// Whether any of `dirs` was opened for reading while `run` ran.
bool DirsListed(const std::vector<std::string>& dirs, const std::function<void()>& run) {
  int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  for (const auto& d : dirs) inotify_add_watch(fd, d.c_str(), IN_OPEN);
  run();
  bool listed = false;
  alignas(inotify_event) char buf[1 << 14];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) {
    for (char* p = buf; p < buf + n;) {
      auto* ev = reinterpret_cast<inotify_event*>(p);
      if (ev->len == 0 && (ev->mask & IN_ISDIR)) listed = true;  // the watched directory itself
      p += sizeof(inotify_event) + ev->len;
    }
  }
  close(fd);
  return listed;
}

// The listings of the last walk stand in for directories that did not
// change since; a directory that changed is read again.
TEST_F(SiteFixture, KeptListingsFollowTheTree) {
  Config("**:\n\tupper\n");
  for (const char* rel : {"a.md", "a/b.md", "a/c/d.md", "a/z.md", "b/x", "b0", ".dot/in.md"}) {
    Source(rel, "x");
  }
  Source(".hidden", "x");
  // Directories changed just before a build are read again by the next one.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  SetVerbose(true);
  std::vector<std::string> walk = FoundPages(Build());
  ASSERT_TRUE(Exists(dir / ".kelvara-listing"));
  const std::vector<std::string> dirs = {dir / "src", dir / "src/a", dir / "src/a/c",
                                         dir / "src/b"};
  std::string again;
  EXPECT_FALSE(DirsListed(dirs, [&] { again = Build(); }));
  EXPECT_EQ(FoundPages(again), walk);
  EXPECT_EQ(walk, (std::vector<std::string>{".dot/in.md", "a/b.md", "a/c/d.md", "a/z.md", "a.md",
                                            "b/x", "b0"}));

  // Entries added, removed, renamed, and a file that became a directory.
  Source("a/c/new.md", "x");
  ASSERT_EQ(unlink((dir / "src/a/z.md").c_str()), 0);
  ASSERT_EQ(rename((dir / "src/b").c_str(), (dir / "src/bb").c_str()), 0);
  ASSERT_EQ(unlink((dir / "src/b0").c_str()), 0);
  Source("b0/inside.md", "x");
  EXPECT_EQ(FoundPages(Build()),
            (std::vector<std::string>{".dot/in.md", "a/b.md", "a/c/d.md", "a/c/new.md", "a.md",
                                      "b0/inside.md", "bb/x"}));
  // A damaged file of listings is not trusted.
  WriteFile(dir / ".kelvara-listing", ReadFile(dir / ".kelvara-listing").substr(0, 40));
  Source("a/late.md", "x");
  EXPECT_EQ(FoundPages(Build()).size(), 8u);
  SetVerbose(false);
}

// With the configuration inside the source tree, writing the kept files
// changes a walked directory: that one is read every time, and the rest of
// the listings stay as they are.
TEST_F(SiteFixture, ListingsKeptInsideTheSourceTreeSettle) {
  WriteFile(dir / "src/page.tmpl", "tmpl");
  WriteFile(dir / "src/config",
            "TEMPLATES = page.tmpl\nSOURCE = .\nOUTPUT = ../out\n\n*.md:\n\tupper\n");
  Source("a.md", "a");
  Source("sub/b.md", "b");
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  auto build = [&] {
    CaptureStdout();
    MustSite(dir / "src/config")->Render();
    return GetCapturedStdout();
  };
  build();
  SetMtime(dir / "src/.kelvara-listing", 1000);
  EXPECT_EQ(build(), "Rendering 0 changed pages of 4 total\n");
  EXPECT_EQ(testing::MtimeNs(dir / "src/.kelvara-listing"), 1000LL * 1000000000);
  Source("c.md", "c");
  EXPECT_EQ(build(), "Rendering 1 changed pages of 5 total\n");
  EXPECT_EQ(Out("c.md"), "C");
}

TEST_F(SiteFixture, PageBySomePath) {
  Config("*.md:\n\tsetpath p/q.html\n");
  Source("a.md", "");
  CaptureStdout();
  auto site = MustSite(dir / "config");
  GetCapturedStdout();
  Page* a = site->BySource("a.md");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(site->PageBySomePath(site->Source + "/a.md"), a);
  EXPECT_EQ(site->PageBySomePath(site->Output + "/p/q.html"), a);
  EXPECT_EQ(site->PageBySomePath("a.md"), a);
  EXPECT_EQ(site->PageBySomePath("p/q.html"), a);
  EXPECT_EQ(site->PageBySomePath("zzz"), nullptr);
}

}  // namespace
}  // namespace kelvara

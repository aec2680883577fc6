// Incremental builds end to end: outputs of vanished pages removed and
// nothing else, the reasons pages are rebuilt, and --explain.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "site/build_record.h"
#include "support/http_client.h"
#include "support/temp_dir.h"
#include "support/test_site.h"
#include "support/testutil.h"
#include "support/watch_process.h"

namespace kelvara {
namespace {

using testing::Exists;
using testing::ReadFile;
using testing::RunKelvara;
using testing::SetMtime;
using testing::TempDir;
using testing::WriteFile;

constexpr long long kOld = 1500000000;

class IncrementalTest : public ::testing::Test {
 protected:
  // Posts a.md and b.md, an index listing them, a copied file, a template
  // file and a directory of them; all old.
  void SetUp() override {
    WriteFile(dir / "page.tmpl", "{{ define \"page\" }}<{{ .Content }}>{{ end }}");
    WriteFile(dir / "layouts/extra.tmpl", "{{ define \"extra\" }}x{{ end }}");
    WriteFile(dir / "config",
              "TEMPLATES = page.tmpl layouts\nSOURCE = src\nOUTPUT = out\n\n"
              "blog/*.md:\n\text .html\n\ttemplate page\n\n"
              "index.html: blog/*.md\n\tinner-template\n\n");
    WriteFile(dir / "src/blog/a.md", "a");
    WriteFile(dir / "src/blog/b.md", "b");
    WriteFile(dir / "src/index.html",
              "{{ range .Site.Pages.Children \"blog/\" }}{{ .Source }} {{ end }}");
    WriteFile(dir / "src/static/s.css", "css");
    testing::AgeTree(dir.path(), kOld);
  }
  testing::RunResult Build(std::vector<std::string> args = {}) {
    args.push_back("config");
    return RunKelvara(args, dir.path(), user);
  }
  std::string Explain(const std::string& page) {
    return RunKelvara({"--explain", page, "config"}, dir.path()).out;
  }
  TempDir dir;
  int user = -1;  // who builds: the test's own user unless set
};

TEST_F(IncrementalTest, VanishedPagesTakeTheirOutputsAndOnlyThose) {
  ASSERT_EQ(Build().status, 0);
  // A user's own files in the output directory, one beside a page's output.
  WriteFile(dir / "out/robots.txt", "mine");
  WriteFile(dir / "out/blog/notes.txt", "mine too");

  std::filesystem::remove(dir / "src/blog/a.md");
  std::filesystem::remove(dir / "src/static/s.css");
  auto r = Build();
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Removing out/blog/a.html\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Removing out/static/s.css\n"), std::string::npos) << r.out;
  EXPECT_FALSE(Exists(dir / "out/blog/a.html"));
  EXPECT_FALSE(Exists(dir / "out/static"));                   // left empty: removed too
  EXPECT_EQ(ReadFile(dir / "out/index.html"), "blog/b.md ");  // the index saw it go
  EXPECT_EQ(ReadFile(dir / "out/robots.txt"), "mine");
  EXPECT_EQ(ReadFile(dir / "out/blog/notes.txt"), "mine too");

  // A rename: the new output, the index, and the old output gone.
  std::filesystem::rename(dir / "src/blog/b.md", dir / "src/blog/c.md");
  r = Build();
  EXPECT_FALSE(Exists(dir / "out/blog/b.html"));
  EXPECT_EQ(ReadFile(dir / "out/blog/c.html"), "<b>");
  EXPECT_EQ(ReadFile(dir / "out/index.html"), "blog/c.md ");
  EXPECT_EQ(ReadFile(dir / "out/blog/notes.txt"), "mine too");
}

// Without a usable record nothing is removed: kelvara cannot tell its own
// outputs from the user's.
TEST_F(IncrementalTest, NoRecordNoRemoval) {
  const std::string record = dir / ".kelvara-build";
  struct Case {
    const char* name;
    std::function<void()> spoil;
  };
  const Case cases[] = {
      {"missing", [&] { std::filesystem::remove(record); }},
      {"foreign", [&] { WriteFile(record, "something else entirely\n"); }},
      {"damaged", [&] { WriteFile(record, ReadFile(record).substr(0, 40)); }},
  };
  for (const auto& c : cases) {
    WriteFile(dir / "src/blog/a.md", "a");
    SetMtime(dir / "src/blog/a.md", kOld);
    ASSERT_EQ(Build().status, 0) << c.name;
    c.spoil();
    std::filesystem::remove(dir / "src/blog/a.md");
    auto r = Build();
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_EQ(r.out.find("Removing"), std::string::npos) << c.name << "\n" << r.out;
    EXPECT_TRUE(Exists(dir / "out/blog/a.html")) << c.name;
    std::filesystem::remove(dir / "out/blog/a.html");
  }
}

// A record naming paths outside the output directory, or through a link, is
// never followed.
TEST_F(IncrementalTest, RecordNeverLeadsOutside) {
  ASSERT_EQ(Build().status, 0);
  WriteFile(dir / "outside/victim.html", "keep");
  std::filesystem::create_directories(dir / "out/linked");
  std::filesystem::remove(dir / "out/linked");
  std::filesystem::create_directory_symlink(dir / "outside", dir / "out/linked");
  std::filesystem::create_directories(dir / "out/was-a-file.html");
  WriteFile(dir / "out/was-a-file.html/inner", "mine");
  WriteFile(dir / "out/now-a-link.html", "x");
  std::filesystem::remove(dir / "out/now-a-link.html");
  std::filesystem::create_symlink(dir / "outside/victim.html", dir / "out/now-a-link.html");

  auto write = [&](const std::vector<std::string>& outputs) {
    BuildRecord next;
    for (const auto& o : outputs) next.AddOutput(o, BuildRecord::Kind::kFile);
    next.Save(dir / ".kelvara-build", BuildRecord());
  };
  // Through a link; a directory where a file was; a link where a file was.
  write({"linked/victim.html", "was-a-file.html", "now-a-link.html"});
  auto r = Build();
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(ReadFile(dir / "outside/victim.html"), "keep");
  EXPECT_TRUE(Exists(dir / "out/was-a-file.html/inner"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "out/now-a-link.html"));
  // Leaving the output directory: the whole record is damaged.
  WriteFile(dir / "out/blog/stale.html", "stale");
  write({"blog/stale.html", "../outside/victim.html"});
  r = Build();
  EXPECT_EQ(ReadFile(dir / "outside/victim.html"), "keep");
  EXPECT_TRUE(Exists(dir / "out/blog/stale.html"));
}

TEST_F(IncrementalTest, ReadOnlyOutputDirectoryFails) {
  user = testing::UnprivilegedOwner(dir.path());
  ASSERT_EQ(Build().status, 0);
  std::filesystem::remove(dir / "src/blog/a.md");
  std::filesystem::remove(dir / "src/static/s.css");
  chmod((dir / "out/blog").c_str(), 0555);
  auto r = Build();
  chmod((dir / "out/blog").c_str(), 0755);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Error: remove out/blog/a.html: permission denied"), std::string::npos)
      << r.out;
  // Nothing else is removed in that build; the next one tries again.
  EXPECT_TRUE(Exists(dir / "out/static/s.css"));
  r = Build();
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_FALSE(Exists(dir / "out/blog/a.html"));
  EXPECT_FALSE(Exists(dir / "out/static/s.css"));
}

// Each reason a page is rebuilt, as --explain gives it (with the page that
// causes it) and as -v prints it.
TEST_F(IncrementalTest, ReasonLines) {
  struct Case {
    const char* name;
    std::function<void()> change;
    std::string page;
    std::string explained;  // --explain's lines
    std::vector<std::string> args = {};
  };
  const std::string tmpl = dir / "page.tmpl";
  const std::string tmplName = "page.tmpl";  // as the configuration names it
  const Case cases[] = {
      {"nothing", [] {}, "blog/a.md", "blog/a.md: up to date\n"},
      {"output missing", [&] { std::filesystem::remove(dir / "out/blog/a.html"); }, "blog/a.md",
       "blog/a.md: output missing\n"},
      {"source newer", [&] { SetMtime(dir / "src/blog/a.md", 4102444800); }, "blog/a.md",
       "blog/a.md: source newer than output\n"},
      {"older copy put back",
       [&] {
         WriteFile(dir / "src/blog/a.md", "A");
         SetMtime(dir / "src/blog/a.md", kOld - 10);
       },
       "blog/a.md", "blog/a.md: source changed since last build\n"},
      {"newer configuration", [&] { SetMtime(dir / "config", 4102444800); }, "blog/a.md",
       "blog/a.md: configuration changed\n"},
      {"older configuration", [&] { SetMtime(dir / "config", kOld - 10); }, "static/s.css",
       "static/s.css: configuration changed\n"},
      {"newer template", [&] { SetMtime(tmpl, 4102444800); }, "blog/a.md",
       "blog/a.md: template " + tmplName + " changed\n"},
      {"template put back", [&] { SetMtime(tmpl, kOld - 10); }, "static/s.css",
       "static/s.css: template " + tmplName + " changed\n"},
      {"template gone from its directory",
       [&] { std::filesystem::remove(dir / "layouts/extra.tmpl"); }, "static/s.css",
       "static/s.css: template layouts/extra.tmpl changed\n"},
      {"older template added to the directory",
       [&] {
         WriteFile(dir / "layouts/added.tmpl", "{{ define \"added\" }}y{{ end }}");
         SetMtime(dir / "layouts/added.tmpl", kOld - 10);
       },
       "static/s.css", "static/s.css: template layouts/added.tmpl changed\n"},
      {"dependency rebuilt", [&] { SetMtime(dir / "src/blog/b.md", 4102444800); }, "index.html",
       "index.html: depends on blog/b.md (rebuilt)\nblog/b.md: source newer than output\n"},
      {"dependency removed", [&] { std::filesystem::remove(dir / "src/blog/b.md"); },
       "out/index.html", "index.html: depends on blog/b.md (removed)\n"},
      {"forced", [] {}, "blog/a.md", "blog/a.md: forced\n", {"-f"}},
  };
  for (const auto& c : cases) {
    // A fresh, settled site built once.
    WriteFile(dir / "src/blog/a.md", "a");
    WriteFile(dir / "src/blog/b.md", "b");
    WriteFile(dir / "layouts/extra.tmpl", "{{ define \"extra\" }}x{{ end }}");
    std::filesystem::remove(dir / "layouts/added.tmpl");
    testing::AgeTree(dir / "src", kOld);
    testing::AgeTree(dir / "layouts", kOld);
    SetMtime(dir / "config", kOld);
    SetMtime(tmpl, kOld);
    ASSERT_EQ(Build().status, 0) << c.name;
    c.change();
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--explain", c.page, "config"});
    EXPECT_EQ(RunKelvara(args, dir.path()).out, c.explained) << c.name;
    std::vector<std::string> verbose = c.args;
    verbose.push_back("-v");
    auto r = Build(verbose);
    std::string first = c.explained.substr(0, c.explained.find('\n'));
    std::string source = first.substr(0, first.find(':'));
    std::string reason = first.substr(first.find(": ") + 2);
    if (reason == "up to date") {
      EXPECT_EQ(r.out.find("Rebuilding " + source), std::string::npos) << c.name << r.out;
    } else {
      EXPECT_NE(r.out.find("Rebuilding " + source + ": " + reason + "\n"), std::string::npos)
          << c.name << "\n"
          << r.out;
    }
  }
}

TEST_F(IncrementalTest, FailedPageIsTriedAgain) {
  ASSERT_EQ(Build().status, 0);
  WriteFile(dir / "src/blog/a.md", "{{ .Nope }}");
  WriteFile(dir / "config",
            "TEMPLATES = page.tmpl\nSOURCE = src\nOUTPUT = out\n\n"
            "blog/*.md:\n\text .html\n\tinner-template\n\ttemplate page\n\n"
            "index.html: blog/*.md\n\tinner-template\n\n");
  testing::AgeTree(dir / "src", kOld + 10);
  SetMtime(dir / "config", kOld + 10);
  auto r = Build();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(ReadFile(dir / "out/blog/a.html"), "<a>");  // the old output stays
  EXPECT_EQ(Explain("blog/a.md"), "blog/a.md: failed in the last build\n");
  r = Build();
  EXPECT_EQ(r.status, 1);  // still failing, still reported
  WriteFile(dir / "src/blog/a.md", "fixed");
  SetMtime(dir / "src/blog/a.md", kOld + 20);
  r = Build();
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(ReadFile(dir / "out/blog/a.html"), "<fixed>");
}

// A source that cannot be read fails its page: reported, not written (no
// output made of part of it), the rest built, status 1.
TEST_F(IncrementalTest, UnreadableSourceFailsItsPage) {
  std::filesystem::create_symlink("nowhere.md", dir / "src/blog/c.md");
  auto r = Build();
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Error: "), std::string::npos) << r.out;
  EXPECT_FALSE(Exists(dir / "out/blog/c.html"));
  EXPECT_EQ(ReadFile(dir / "out/blog/a.html"), "<a>");
  EXPECT_EQ(Build().status, 1);  // tried, and reported, again
}

// A tag page lists the pages with its tag: it is rebuilt when that set
// changes, also when its rule names no dependencies, and goes with its last
// page.
TEST_F(IncrementalTest, TagPagesFollowTheirSetOfPages) {
  WriteFile(dir / "page.tmpl",
            "{{ define \"tag\" }}{{ range .Site.Pages.WithTag .Title }}{{ .Source }} "
            "{{ end }}{{ end }}");
  WriteFile(dir / "config",
            "TEMPLATES = page.tmpl\nSOURCE = src\nOUTPUT = out\n\n"
            "blog/*.md:\n\tconfig\n\text .html\n\ttags tags/*.tag\n\n"
            "*.tag:\n\text .html\n\ttemplate tag\n");
  WriteFile(dir / "src/blog/a.md", "tags: x\n----\na");
  WriteFile(dir / "src/blog/b.md", "tags: y\n----\nb");
  testing::AgeTree(dir.path(), kOld);
  ASSERT_EQ(Build().status, 0);
  EXPECT_EQ(ReadFile(dir / "out/tags/x.html"), "blog/a.md ");

  WriteFile(dir / "src/blog/b.md", "tags: x\n----\nb");
  SetMtime(dir / "src/blog/b.md", kOld + 10);
  EXPECT_EQ(Explain("tags/x.tag"), "tags/x.tag: pages tagged x changed\n");
  auto r = Build();
  EXPECT_EQ(ReadFile(dir / "out/tags/x.html"), "blog/b.md blog/a.md ");
  EXPECT_FALSE(Exists(dir / "out/tags/y.html")) << r.out;  // its last page left it
  EXPECT_NE(r.out.find("Removing out/tags/y.html\n"), std::string::npos) << r.out;
}

// In watch mode a deleted post leaves the index and its tag page, and its
// output goes.
TEST(IncrementalWatchTest, DeletedPostGoes) {
  TempDir dir;
  ASSERT_EQ(RunKelvara({"-i", "site"}, dir.path()).status, 0);
  WriteFile(dir / "site/src/blog/second.md",
            "title: Second post\ndate: 2013-01-01\ntags: news\n----\nSecond.");
  std::string log = dir / "watch.log";
  testing::WatchProcess watch(dir.path(), "site/config",
                              std::to_string(hotreload::testing::FreePort()), log);
  const std::string post = dir / "site/site/blog/second/index.html";
  const std::string tag = dir / "site/site/tags/news/index.html";
  using hotreload::testing::WaitFor;
  bool built = WaitFor([&] { return Exists(post) && Exists(tag); }, std::chrono::seconds(30));
  EXPECT_TRUE(built) << ReadFile(log);
  // The server is up once the first build is written; give it its watches.
  WaitFor([&] { return ReadFile(log).find("Starting server") != std::string::npos; },
          std::chrono::seconds(30));
  std::filesystem::remove(dir / "site/src/blog/second.md");
  bool gone = WaitFor(
      [&] {
        return !Exists(post) && !Exists(tag) &&
               ReadFile(dir / "site/site/index.html").find("Second post") == std::string::npos &&
               ReadFile(dir / "site/site/blog.atom").find("Second post") == std::string::npos;
      },
      std::chrono::seconds(30));
  EXPECT_TRUE(gone) << ReadFile(log);
  EXPECT_NE(ReadFile(log).find("Removing site/site/blog/second/index.html"), std::string::npos)
      << ReadFile(log);
}

// In watch mode a configuration that no longer parses is reported like any
// build error, the server goes on with the last good output, and the next
// good configuration builds again.
TEST(IncrementalWatchTest, BrokenConfigurationIsReportedAndWatchingGoesOn) {
  TempDir dir;
  ASSERT_EQ(RunKelvara({"-i", "site"}, dir.path()).status, 0);
  std::string log = dir / "watch.log";
  testing::WatchProcess watch(dir.path(), "site/config",
                              std::to_string(hotreload::testing::FreePort()), log);
  using hotreload::testing::WaitFor;
  auto printed = [&](const std::string& text) {
    return WaitFor([&] { return ReadFile(log).find(text) != std::string::npos; },
                   std::chrono::seconds(30));
  };
  ASSERT_TRUE(printed("Serving at ")) << ReadFile(log);
  const std::string config = ReadFile(dir / "site/config");
  const std::string index = ReadFile(dir / "site/site/index.html");
  WriteFile(dir / "site/config", config + "\nno colon here\n\tmarkdown\n");
  EXPECT_TRUE(printed("Fatal error: Cannot parse rule, ':' not found in 'no colon here'\n"))
      << ReadFile(log);
  EXPECT_TRUE(printed(" after a change to site/config (1 error)\n")) << ReadFile(log);
  EXPECT_TRUE(watch.Alive());
  EXPECT_EQ(ReadFile(dir / "site/site/index.html"), index);  // the last good output stays

  WriteFile(dir / "site/config", config);
  WriteFile(dir / "site/src/blog/later.md", "title: Later\ndate: 2013-02-01\n----\nLater.");
  EXPECT_TRUE(WaitFor([&] { return Exists(dir / "site/site/blog/later/index.html"); },
                      std::chrono::seconds(30)))
      << ReadFile(log);
  EXPECT_TRUE(watch.Alive());
}

// The verbose lines tell a file opened from a header handed over from the
// kept headers (the file is not opened then).
TEST(PageReadLineTest, SaysWhetherTheFileWasOpened) {
  testing_site::TestSite t;
  Rule& rule = t.AddRule("*.md:", {"config"});
  auto page = std::make_unique<Page>(&t.site(), &rule, "*.md", "a.md", Time());
  page->PrefetchKnownHead("title: A\n----\n", 20);
  SetVerbose(true);
  std::string out = testing_site::Printed([&] { (void)page->Peek(); });
  SetVerbose(false);
  EXPECT_EQ(out, "Page 'site/src/a.md' was not opened: its header came from the kept headers\n");

  auto opened = std::make_unique<Page>(&t.site(), &rule, "*.md", "b.md", Time());
  opened->PrefetchHead("title: B\n----\nbody", 18, true, Error());
  SetVerbose(true);
  out = testing_site::Printed([&] { (void)opened->Peek(); });
  SetVerbose(false);
  EXPECT_EQ(out, "Page 'site/src/b.md' was read, is of length 18\n");
}

}  // namespace
}  // namespace kelvara

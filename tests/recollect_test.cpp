// Watch mode's collection from the changed paths: after each kind of edit the
// pages are the ones a fresh collection makes, in the same order, and the
// output is a clean build's; edits it cannot follow go the whole way.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "functions/template_funcs.h"
#include "processors/registry.h"
#include "site/build_record.h"
#include "site/site.h"
#include "support/edit_sequence.h"
#include "support/testutil.h"

namespace kelvara {
namespace {

namespace fs = std::filesystem;
using testing::CleanBuild;
using testing::Diff;
using testing::Edits;
using testing::TempDir;
using testing::Tree;
using testing::WriteFile;

// Keeps what the builds print out of the test's output.
struct Quiet {
  Quiet() { ::testing::internal::CaptureStdout(); }
  ~Quiet() { ::testing::internal::GetCapturedStdout(); }
};

std::unique_ptr<Site> Open(const std::string& config) {
  auto site = NewSite(config, &BuiltinProcessors(), TemplateFunctions(), false, /*keep=*/true);
  EXPECT_TRUE(site.ok()) << site.error().message();
  return site.ok() ? std::move(*site) : nullptr;
}

// What a collection made, in site order.
std::vector<std::string> PagesOf(const Site& site) {
  std::vector<std::string> out;
  for (const Page* p : *site.Pages) {
    std::string tags;
    if (p->Tags) {
      for (const auto& t : *p->Tags) tags += t + ",";
    }
    out.push_back(p->Source + " -> " + p->Path + " [" + p->Title + "] " + tags);
  }
  return out;
}

std::string Post(const std::string& title, const std::string& date, const std::string& tags) {
  return "title: " + title + "\ndate: " + date + "\ntags: " + tags + "\n----\nText of " + title +
         ".\n";
}

// A stylesheet in a subdirectory, and the newest post longer than what is
// read with its header (the feed shows its text, read again from where the
// header ends).
void AddToBlog(const std::string& work) {
  WriteFile(work + "/src/static/img/a.css", "a");
  std::string body;
  for (int i = 0; body.size() < 9000; ++i)
    body += "Line " + std::to_string(i) + " of the long post.\n";
  WriteFile(work + "/src/blog/long.md", Post("Long", "2030-01-01", "news") + body);
}

struct Case {
  const char* name;
  // Edits the sources below `src`; returns the paths the watcher reports.
  std::function<std::vector<std::string>(const std::string& src, const std::string& dir)> edit;
  bool recollected;  // the changed files alone are looked at
};

const Case kCases[] = {
    {"a post's body",
     [](const std::string& src, const std::string&) {
       WriteFile(src + "/blog/post1.md", Post("Post post1.md", "2020-01-05", "news") + "More.\n");
       return std::vector<std::string>{src + "/blog/post1.md"};
     },
     true},
    {"a post's title and date, which move it in site order",
     [](const std::string& src, const std::string&) {
       WriteFile(src + "/blog/post2.md", Post("Moved", "2021-06-01", "web"));
       return std::vector<std::string>{src + "/blog/post2.md"};
     },
     true},
    {"a tag no post had",
     [](const std::string& src, const std::string&) {
       WriteFile(src + "/blog/post0.md", Post("Tagged", "2020-02-02", "brandnew, news"));
       return std::vector<std::string>{src + "/blog/post0.md"};
     },
     true},
    {"a post added",
     [](const std::string& src, const std::string&) {
       WriteFile(src + "/blog/post10.md", Post("Added", "2020-03-03", "misc"));
       return std::vector<std::string>{src + "/blog/post10.md"};
     },
     true},
    {"a post removed",
     [](const std::string& src, const std::string&) {
       fs::remove(src + "/blog/post3.md");
       return std::vector<std::string>{src + "/blog/post3.md"};
     },
     true},
    {"a post renamed",
     [](const std::string& src, const std::string&) {
       fs::rename(src + "/blog/post1.md", src + "/blog/a-first.md");
       return std::vector<std::string>{src + "/blog/post1.md", src + "/blog/a-first.md"};
     },
     true},
    {"a file added beside others in a subdirectory",
     [](const std::string& src, const std::string&) {
       WriteFile(src + "/static/img/0.css", "zero");
       WriteFile(src + "/static/img/b.css", "bee");
       return std::vector<std::string>{src + "/static/img/b.css", src + "/static/img/0.css"};
     },
     true},
    {"a subdirectory removed with the files the watcher names",
     [](const std::string& src, const std::string&) {
       std::vector<std::string> gone;
       for (const auto& e : fs::directory_iterator(src + "/static/img")) gone.push_back(e.path());
       gone.push_back(src + "/static/img");
       fs::remove_all(src + "/static/img");
       return gone;
     },
     true},
    {"an output deleted by hand, and another post edited",
     [](const std::string& src, const std::string& dir) {
       fs::remove(dir + "/out/blog/post1/index.html");
       WriteFile(src + "/blog/post2.md", Post("Post post2.md", "2020-01-06", "web") + "More.\n");
       return std::vector<std::string>{src + "/blog/post2.md"};
     },
     true},
    {"an editor's scratch file, gone by now",
     [](const std::string& src, const std::string&) {
       return std::vector<std::string>{src + "/blog/4913"};
     },
     true},
    {"a subdirectory moved away, named alone",
     [](const std::string& src, const std::string& dir) {
       fs::rename(src + "/static/img", dir + "/img");
       return std::vector<std::string>{src + "/static/img"};
     },
     false},
    {"a directory added",
     [](const std::string& src, const std::string&) {
       WriteFile(src + "/extra/x.css", "x");
       return std::vector<std::string>{src + "/extra", src + "/extra/x.css"};
     },
     false},
    {"a link added",
     [](const std::string& src, const std::string&) {
       fs::create_symlink("post1.md", src + "/blog/linked.md");
       return std::vector<std::string>{src + "/blog/linked.md"};
     },
     false},
    {"the configuration",
     [](const std::string&, const std::string& dir) {
       WriteFile(dir + "/config", testing::Config(1));
       return std::vector<std::string>{dir + "/config"};
     },
     false},
    {"the template, unnamed",  // the file's status alone tells
     [](const std::string& src, const std::string& dir) {
       WriteFile(dir + "/site.tmpl",
                 std::string(testing::kTemplate) + "{{ define \"x\" }}{{ end }}");
       return std::vector<std::string>{src + "/blog/post1.md"};
     },
     false},
    {"a template file added to the template directory, and a post edited",
     [](const std::string& src, const std::string& dir) {
       WriteFile(dir + "/layouts/l1.tmpl", "{{ define \"foot\" }}from l1{{ end }}\n");
       WriteFile(src + "/blog/post1.md", Post("Post post1.md", "2020-01-05", "news") + "More.\n");
       return std::vector<std::string>{src + "/blog/post1.md"};
     },
     false},
    {"the whole tree (a rescan)",
     [](const std::string& src, const std::string&) {
       WriteFile(src + "/blog/post1.md", Post("Rescanned", "2020-01-05", "news"));
       return std::vector<std::string>{src};
     },
     false},
};

TEST(RecollectTest, EachEditGivesAFreshCollectionAndACleanBuild) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const std::string work = tmp / "work";
    Edits blog(work, 1, /*byHand=*/false);  // four posts, an index, a feed, a stylesheet
    AddToBlog(work);
    Quiet quiet;
    auto site = Open(work + "/config");
    ASSERT_TRUE(site);
    ASSERT_FALSE(site->Render());
    // Collected again with every output there: what was kept of the
    // outputs then is out of date after the edit.
    ASSERT_FALSE(site->Reconfig());
    ASSERT_FALSE(site->Render());
    auto changed = c.edit(site->Source, work);
    bool recollected = site->Recollect(changed);
    if (!recollected) {
      ASSERT_FALSE(site->Reconfig());
    }
    auto fresh = Open(work + "/config");
    ASSERT_TRUE(fresh);
    EXPECT_EQ(PagesOf(*site), PagesOf(*fresh));
    ASSERT_FALSE(site->Render());
    EXPECT_EQ(recollected, c.recollected);
    const std::string clean = tmp / "clean";
    auto built = CleanBuild(work, clean);
    ASSERT_EQ(built.status, 0) << built.out << built.err;
    auto got = Tree(work + "/out");
    auto want = Tree(clean + "/out");
    EXPECT_TRUE(got == want) << Diff(got, want);
  }
}

// Edits in a row, each collected from the last: what was kept is kept up to
// date, not only right after a whole collection.
TEST(RecollectTest, ASeriesOfEditsStaysFresh) {
  TempDir tmp;
  const std::string work = tmp / "work";
  Edits blog(work, 1, /*byHand=*/false);
  AddToBlog(work);
  Quiet quiet;
  auto site = Open(work + "/config");
  ASSERT_TRUE(site);
  ASSERT_FALSE(site->Render());
  int step = 0;
  for (const Case& c : kCases) {
    if (!c.recollected) continue;
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(site->Recollect(c.edit(site->Source, work)));
    auto fresh = Open(work + "/config");
    ASSERT_TRUE(fresh);
    EXPECT_EQ(PagesOf(*site), PagesOf(*fresh));
    ASSERT_FALSE(site->Render());
    const std::string clean = tmp / ("clean" + std::to_string(++step));
    ASSERT_EQ(CleanBuild(work, clean).status, 0);
    auto got = Tree(work + "/out");
    auto want = Tree(clean + "/out");
    EXPECT_TRUE(got == want) << Diff(got, want);
  }
}

// A rebuild that writes a new output has recorded it by the time it is
// announced: killed right after, the next build still knows the output is
// its own, and removes it once its page is gone.
TEST(RecollectTest, NewOutputsAreRecordedBeforeTheRebuildEnds) {
  TempDir tmp;
  const std::string work = tmp / "work";
  Edits blog(work, 1, /*byHand=*/false);
  // Enough pages that writing the record takes a while.
  for (int i = 0; i < 3000; ++i) {
    WriteFile(work + "/src/blog/bulk" + std::to_string(i) + ".md",
              Post("Bulk " + std::to_string(i), "2019-01-01", "bulk"));
  }
  Quiet quiet;
  auto site = Open(work + "/config");
  ASSERT_TRUE(site);
  ASSERT_FALSE(site->Render());
  WriteFile(work + "/src/blog/post10.md", Post("Added", "2020-03-03", "misc"));
  ASSERT_TRUE(site->Recollect({work + "/src/blog/post10.md"}));
  ASSERT_FALSE(site->Render());
  BuildRecord onDisk;
  onDisk.Load(BuildRecord::PathFor(work + "/config"));
  ASSERT_TRUE(onDisk.Loaded());
  bool listed = false;
  for (const auto& out : onDisk.Outputs()) listed = listed || out.path == "blog/post10/index.html";
  EXPECT_TRUE(listed);
}

// Whether a page is dropped for its date in the future depends on when it is
// collected: such a site is collected whole every time.
TEST(RecollectTest, APageWhoseDateComesIsShownByTheNextRebuild) {
  TempDir tmp;
  const std::string dir = tmp.path();
  WriteFile(dir + "/config",
            "SOURCE = src\nOUTPUT = out\n\n*.md:\n\tconfig\n\tignorefuture\n\text .html\n");
  std::time_t soon = std::time(nullptr) + 2;
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", std::gmtime(&soon));
  WriteFile(dir + "/src/soon.md", std::string("date: ") + date + "\n----\nsoon\n");
  WriteFile(dir + "/src/now.md", "date: 2020-01-01\n----\nnow\n");
  Quiet quiet;
  auto site = Open(dir + "/config");
  ASSERT_TRUE(site);
  ASSERT_FALSE(site->Render());
  EXPECT_FALSE(testing::Exists(dir + "/out/soon.html"));
  std::this_thread::sleep_until(std::chrono::system_clock::from_time_t(soon + 1));
  WriteFile(dir + "/src/now.md", "date: 2020-01-01\n----\nnow again\n");
  EXPECT_FALSE(site->Recollect({site->Source + "/now.md"}));
  ASSERT_FALSE(site->Reconfig());
  ASSERT_FALSE(site->Render());
  EXPECT_TRUE(testing::Exists(dir + "/out/soon.html"));
}

}  // namespace
}  // namespace kelvara

// Attempts to make a build write or read outside its trees: links in the
// output, links from the source used by a later build, hostile tags and
// forged kept listings. Each one leaves the world outside untouched.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <ostream>

#include "base/kept_file.h"
#include "site/kept_listing.h"
#include "support/testutil.h"

namespace kelvara {
namespace {

namespace fs = std::filesystem;
using testing::Exists;
using testing::ReadFile;
using testing::RunKelvara;
using testing::TempDir;
using testing::WriteFile;

// The files below `dir`, links not followed.
std::vector<std::string> Files(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    out.push_back(fs::relative(it->path(), dir).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

const std::string kPost = "title: Second\ntags: news\n----\nsecond post\n";

struct EscapeCase {
  const char* name;
  // Sets the scene in the project `p` with `outside` as the world around,
  // before the second of two builds.
  std::function<void(const TempDir& p, const std::string& outside)> before;
  std::string printed;  // a part of what the second build prints
  std::function<void(const TempDir& p)> check;
};

// The log names a case, not its bytes.
void PrintTo(const EscapeCase& c, std::ostream* os) { *os << c.name; }

class EscapeTest : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeTest, NothingOutsideIsWrittenOrRead) {
  TempDir p, outside;
  WriteFile(outside / "secret.txt", "outside");
  // Where a stale output would be, were the output's links followed.
  WriteFile(outside / "first/index.html", "outside");
  ASSERT_EQ(RunKelvara({"-i", "site"}, p.path()).status, 0);
  ASSERT_EQ(RunKelvara({"site/config"}, p.path()).status, 0);
  const std::vector<std::string> world = Files(outside.path());
  GetParam().before(p, outside.path());
  // The build may fail (exit status 1) where it cannot write a page.
  auto r = RunKelvara({"-v", "site/config"}, p.path());
  EXPECT_EQ(Files(outside.path()), world) << r.out;
  EXPECT_EQ(ReadFile(outside / "secret.txt"), "outside");
  EXPECT_EQ(ReadFile(outside / "first/index.html"), "outside");
  EXPECT_NE(r.out.find(GetParam().printed), std::string::npos) << r.out;
  if (GetParam().check) GetParam().check(p);
  // Nothing of the outside came in either.
  for (const std::string& f : Files(p / "site/site")) {
    struct stat st {};
    if (lstat((p / ("site/site/" + f)).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      EXPECT_NE(ReadFile(p / ("site/site/" + f)), "outside") << f;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Build, EscapeTest,
    ::testing::Values(
        // A link where an output directory belongs is an error naming the page.
        EscapeCase{"LinkInTheOutput",
                   [](const TempDir& p, const std::string& outside) {
                     fs::remove_all(p / "site/site/blog");
                     fs::create_symlink(outside, p / "site/site/blog");
                     WriteFile(p / "site/src/blog/first.md",
                               ReadFile(p / "site/src/blog/first.md") + "\nchanged\n");
                   },
                   "Unable to render page 'blog/first.md': ", nullptr},
        // The same for a file that is copied.
        EscapeCase{"LinkInTheOutputOfACopy",
                   [](const TempDir& p, const std::string& outside) {
                     fs::remove_all(p / "site/site/static");
                     fs::create_symlink(outside, p / "site/site/static");
                     WriteFile(p / "site/src/static/style.css",
                               ReadFile(p / "site/src/static/style.css") + "\n/* more */\n");
                   },
                   "Unable to render page 'static/style.css': ", nullptr},
        // An output left by a removed page is not removed through a link.
        EscapeCase{"StaleOutputBehindALink",
                   [](const TempDir& p, const std::string& outside) {
                     fs::remove_all(p / "site/site/blog");
                     fs::create_symlink(outside, p / "site/site/blog");
                     fs::remove(p / "site/src/blog/first.md");
                   },
                   "Removing site/site/tags/blog/index.html", nullptr},
        // The link is at the final name: replaced, never written through.
        EscapeCase{
            "LinkAtTheOutputFile",
            [](const TempDir& p, const std::string& outside) {
              fs::remove(p / "site/site/index.html");
              fs::create_symlink(outside + "/secret.txt", p / "site/site/index.html");
              WriteFile(p / "site/src/index.html", ReadFile(p / "site/src/index.html") + "\n");
            },
            "Rendering index.html -> ",
            [](const TempDir& p) { EXPECT_FALSE(fs::is_symlink(p / "site/site/index.html")); }},
        // A source directory that is a link is copied as a link; the tag
        // pages of a later build must not go through it.
        EscapeCase{"SourceLinkUsedLater",
                   [](const TempDir& p, const std::string& outside) {
                     // No tags yet: the link is copied into the output.
                     std::string first = ReadFile(p / "site/src/blog/first.md");
                     first.erase(first.find("tags: blog\n"), 11);
                     WriteFile(p / "site/src/blog/first.md", first);
                     fs::remove_all(p / "site/site/tags");
                     fs::create_symlink(outside, p / "site/src/tags");
                     ASSERT_EQ(RunKelvara({"site/config"}, p.path()).status, 0);
                     ASSERT_TRUE(fs::is_symlink(p / "site/site/tags"));
                     WriteFile(p / "site/src/blog/second.md", kPost);
                   },
                   "Unable to render page 'tags/news.tag': ", nullptr},
        // A tag climbing into the blog would replace a post.
        EscapeCase{"TagIntoAnotherPart",
                   [](const TempDir& p, const std::string&) {
                     WriteFile(p / "site/src/blog/second.md",
                               "title: Second\ntags: ../blog/first\n----\nsecond\n");
                   },
                   "tag '../blog/first' gives the path",
                   [](const TempDir& p) {
                     EXPECT_NE(ReadFile(p / "site/site/blog/first/index.html").find("First Post"),
                               std::string::npos);
                   }},
        // A kept listing that calls a link a directory would walk the other
        // tree and copy its files out.
        EscapeCase{"ForgedKeptListing",
                   [](const TempDir& p, const std::string& outside) {
                     fs::create_symlink(outside, p / "site/src/outlink");
                     ASSERT_EQ(RunKelvara({"site/config"}, p.path()).status, 0);
                     struct stat st {};
                     ASSERT_EQ(lstat((p / "site/src").c_str(), &st), 0);
                     // The source directory as the walk names it, its listing
                     // forged with a checksum that agrees.
                     ListingCache forged;
                     forged.Add("site/src", FileStamp::Of(st),
                                {{"blog", true},
                                 {"blog.atom", false},
                                 {"index.html", false},
                                 {"outlink", true},
                                 {"static", true}},
                                NowNanos() + 60'000'000'000);
                     forged.Save(p / "site/.kelvara-listing");
                   },
                   "Found page: outlink; rule: <nil>",
                   [](const TempDir& p) {
                     // Copied as the link it is, not walked as a directory.
                     EXPECT_TRUE(fs::is_symlink(p / "site/site/outlink"));
                   }}),
    [](const auto& info) { return info.param.name; });

// A listing kept with a checksum that agrees can still lie; a forced build
// reads every directory again and trusts none.
TEST(ForcedBuildTest, KeptListingsAreNotTrusted) {
  TempDir p;
  ASSERT_EQ(RunKelvara({"-i", "site"}, p.path()).status, 0);
  ASSERT_EQ(RunKelvara({"site/config"}, p.path()).status, 0);
  struct stat st {};
  ASSERT_EQ(lstat((p / "site/src").c_str(), &st), 0);
  ListingCache forged;  // index.html left out
  forged.Add("site/src", FileStamp::Of(st),
             {{"blog", true}, {"blog.atom", false}, {"static", true}}, NowNanos() + 60'000'000'000);
  forged.Save(p / "site/.kelvara-listing");
  auto trusted = RunKelvara({"-v", "site/config"}, p.path());
  ASSERT_EQ(trusted.status, 0);
  ASSERT_EQ(trusted.out.find("Found page: index.html;"), std::string::npos) << trusted.out;
  auto forced = RunKelvara({"-v", "-f", "site/config"}, p.path());
  ASSERT_EQ(forced.status, 0);
  EXPECT_NE(forced.out.find("Found page: index.html;"), std::string::npos) << forced.out;
  EXPECT_NE(ReadFile(p / "site/site/index.html").find("<html"), std::string::npos);
}

// Two pages writing one output path: the later in site order is left, and
// -v says which one replaced which.
TEST(OutputClashTest, LaterPageWinsAndVerboseSaysSo) {
  TempDir p;
  WriteFile(p / "t.tmpl", "{{ define \"p\" }}{{ .Title }}{{ end }}");
  WriteFile(p / "config",
            "TEMPLATES = t.tmpl\nSOURCE = src\nOUTPUT = out\n\n*.md:\n\tconfig\n\text .html\n\t"
            "template p\n\n*.html:\n\tconfig\n\ttemplate p\n");
  WriteFile(p / "src/a.html", "title: from html\n----\n");
  WriteFile(p / "src/a.md", "title: from md\n----\n");
  auto r = RunKelvara({"-v", "config"}, p.path());
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(ReadFile(p / "out/a.html"), "from md");
  EXPECT_NE(r.out.find("Page a.html is replaced at out/a.html by a.md, later in site order\n"),
            std::string::npos)
      << r.out;
}

// A build killed while writing leaves its temporary files; the next build
// that writes in their directory removes those whose writer is gone.
TEST(LeftoverTest, TemporaryFilesOfGoneWritersAreRemoved) {
  TempDir p;
  ASSERT_EQ(RunKelvara({"-i", "site"}, p.path()).status, 0);
  ASSERT_EQ(RunKelvara({"site/config"}, p.path()).status, 0);
  // A process id that is surely free: a child that has ended.
  pid_t gone = fork();
  if (gone == 0) _exit(0);
  waitpid(gone, nullptr, 0);
  const std::string dir = p / "site/site/blog/first/";
  const std::string left = dir + ".index.html.kelvara-" + std::to_string(gone) + "-7";
  const std::string alive = dir + ".index.html.kelvara-" + std::to_string(getpid()) + "-7";
  const std::string other = dir + ".notes.kelvara-draft";
  for (const std::string& f : {left, alive, other}) WriteFile(f, "partial");
  WriteFile(p / "site/src/blog/first.md", ReadFile(p / "site/src/blog/first.md") + "\nmore\n");
  ASSERT_EQ(RunKelvara({"site/config"}, p.path()).status, 0);
  EXPECT_FALSE(Exists(left));
  EXPECT_TRUE(Exists(alive));  // its writer still runs
  EXPECT_TRUE(Exists(other));  // not of our naming
}

}  // namespace
}  // namespace kelvara

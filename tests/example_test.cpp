// The example site of --init: the files it writes, how it writes them, how
// it fails, and that the written site builds incrementally.
#include "cli/example.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <ctime>
#include <string>
#include <vector>

#include "functions/template_funcs.h"
#include "support/testutil.h"
#include "template/set.h"

namespace kelvara {
namespace {

using testing::Exists;
using testing::ReadFile;
using testing::RunKelvara;
using testing::SetMtime;
using testing::TempDir;

// The order counts: the first test compares this list with ExampleFiles() element by element, so a
// file added, removed or moved there must change here too. The later tests only walk it as a set
// of paths.
const std::vector<std::string> kNames = {"config",
                                         "Makefile",
                                         "site.tmpl",
                                         "src/index.html",
                                         "src/blog/first.md",
                                         "src/blog.atom",
                                         "src/static/style.css"};

// lstat does not follow links, so a symbolic link would report its own mode and not its target's.
// The mask drops the file type bits: a regular file's 0100644 comes out as 0644. If lstat fails,
// the zeroed struct gives mode 0.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Sets the umask for one test and restores it.
class Umask {
 public:
  // umask() sets the new mask and returns the previous one, so this single call both applies and
  // saves. The mask belongs to the whole process; the destructor puts it back even when an ASSERT
  // leaves the test early.
  explicit Umask(mode_t mask) : old_(umask(mask)) {}
  ~Umask() { umask(old_); }

 private:
  mode_t old_;
};

TEST(ExampleTest, WritesSevenFilesInOrderWithDirectoriesAndModes) {
  std::vector<std::string> names;
  for (const auto& f : ExampleFiles()) names.emplace_back(f.name);
  EXPECT_EQ(names, kNames);

  TempDir tmp;
  // Neither "new" nor "new/site" exists yet, so the writer has to create the parent as well.
  const std::string dir = tmp / "new/site";
  // With no mask, the modes on disk are those the writer asked for. Under the common mask 022, a
  // request for 0666 would also end up as 0644 and pass unnoticed.
  Umask mask(0);
  ASSERT_FALSE(WriteExample(dir)) << "into a directory that does not exist yet";
  for (const auto& name : kNames) {
    const std::string path = dir + "/" + name;
    ASSERT_TRUE(Exists(path)) << name;
    EXPECT_EQ(ModeOf(path), 0644u) << name;
    std::string text = ReadFile(path);
    ASSERT_FALSE(text.empty()) << name;
    // The text must start with content, not with a blank or newline. The cast is needed because
    // isspace is undefined for negative char values, which bytes above 127 can be.
    EXPECT_FALSE(std::isspace(static_cast<unsigned char>(text[0]))) << name;
  }
  // The empty string stands for the site directory itself.
  for (const char* sub : {"", "/src", "/src/blog", "/src/static"}) {
    EXPECT_EQ(ModeOf(dir + sub), 0755u) << sub;
  }
}

TEST(ExampleTest, ContentsHoldWhatTheSiteNeeds) {
  TempDir tmp;
  ASSERT_FALSE(WriteExample(tmp.path()));
  const std::string config = ReadFile(tmp / "config");
  // rfind with position 0 can match only at the start, so a result of 0 means "begins with" and
  // anything else is npos. The same idiom is used for the other prefixes below.
  EXPECT_EQ(config.rfind("TEMPLATES = site.tmpl\nSOURCE = src\nOUTPUT = site\n", 0), 0u) << config;
  // Each part is an unbroken run of lines, so the order of a rule's commands and their tabs are
  // checked too. Where a part opens with two newlines, a blank line must come before the rule.
  for (const char* part :
       {"TITLE = Example Site\n", "AUTHOR = Your Name\n",
        "blog/*.md:\n\tconfig\n\text .html\n\tdirectorify\n\ttags tags/*.tag\n\tmarkdown\n"
        "\ttemplate post\n\ttemplate page\n",
        "\n\n*.tag: blog/*.md\n\text .html\n\tdirectorify\n\ttemplate tag\n\tmarkdown\n"
        "\ttemplate page\n",
        "\n\nblog.atom: blog/*.md\n\tinner-template\n",
        "\n\nindex.html: blog/*.md\n\tconfig\n\tinner-template\n\ttemplate page\n"}) {
    EXPECT_NE(config.find(part), std::string::npos) << part;
  }
  const std::string makefile = ReadFile(tmp / "Makefile");
  for (const char* part : {"KELVARA ?= kelvara\n", "compile:\n\t$(KELVARA) config\n",
                           "w:\n\t$(KELVARA) -w config\n"}) {
    EXPECT_NE(makefile.find(part), std::string::npos) << part;
  }
  const std::string tmpl = ReadFile(tmp / "site.tmpl");
  for (const char* name : {"header", "footer", "date", "page", "post", "tag"}) {
    // The search text stops at the closing quote, so a define ending in "}}" and one ending in
    // "-}}" both match.
    EXPECT_NE(tmpl.find("{{ define \"" + std::string(name) + "\""), std::string::npos) << name;
  }
  EXPECT_EQ(ReadFile(tmp / "src/blog/first.md")
                .rfind("title: First Post\ndate: 2012-12-12\ntags: blog\n----\n", 0),
            0u);
  EXPECT_EQ(ReadFile(tmp / "src/index.html").rfind("title: Main Page\n----\n", 0), 0u);
  EXPECT_EQ(ReadFile(tmp / "src/blog.atom").rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?>", 0),
            0u);
  EXPECT_EQ(ReadFile(tmp / "src/static/style.css").rfind("/*", 0), 0u);
}

TEST(ExampleTest, TemplatesParse) {
  TempDir tmp;
  ASSERT_FALSE(WriteExample(tmp.path()));
  tmpl::Set set("site", TemplateFunctions());
  ASSERT_FALSE(set.ParseFiles({tmp / "site.tmpl"})) << "site.tmpl";
  for (const char* name : {"header", "footer", "date", "page", "post", "tag"}) {
    EXPECT_TRUE(set.Has(name)) << name;
  }
  // The inner templates, parsed in a copy as the site does; the main page
  // without its header.
  std::string index = ReadFile(tmp / "src/index.html");
  // The 5 is the length of the separator with its newline. For "title: Main Page\n----\n" find
  // gives 17, so the text kept starts at 22. This relies on the separator being there, which the
  // previous test checks.
  index = index.substr(index.find("----\n") + 5);
  for (const auto& [name, text] :
       {std::pair{"index.html", index}, std::pair{"blog.atom", ReadFile(tmp / "src/blog.atom")}}) {
    tmpl::Set inner = set.Copy();
    Error err = inner.Parse(name, text);
    EXPECT_FALSE(err) << name << ": " << err.message();
  }
}

TEST(ExampleTest, SecondRunOverwritesExampleFilesOnly) {
  TempDir tmp;
  ASSERT_FALSE(WriteExample(tmp.path()));
  const std::string original = ReadFile(tmp / "config");
  // Three cases follow: an example file that was edited, a foreign file in a directory the example
  // also uses, and a foreign file at the top. Only the first may change.
  testing::WriteFile(tmp / "config", "edited");
  testing::WriteFile(tmp / "src/blog/second.md", "mine");
  testing::WriteFile(tmp / "notes.txt", "keep");
  ASSERT_FALSE(WriteExample(tmp.path()));
  EXPECT_EQ(ReadFile(tmp / "config"), original);
  EXPECT_EQ(ReadFile(tmp / "src/blog/second.md"), "mine");
  EXPECT_EQ(ReadFile(tmp / "notes.txt"), "keep");
}

TEST(ExampleTest, TargetThatIsAFileFailsClearly) {
  TempDir tmp;
  testing::WriteFile(tmp / "file", "x");
  Error err = WriteExample(tmp / "file");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "mkdir " + (tmp / "file") + ": not a directory");
  EXPECT_EQ(ReadFile(tmp / "file"), "x");

  auto run = RunKelvara({"--init", tmp / "file"});
  EXPECT_EQ(run.status, 1);
  // The command prints the library's message behind "Error: " and nothing else on this stream,
  // hence equality and not a search.
  EXPECT_EQ(run.out, "Error: mkdir " + (tmp / "file") + ": not a directory\n");
}

TEST(ExampleTest, ReadOnlyTargetFailsAndWritesNothing) {
  TempDir tmp;
  const std::string dir = tmp / "ro";
  // Mode 0555 allows listing and entering but not creating entries, so the directory exists and
  // the first file in it cannot be opened.
  ASSERT_EQ(mkdir(dir.c_str(), 0555), 0);
  // Permissions do not bind the superuser: run as a user they bind.
  const int user = testing::UnprivilegedOwner(tmp.path());
  auto run = RunKelvara({"--init", dir}, tmp.path(), user);
  // Write permission comes back before the checks, since entries cannot be removed from a
  // directory that lacks it, should the run have left some.
  chmod(dir.c_str(), 0755);
  EXPECT_EQ(run.status, 1) << run.out;
  // config is the first of the files, so its path is the one looked for in the error.
  EXPECT_NE(run.out.find("open " + dir + "/config: permission denied"), std::string::npos)
      << run.out;
  EXPECT_FALSE(Exists(dir + "/Makefile"));
}

TEST(ExampleTest, LinkAtAnExamplePathIsNotFollowed) {
  TempDir tmp;
  testing::WriteFile(tmp / "outside", "precious");
  const std::string dir = tmp / "site";
  ASSERT_FALSE(WriteExample(dir));
  ASSERT_EQ(unlink((dir + "/Makefile").c_str()), 0);
  ASSERT_EQ(symlink((tmp / "outside").c_str(), (dir + "/Makefile").c_str()), 0);
  Error err = WriteExample(dir);
  ASSERT_TRUE(err);
  // This is the system's text for ELOOP, which open gives for a link when told not to follow it.
  EXPECT_EQ(err.message(), "open " + dir + "/Makefile: too many levels of symbolic links");
  EXPECT_EQ(ReadFile(tmp / "outside"), "precious");
  // The files after the failed one are still written.
  EXPECT_TRUE(Exists(dir + "/src/static/style.css"));
}

TEST(ExampleTest, CommandLineWritesIntoRelativeDirectory) {
  TempDir tmp;
  // The relative name is taken from the working directory given as the second argument.
  auto run = RunKelvara({"--init", "fresh"}, tmp.path());
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.out, "");
  for (const auto& name : kNames) EXPECT_TRUE(Exists(tmp / "fresh/" + name)) << name;
}

// The written site, built by the real binary.
TEST(ExampleTest, SiteBuildsIncrementally) {
  TempDir tmp;
  ASSERT_FALSE(WriteExample(tmp.path()));
  const std::string config = tmp / "config";
  // Sources older than any output, so that only the edits below count.
  const long long past = 1000000000;
  for (const auto& name : kNames) SetMtime(tmp / name, past);

  auto first = RunKelvara({config});
  ASSERT_EQ(first.status, 0) << first.out;
  // Of the seven files, config, Makefile and site.tmpl are not pages. The four under src are, and
  // the tag "blog" of the first post adds a tag page: 4 + 1 = 5.
  EXPECT_EQ(first.out, "Rendering 5 changed pages of 5 total\n");
  for (const char* out : {"blog/first/index.html", "tags/blog/index.html", "blog.atom",
                          "index.html", "static/style.css"}) {
    EXPECT_TRUE(Exists(tmp / "site/" + out)) << out;
  }

  // blog/first.md becomes blog/first.html by ext and blog/first/index.html by directorify. The
  // page thus lies two directories deep, which is why its relative links start with "../../".
  const std::string post = ReadFile(tmp / "site/blog/first/index.html");
  for (const char* part :
       {"<!DOCTYPE html>", "<meta charset=\"utf-8\">",
        "<meta name=\"author\" content=\"Your Name\">",
        "title=\"Example Site feed\" href=\"../../blog.atom\"",
        "<title>Example Site: First Post</title>", "href=\"../../static/style.css\"",
        "<h1>First Post</h1>", "<time datetime=\"2012-12-12T00:00:00Z\">2012, December 12</time>",
        "<a href=\"/tags/blog/\">blog</a>", "<section>", "https://kelvara.example.org/",
        "</body>"}) {
    EXPECT_NE(post.find(part), std::string::npos) << part << "\n" << post;
  }
  const std::string tag = ReadFile(tmp / "site/tags/blog/index.html");
  EXPECT_NE(tag.find("Pages tagged with blog</h1>"), std::string::npos) << tag;
  EXPECT_NE(tag.find("<a href=\"../../blog/first/\">First Post</a>"), std::string::npos) << tag;
  const std::string index = ReadFile(tmp / "site/index.html");
  EXPECT_NE(index.find("<ul class=\"post-list\">"), std::string::npos) << index;
  EXPECT_NE(index.find(" - <a href=\"./blog/first/\">First Post</a>"), std::string::npos) << index;
  EXPECT_NE(index.find("<title>Example Site: Main Page</title>"), std::string::npos) << index;
  const std::string feed = ReadFile(tmp / "site/blog.atom");
  // The feed carries the post's HTML as escaped text, so a paragraph tag shows up as "&lt;p&gt;".
  for (const char* part :
       {"<feed xmlns=\"http://www.w3.org/2005/Atom\"", "<updated>2012-12-12T00:00:00Z</updated>",
        "<id>https://example.com/blog/first/</id>", "<title type=\"html\">First Post</title>",
        "<category term=\"blog\"/>", "<content type=\"html\">", "&lt;p&gt;This is the first post",
        "<generator uri=\"https://kelvara.example.org/\">kelvara</generator>"}) {
    EXPECT_NE(feed.find(part), std::string::npos) << part << "\n" << feed;
  }
  // The finished post page does contain a section element, so finding it here would mean the feed
  // had taken in the templates' wrapping along with the post's own text.
  EXPECT_EQ(feed.find("&lt;section&gt;"), std::string::npos) << feed;

  EXPECT_EQ(RunKelvara({config}).out, "Rendering 0 changed pages of 5 total\n");

  // An edited post: itself, its tag page, the feed and the main page.
  const long long later = static_cast<long long>(time(nullptr)) + 1000;
  // A time 1000 seconds ahead is newer than any output just written, however coarse the file
  // system's clock. Only style.css does not depend on the post, so 4 of 5 are rendered.
  SetMtime(tmp / "src/blog/first.md", later);
  EXPECT_EQ(RunKelvara({config}).out, "Rendering 4 changed pages of 5 total\n");

  // An edited template: every page.
  SetMtime(tmp / "src/blog/first.md", past);
  // The post was first set back to its old date, so the template is now the only newer file. The
  // count of 5 against 4 shows that a template edit reaches style.css as well.
  SetMtime(tmp / "site.tmpl", later);
  EXPECT_EQ(RunKelvara({config}).out, "Rendering 5 changed pages of 5 total\n");
}

}  // namespace
}  // namespace kelvara

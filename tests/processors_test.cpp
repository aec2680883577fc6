// Processors end to end: real sites built by the kelvara binary.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "functions/template_funcs.h"
#include "processors/pagination.h"
#include "processors/registry.h"
#include "site/site.h"
#include "support/testutil.h"

namespace kelvara {
namespace {

using testing::Exists;
using testing::ReadFile;
using testing::RunKelvara;
using testing::TempDir;
using testing::WriteFile;

// Config() and Script() lay out a site one level below the temporary directory, and Build() runs
// the binary from above it. A path wrongly taken relative to the working directory therefore ends
// up beside site/, where StrayFiles() finds it.
class ProcessorsSiteTest : public ::testing::Test {
 protected:
  // A site in dir/site with the given rules; built from dir, so Base is the
  // relative "site/".
  void Config(const std::string& rules, const std::string& templates = "") {
    // Written even when empty, since the configuration names page.tmpl in every case. A second
    // call replaces rules and templates but leaves sources and outputs alone, so a test can change
    // the rules of a site already built.
    WriteFile(dir / "site/page.tmpl", templates);
    WriteFile(dir / "site/config", "TEMPLATES = page.tmpl\nSOURCE = src\nOUTPUT = out\n\n" + rules);
  }
  void Script(const std::string& name, const std::string& body) {
    WriteFile(dir / ("site/" + name), "#!/bin/sh\n" + body + "\n");
    // The rules start the script by its name, which needs the execute bit as well as the #! line.
    chmod((dir / ("site/" + name)).c_str(), 0755);
  }
  testing::RunResult Build(std::vector<std::string> extra = {}) {
    // The configuration goes after the options. The vector is a copy, so the caller's list does
    // not grow.
    extra.push_back("site/config");
    return RunKelvara(extra, dir.path());
  }
  // Every file under the temporary directory outside site/.
  std::vector<std::string> StrayFiles() {
    std::vector<std::string> out;
    for (auto& e : std::filesystem::recursive_directory_iterator(dir.path())) {
      // The extra 1 skips the slash: /tmp/d/site/a under /tmp/d becomes site/a.
      std::string rel = e.path().string().substr(dir.path().size() + 1);
      if (rel.rfind("site", 0) != 0) out.push_back(rel);
    }
    return out;
  }
  TempDir dir;
};

TEST_F(ProcessorsSiteTest, PostsWithHeadersDatesAndTags) {
  Config(
      "blog/*.md:\n\tconfig\n\tdatefilename\n\text .html\n\tdirectorify\n\ttags tags/*.tag\n\n"
      "notes/*.md:\n\tyaml\n\text .html\n\n"
      "*.tag: blog/*.md\n\text .html\n\tdirectorify\n");
  WriteFile(dir / "site/src/blog/2014-05-06-first.md",
            "title: First\ntags: blog, news\n----\nfirst body\n");
  WriteFile(dir / "site/src/blog/2014-06-01-second.md",
            "---\ntitle: Second\ntags: news, web\n---\nsecond body\n");
  WriteFile(dir / "site/src/notes/n.md", "---\ntitle: Note\nhide: no\n---\nnote body\n");
  // With old times on the whole tree, the second build below cannot take a source for one changed
  // just before the first.
  testing::AgeTree(dir / "site", 1500000000);
  auto r = Build();
  EXPECT_EQ(r.status, 0);
  // Two posts, one note and three tag pages: blog, news and web. Both posts carry news, which
  // still makes one page.
  EXPECT_EQ(r.out, "Rendering 6 changed pages of 6 total\n");
  // Headers are cut off; header processors leave only the body.
  EXPECT_EQ(ReadFile(dir / "site/out/blog/first/index.html"), "first body\n");
  // This header is fenced with --- lines, though its rule says config like that of the first post.
  EXPECT_EQ(ReadFile(dir / "site/out/blog/second/index.html"), "second body\n");
  EXPECT_EQ(ReadFile(dir / "site/out/notes/n.html"), "note body\n");
  for (const char* tag : {"blog", "news", "web"}) {
    EXPECT_TRUE(Exists(dir / ("site/out/tags/" + std::string(tag) + "/index.html"))) << tag;
  }

  auto dump = RunKelvara({"--dump", "tags/news.tag", "site/config"}, dir.path());
  EXPECT_NE(dump.out.find("\"Title\": \"news\""), std::string::npos) << dump.out;
  // A tag page has no source file to take a time from, so it shows the epoch.
  EXPECT_NE(dump.out.find("\"ModTime\": \"1970-01-01T"), std::string::npos) << dump.out;
  dump = RunKelvara({"--dump", "blog/2014-05-06-first.md", "site/config"}, dir.path());
  // The header gives no date: this one comes from the file name, at midnight UTC.
  EXPECT_NE(dump.out.find("\"Date\": \"2014-05-06T00:00:00Z\""), std::string::npos) << dump.out;
  EXPECT_NE(dump.out.find("\"Tags\": [\n    \"blog\",\n    \"news\"\n  ]"), std::string::npos)
      << dump.out;

  // Nothing changed: the tag pages are up to date too.
  EXPECT_EQ(Build().out, "Rendering 0 changed pages of 6 total\n");
  // A post edited: it and every tag page (which depend on the posts) again.
  testing::SetMtime(dir / "site/src/blog/2014-06-01-second.md", 4102444800);
  EXPECT_EQ(Build().out, "Rendering 4 changed pages of 6 total\n");
}

TEST_F(ProcessorsSiteTest, TagPagesListTheirPosts) {
  Config(
      "blog/*.md:\n\tconfig\n\text .html\n\ttags tags/*.tag\n\ttemplate post\n\n"
      "*.tag: blog/*.md\n\text .html\n\ttemplate tag\n",
      "{{ define \"post\" }}[{{ .Title }}]{{ .Content }}{{ end }}"
      "{{ define \"tag\" }}{{ .Title }}:{{ range .Site.Pages.WithTag .Title }} {{ .Url }}"
      "{{ end }}{{ end }}");
  WriteFile(dir / "site/src/blog/first.md",
            "title: First\ndate: 2021-01-01\ntags: blog, news\n----\nA");
  WriteFile(dir / "site/src/blog/second.md",
            "title: Second\ndate: 2021-01-02\ntags: news, web\n----\nB");
  auto r = Build();
  EXPECT_EQ(r.out, "Rendering 5 changed pages of 5 total\n");
  EXPECT_EQ(ReadFile(dir / "site/out/blog/first.html"), "[First]A");
  EXPECT_EQ(ReadFile(dir / "site/out/tags/blog.html"), "blog: blog/first.html");
  // The newer post comes first, and the links show .html: listings see the address after the ext
  // command, not the source name.
  EXPECT_EQ(ReadFile(dir / "site/out/tags/news.html"), "news: blog/second.html blog/first.html");
  EXPECT_EQ(ReadFile(dir / "site/out/tags/web.html"), "web: blog/second.html");
}

TEST_F(ProcessorsSiteTest, HeaderWithNothingAfterShowsWholeSource) {
  Config("*.md:\n\tconfig\n");
  WriteFile(dir / "site/src/a.md", "title: A\n----\n");
  EXPECT_EQ(Build().status, 0);
  // With no body to show, the text falls back to the source, header and separator included. One
  // character after the separator would be enough to get the header cut off.
  EXPECT_EQ(ReadFile(dir / "site/out/a.md"), "title: A\n----\n");
}

TEST_F(ProcessorsSiteTest, TwelvePostsPaginated) {
  Config(
      "blog/*.md:\n\tconfig\n\tpaginate 5 blog/page*.html\n\text .html\n\n"
      "blog/page*.html: blog/*.md\n\trelativize\n");
  for (int i = 1; i <= 12; ++i) {
    char name[32], text[64];
    // Two digits keep the names in numeric order, and the day in the header gives each post a date
    // of its own.
    std::snprintf(name, sizeof name, "site/src/blog/p%02d.md", i);
    std::snprintf(text, sizeof text, "date: 2021-01-%02d\n----\npost %d\n", i, i);
    WriteFile(dir / name, text);
  }
  auto r = Build({"--summary"});
  EXPECT_EQ(r.status, 0);
  // Twelve posts at five to a page need three listings (5, 5 and 2), and 12 + 3 = 15.
  EXPECT_NE(r.out.find("Total pages to render: 15\n"), std::string::npos) << r.out;
  for (int n = 1; n <= 3; ++n) {
    // The listing's title is its number. Its rule was written with relativize alone; paginate put
    // the collecting command with the page size in front of it.
    std::string line = "blog/page" + std::to_string(n) + ".html - " + std::to_string(n) +
                       ": 0 chars; &{[blog/*.md] [paginate-collect-pages 5 relativize]}";
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  }
  EXPECT_EQ(r.out.find("blog/page4.html"), std::string::npos);
  // The summary lists the pages without writing them, so the next build still has all 15 to
  // render.
  EXPECT_FALSE(Exists(dir / "site/out"));

  r = Build();
  EXPECT_EQ(r.out, "Rendering 15 changed pages of 15 total\n");
  EXPECT_TRUE(Exists(dir / "site/out/blog/page3.html"));
  // A rebuild reads the rules again: still one collecting command.
  r = Build({"-f", "--summary"});
  EXPECT_NE(r.out.find("[paginate-collect-pages 5 relativize]"), std::string::npos) << r.out;
}

TEST_F(ProcessorsSiteTest, ListingTemplatesSeeTheirShare) {
  Config(
      "blog/*.md:\n\tconfig\n\tpaginate 5 blog/page*.html\n\text .html\n\n"
      "blog/page*.html: blog/*.md\n\ttemplate list\n\n"
      "about.md:\n\ttemplate list\n",
      "{{ define \"list\" }}{{ with paginator . }}{{ .Number }}:{{ range .Pages }} {{ .Title }}"
      "{{ end }}{{ with .Prev }} prev={{ .Page.Url }}{{ end }}{{ with .Next }} next={{ .Page.Url }}"
      "{{ end }}{{ else }}no paginator{{ end }}{{ end }}");
  for (int i = 1; i <= 12; ++i) {
    char name[32], text[64];
    std::snprintf(name, sizeof name, "site/src/blog/p%02d.md", i);
    // Nothing follows the separator, which does no harm here: the list template prints titles and
    // addresses, not content.
    std::snprintf(text, sizeof text, "title: p%02d\ndate: 2021-01-%02d\n----\n", i, i);
    WriteFile(dir / name, text);
  }
  // Uses the list template too, but no paginate command made this page, so paginator yields
  // nothing and the else branch is taken.
  WriteFile(dir / "site/src/about.md", "");
  auto r = Build();
  EXPECT_EQ(r.out, "Rendering 16 changed pages of 16 total\n");
  // Newest first, five to a page: p12 to p08, p07 to p03, and the last two. The first page has no
  // prev and the last no next.
  EXPECT_EQ(ReadFile(dir / "site/out/blog/page1.html"),
            "1: p12 p11 p10 p09 p08 next=blog/page2.html");
  EXPECT_EQ(ReadFile(dir / "site/out/blog/page2.html"),
            "2: p07 p06 p05 p04 p03 prev=blog/page1.html next=blog/page3.html");
  EXPECT_EQ(ReadFile(dir / "site/out/blog/page3.html"), "3: p02 p01 prev=blog/page2.html");
  EXPECT_EQ(ReadFile(dir / "site/out/about.md"), "no paginator");
}

// A rebuild in watch mode collects again on the same site: the tables start
// empty, the listing rule gets its command once, a new post comes first.
TEST_F(ProcessorsSiteTest, RebuildPaginatesAfresh) {
  Config(
      "blog/*.md:\n\tconfig\n\tpaginate 5 blog/page*.html\n\n"
      "blog/page*.html: blog/*.md\n");
  for (int i = 1; i <= 12; ++i) {
    WriteFile(dir / ("site/src/blog/p" + std::to_string(100 + i) + ".md"),
              "date: 2021-01-" + std::to_string(10 + i) + "\n----\n");
  }
  // Runs in this process instead of through the binary, because both passes must work on one Site
  // object. The site is given a pointer to the map, so the map is declared first and destroyed
  // last.
  ProcessorMap processors = NewBuiltinProcessors();
  Site site(dir / "site/config", &processors, TemplateFunctions());
  site.Reconfig();
  // The thirteenth post, dated after the others. The listings become 5, 5 and 3, still three
  // pages.
  WriteFile(dir / "site/src/blog/p200.md", "date: 2022-01-01\n----\n");
  site.Reconfig();
  std::vector<const Paginator*> listing;
  // Asks for one page more than expected, so a listing left over or made twice would show in the
  // count.
  for (int n = 1; n <= 4; ++n) {
    Page* page = site.BySource("blog/page" + std::to_string(n) + ".html");
    if (page == nullptr) break;
    ASSERT_FALSE(page->Process());
    listing.push_back(CurrentPaginator(page));
  }
  // Stops here on a wrong count, since the checks below index up to 2.
  ASSERT_EQ(listing.size(), 3u);
  // The listing rule has no commands of its own, so the single one is the collecting command. A
  // second pass that added it again would make this 2.
  EXPECT_EQ(listing[0]->Page->rule->Commands.size(), 1u);
  EXPECT_EQ(listing[0]->Pages->front()->Source, "blog/p200.md");
  EXPECT_EQ(listing[2]->Pages->size(), 3u);
  // Compares addresses: Prev() leads to the very object the second page holds, not to an equal
  // copy.
  EXPECT_EQ(listing[2]->Prev(), listing[1]);
}

TEST_F(ProcessorsSiteTest, PaginationErrorsNamePages) {
  // Two separate mistakes: a page size of 0, and a listing path without a rule. The star is
  // replaced by the page number, so the second error names none/1.x.
  Config("blog/*.md:\n\tpaginate 0 blog/page*.html\n\n*.txt:\n\tpaginate 2 none/*.x\n");
  WriteFile(dir / "site/src/blog/a.md", "a");
  WriteFile(dir / "site/src/b.txt", "b");
  auto r = Build();
  EXPECT_NE(r.out.find("Error: 'paginate' rule needs a positive page size\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Error: Paginators path 'none/1.x' does not match any rule\n"),
            std::string::npos)
      << r.out;
  // The failed paginate does not keep the post itself from being written.
  EXPECT_EQ(ReadFile(dir / "site/out/blog/a.md"), "a");
}

TEST_F(ProcessorsSiteTest, ExternalPrograms) {
  Script("shout.sh", "tr a-z A-Z");
  // 10 MB of output before the program reads its input.
  Script("flood.sh", "head -c 10485760 /dev/zero | tr '\\000' z; cat");
  Config(
      "up/*.txt:\n\t:tr a-z A-Z\n\n"
      "local/*.txt:\n\t:shout.sh\n\n"
      "big/*.txt:\n\t:flood.sh\n");
  WriteFile(dir / "site/src/up/a.txt", "hello");
  WriteFile(dir / "site/src/local/a.txt", "next to the config");
  // 1 MiB of input is more than a pipe normally holds, and so is the script's output. A runner
  // that wrote all the input before reading any output would wait forever, as flood.sh does not
  // read until its own 10 MB are taken.
  std::string input(1 << 20, 'i');
  WriteFile(dir / "site/src/big/a.txt", input);
  auto r = Build();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Rendering 3 changed pages of 3 total\n");
  EXPECT_EQ(ReadFile(dir / "site/out/up/a.txt"), "HELLO");
  // Found only next to the configuration, though the build runs elsewhere.
  EXPECT_EQ(ReadFile(dir / "site/out/local/a.txt"), "NEXT TO THE CONFIG");
  std::string big = ReadFile(dir / "site/out/big/a.txt");
  // Fatal on a wrong size, as substr() below throws when the text is shorter than the offset.
  ASSERT_EQ(big.size(), 10485760u + input.size());
  // The input is made of another letter than the flood, so the first byte that is not z marks
  // where the copied input begins.
  EXPECT_EQ(big.find_first_not_of('z'), 10485760u);
  EXPECT_EQ(big.substr(10485760), input);
}

TEST_F(ProcessorsSiteTest, ExternalFailures) {
  Script("shout.sh", "tr a-z A-Z");
  // Reads its input to the end, then leaves half a result on standard output and a message on
  // standard error before failing.
  Script("fail.sh", "cat >/dev/null; echo half; echo oops >&2; exit 1");
  Config("bad/*.txt:\n\t:fail.sh --flag\n\t:shout.sh\n");
  WriteFile(dir / "site/src/bad/a.txt", "unchanged");
  auto r = Build();
  // The error quotes the command with its arguments and what it wrote to standard error. The word
  // "half" from standard output is dropped.
  EXPECT_EQ(r.out,
            "Error: 'fail.sh --flag' failed: exit status 1\noops\n\n"
            "Rendering 0 changed pages of 1 total\n");
  // A failed page writes nothing; the later command never ran.
  EXPECT_FALSE(Exists(dir / "site/out/bad/a.txt"));

  // An output from before stays as it was.
  WriteFile(dir / "site/out/bad/a.txt", "old");
  // A pattern without a slash also matches in subdirectories, so this rule takes bad/a.txt. The
  // message for a missing program names it without its argument.
  Config("*.txt:\n\t:kelvara-no-such-tool x\n");
  r = Build({"-f"});
  EXPECT_EQ(r.out,
            "Error: command 'kelvara-no-such-tool' not found\n"
            "Rendering 0 changed pages of 1 total\n");
  EXPECT_EQ(ReadFile(dir / "site/out/bad/a.txt"), "old");
}

// A backslash in a file or directory name is a plain character; a dated
// page at the top of the source stays at the top.
TEST_F(ProcessorsSiteTest, OddNamesAndTopLevelDates) {
  Config(
      "*.md:\n\text .html\n\tmarkdown\n\tdatefilename\n\trelativize\n\n"
      "2*.txt:\n\tjekyllify\n\trelativize\n");
  WriteFile(dir / "site/src/a\\b.md", "# Hi\n");
  WriteFile(dir / "site/src/c\\d.css", "copied");
  WriteFile(dir / "site/src/e\\f/g.css", "in a directory");
  WriteFile(dir / "site/src/2020-01-02-hello.md", "[x](/x)\n");
  WriteFile(dir / "site/src/2021-03-04-post.txt", "<a href=\"/y\">y</a>");
  // The files must look older than the first build, or the last build of this test might not find
  // everything up to date.
  const long long past = static_cast<long long>(time(nullptr)) - 1000;
  for (const char* name : {"config", "page.tmpl", "src/a\\b.md", "src/c\\d.css", "src/e\\f/g.css",
                           "src/2020-01-02-hello.md", "src/2021-03-04-post.txt"}) {
    testing::SetMtime(dir / (std::string("site/") + name), past);
  }
  auto r = Build();
  EXPECT_EQ(r.status, 0) << r.out;
  // Three pages with rules and two stylesheets copied as they are.
  EXPECT_EQ(r.out, "Rendering 5 changed pages of 5 total\n");
  EXPECT_EQ(ReadFile(dir / "site/out/a\\b.html"), "<h1 id=\"hi\">Hi</h1>\n");
  EXPECT_EQ(ReadFile(dir / "site/out/c\\d.css"), "copied");
  EXPECT_EQ(ReadFile(dir / "site/out/e\\f/g.css"), "in a directory");
  // Without its date the page sits at the top of the output, so the root link /x becomes ./x.
  EXPECT_EQ(ReadFile(dir / "site/out/hello.html"), "<p><a href=\"./x\">x</a></p>\n");
  // jekyllify turns the date into three directories, and the link climbs back over each of them.
  EXPECT_EQ(ReadFile(dir / "site/out/2021/03/04/post.txt"), "<a href=\"../../../y\">y</a>");
  EXPECT_EQ(StrayFiles(), std::vector<std::string>{});
  // This is where the page would land if the backslash were taken for a separator.
  EXPECT_FALSE(Exists(dir / "site/out/a/b.html"));
  // The next build finds the same names and has nothing to do.
  r = Build();
  EXPECT_EQ(r.out, "Rendering 0 changed pages of 5 total\n");
}

// A program named without a slash is found beside the configuration, also
// when the configuration is named without a directory.
TEST_F(ProcessorsSiteTest, ProgramBesideAConfigurationNamedAlone) {
  Script("shout.sh", "tr a-z A-Z");
  Config("*.txt:\n\t:shout.sh\n");
  WriteFile(dir / "site/src/a.txt", "beside");
  // The first name has no directory part at all, the second has "./"; both must lead to the script
  // in the working directory.
  for (const char* config : {"config", "./config"}) {
    SCOPED_TRACE(config);
    // Runs inside site/ instead of through Build(). The -f makes the second round render again
    // although the source is unchanged.
    auto r = RunKelvara({"-f", config}, dir / "site");
    EXPECT_EQ(r.out, "Rendering 1 changed pages of 1 total\n");
    EXPECT_EQ(ReadFile(dir / "site/out/a.txt"), "BESIDE");
    // Emptied so that the second round cannot pass on the text left by the first.
    WriteFile(dir / "site/out/a.txt", "");
  }
}

TEST_F(ProcessorsSiteTest, NothingWrittenOutsideOutput) {
  Config(
      "*.md:\n\tconfig\n\ttags tags/*.tag\n\n"
      "*.txt:\n\trename ../../../escaped-*.html\n\n"
      "*.tag:\n\text .html\n");
  // One good tag and two that climb out. The last hides its way up behind a directory:
  // tags/x/../../../y comes down to ../y, one level above the output, so looking at the start of
  // the tag would not be enough.
  WriteFile(dir / "site/src/a.md", "tags: ok, ../../../../up, x/../../../y\n----\nbody");
  WriteFile(dir / "site/src/b.txt", "b");
  auto r = Build();
  EXPECT_EQ(r.status, 1);  // the refused paths were reported as errors
  EXPECT_NE(r.out.find("'rename' rule cannot rename '*.txt' to '../../../escaped-*.html'"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Page a.md: tag '../../../../up'"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Page a.md: tag 'x/../../../y'"), std::string::npos) << r.out;
  EXPECT_EQ(StrayFiles(), std::vector<std::string>{});
  // A refused tag costs the page only that tag: its body is written, and the good tag beside it
  // still gets its page.
  EXPECT_EQ(ReadFile(dir / "site/out/a.md"), "body");
  // The refused rename leaves the page under its own name.
  EXPECT_EQ(ReadFile(dir / "site/out/b.txt"), "b");
  EXPECT_TRUE(Exists(dir / "site/out/tags/ok.html"));
}

}  // namespace
}  // namespace kelvara

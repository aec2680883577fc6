// A build on many cores writes exactly what a single-threaded build writes,
// and reports the same lines in the same order.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>

#include "support/testutil.h"

namespace kelvara {
namespace {

using testing::DropFromCache;
using testing::ReadFile;
using testing::RunKelvara;
using testing::TempDir;
using testing::WriteFile;

std::map<std::string, std::string> Tree(const std::string& root) {
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) {
      files[std::filesystem::relative(e.path(), root).string()] = ReadFile(e.path().string());
    }
  }
  return files;
}

void GenerateBlog(const TempDir& dir, const std::string& output) {
  WriteFile(dir / "site.tmpl",
            "{{ define \"page\" }}<html>{{ .Title }}|{{ .Content }}</html>{{ end }}"
            "{{ define \"post\" }}<article>{{ range .Tags }}<a href=\"/tags/{{ . }}/\">{{ . }}</a>"
            "{{ end }}{{ .Content }}</article>{{ end }}"
            // long tag pages, their Markdown converted side by side
            "{{ define \"tag\" }}# {{ .Title }}\n{{ range .Site.Pages.WithTag .Title }}\n- "
            "[{{ .Title }}](../../{{ .Url }}): *{{ .Title }}* -- \"{{ .Date.Format \"2006\" }}\" "
            "and `code`, a [link](/{{ .Url }}) and __strong__ words, repeated: lorem ipsum dolor "
            "sit amet, consectetur adipiscing elit, sed do eiusmod tempor incididunt ut labore "
            "et dolore magna aliqua.{{ end }}\n{{ end }}");
  WriteFile(dir / ("config-" + output),
            "TEMPLATES = site.tmpl\nSOURCE = src\nOUTPUT = " + output +
                "\n\nblog/*.md:\n\tconfig\n\text .html\n\tdirectorify\n\ttags tags/*.tag\n"
                "\tmarkdown highlight=monokai\n\ttemplate post\n\ttemplate page\n\n"
                "*.tag: blog/*.md\n\text .html\n\tdirectorify\n\ttemplate "
                "tag\n\tmarkdown\n\ttemplate page\n\n"
                "index.html: blog/*.md\n\tinner-template\n");
  if (testing::Exists(dir / "src")) return;
  for (int i = 0; i < 120; ++i) {
    std::string tags = "t" + std::to_string(i % 7) + ", t" + std::to_string(i % 5);
    WriteFile(dir / ("src/blog/p" + std::to_string(i) + ".md"),
              "title: Post " + std::to_string(i) + "\ndate: 2020-02-" +
                  std::to_string(i % 18 + 10) + " 10:00\ntags: " + tags + "\n----\n# Heading " +
                  std::to_string(i) +
                  "\n\nSome *text* with \"quotes\" -- and a [link](/x).\n\n```go\nfunc f() int { "
                  "return " +
                  std::to_string(i) + " }\n```\n\n| a | b |\n|---|---|\n| 1 | 2 |\n");
  }
  WriteFile(dir / "src/index.html",
            "{{ range .Site.Pages.Children \"blog/\" }}{{ .Url }} {{ .Process.Content | len }}\n{{ "
            "end }}");
  WriteFile(dir / "src/static/s.css", "body{}");
}

TEST(ParallelBuildTest, SameBytesAndLinesAsOneThread) {
  TempDir dir;
  GenerateBlog(dir, "o1");
  GenerateBlog(dir, "o8");
  auto one = RunKelvara({"-v", "-j", "1", "config-o1"}, dir.path());
  auto many = RunKelvara({"-v", "-j", "8", "config-o8"}, dir.path());
  ASSERT_EQ(one.status, 0);
  ASSERT_EQ(many.status, 0);
  auto a = Tree(dir / "o1"), b = Tree(dir / "o8");
  EXPECT_EQ(a.size(), 120u + 1 + 1 + 7);  // posts, index, stylesheet, tag pages t0..t6
  EXPECT_TRUE(a == b);
  // The conversion options reached the converters ahead too.
  EXPECT_NE(b["blog/p7/index.html"].find("<span style=\"color:"), std::string::npos);
  std::string manyOut = many.out;
  for (size_t at; (at = manyOut.find("o8/")) != std::string::npos;) manyOut.replace(at, 3, "o1/");
  EXPECT_TRUE(one.out == manyOut);  // the same lines in the same order
  EXPECT_EQ(one.out.find("Error"), std::string::npos);
}

// A rebuild processes the changed pages side by side, the largest outputs of
// the last build first (the index before the tag pages, those before the
// posts): what it writes and prints is still what one thread does.
TEST(ParallelBuildTest, RebuildSameBytesAndLinesAsOneThread) {
  TempDir one, many;
  // Old file times: nothing is built again only for having been written
  // just before a build.
  auto settle = [](const TempDir& dir, long long sec) {
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path())) {
      if (e.is_regular_file()) testing::SetMtime(e.path().string(), sec);
    }
  };
  for (const TempDir* dir : {&one, &many}) {
    GenerateBlog(*dir, "out");
    settle(*dir, 1000000000);
  }
  ASSERT_EQ(RunKelvara({"-j", "1", "config-out"}, one.path()).status, 0);
  ASSERT_EQ(RunKelvara({"-j", "8", "config-out"}, many.path()).status, 0);
  for (const TempDir* dir : {&one, &many}) {
    WriteFile(*dir / "src/blog/p3.md",
              "title: Post 3 again\ndate: 2020-02-13 10:00\ntags: t3, t9\n----\nNew *body*.\n");
    WriteFile(*dir / "src/blog/p50.md",
              "title: Post 50\ndate: 2020-02-20 10:00\ntags: t1\n----\n```go\nx\n```\n");
    testing::SetMtime(*dir / "src/blog/p3.md", 1100000000);
    testing::SetMtime(*dir / "src/blog/p50.md", 1100000000);
  }
  auto a = RunKelvara({"-v", "-j", "1", "config-out"}, one.path());
  auto b = RunKelvara({"-v", "-j", "8", "config-out"}, many.path());
  ASSERT_EQ(a.status, 0);
  ASSERT_EQ(b.status, 0);
  EXPECT_NE(a.out.find("Rebuilding index.html"), std::string::npos) << a.out;
  EXPECT_NE(a.out.find("Rebuilding tags/t9.tag"), std::string::npos) << a.out;
  EXPECT_TRUE(Tree(one / "out") == Tree(many / "out"));
  std::string manyOut = b.out;
  for (size_t at; (at = manyOut.find(many.path())) != std::string::npos;) {
    manyOut.replace(at, many.path().size(), one.path());
  }
  EXPECT_EQ(a.out, manyOut);  // the same lines in the same order
}

TEST(ParallelBuildTest, UnchangedOutputsAreTouchedNotRewritten) {
  TempDir dir;
  GenerateBlog(dir, "out");
  ASSERT_EQ(RunKelvara({"config-out"}, dir.path()).status, 0);
  struct stat before {
  }, after{};
  std::string post = dir / "out/blog/p1/index.html";
  ASSERT_EQ(stat(post.c_str(), &before), 0);
  testing::SetMtime(post, 1000);
  auto r = RunKelvara({"config-out"}, dir.path());
  EXPECT_NE(r.out.find("Rendering "), std::string::npos);
  ASSERT_EQ(stat(post.c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);  // same file, only its time moved
  EXPECT_GT(after.st_mtim.tv_sec, 1000);
  // A third build finds everything up to date.
  EXPECT_EQ(RunKelvara({"config-out"}, dir.path()).out, "Rendering 0 changed pages of 129 total\n");
}

// Sites whose pages see the order they are processed in: each is built with
// one thread and with eight, and must come out the same. Pages that can see
// it stay in site order; the others around them run side by side.
TEST(ParallelBuildTest, OrderSeenByTemplatesIsKept) {
  struct {
    const char* name;
    const char* post;  // the body of the posts' template
  } cases[] = {
      {"changed", "{{ if changed \"tag\" (index .Tags 0) }}first of its tag{{ end }}"},
      {"exectext",
       "{{ exectext \"sh\" \"-c\" \"cat >> \\\"$LOG\\\"; wc -l < \\\"$LOG\\\"\" .Title }}"},
      {"exec", "{{ exec \"sh\" \"-c\" \"echo >> \\\"$LOG\\\"; wc -l < \\\"$LOG\\\"\" }}"},
      {"Process of another", "{{ with .Next }}{{ .Process.Content | len }}{{ end }}"},
      // read after that page was processed, and before
      {"Content of an earlier page", "{{ with .Prev }}{{ .Content | len }}{{ end }}"},
      {"Content of a later page", "{{ with .Next }}{{ .Content | len }}{{ end }}"},
      {"header edits",
       "{{ .SetValue \"seen\" \"yes\" }}"
       "{{ range .Site.Pages }}{{ .Other.Seen }}.{{ end }}"},
      {"version", "{{ with .Next }}{{ version $ .Path }}{{ end }}"},
      // none: the posts are written as soon as they are processed, and their
      // texts made again for the index, which comes last
      {"nothing", "{{ .Date.Format \"2006\" }}"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    std::string log = dir / "log";
    std::string post = c.post;
    for (size_t at; (at = post.find("$LOG")) != std::string::npos;) post.replace(at, 4, log);
    WriteFile(dir / "site.tmpl",
              "{{ define \"post\" }}<p>{{ .Title }}</p>" + post + "{{ .Content }}{{ end }}");
    for (const char* out : {"o1", "o8"}) {
      WriteFile(dir / (std::string("config-") + out),
                std::string("TEMPLATES = site.tmpl\nSOURCE = src\nOUTPUT = ") + out +
                    "\n\nblog/*.md:\n\tconfig\n\text .html\n\ttemplate post\n\tmarkdown\n\n"
                    "index.html: blog/*.md\n\tconfig\n\tinner-template\n");
    }
    for (int i = 0; i < 60; ++i) {
      WriteFile(dir / ("src/blog/p" + std::to_string(i) + ".md"),
                "title: Post " + std::to_string(i) + "\ndate: 2020-03-" +
                    std::to_string(i % 20 + 10) + " 10:00\ntags: t" + std::to_string(i % 4) +
                    "\n----\n# Post " + std::to_string(i) + "\n\nSome *text*.\n");
    }
    WriteFile(dir / "src/index.html",
              "date: 2001-01-01\n----\n{{ range .Site.Pages.Children \"blog/\" }}{{ .Url }} "
              "{{ .Content | len }} {{ .Raw | len }}\n{{ end }}");
    auto one = RunKelvara({"-v", "-j", "1", "config-o1"}, dir.path());
    std::string logOne = testing::Exists(log) ? ReadFile(log) : "";
    std::filesystem::remove(log);
    auto many = RunKelvara({"-v", "-j", "8", "config-o8"}, dir.path());
    std::string logMany = testing::Exists(log) ? ReadFile(log) : "";
    EXPECT_EQ(one.status, many.status) << c.name;
    EXPECT_TRUE(Tree(dir / "o1") == Tree(dir / "o8")) << c.name;
    std::string manyOut = many.out;
    for (size_t at; (at = manyOut.find("o8/")) != std::string::npos;) {
      manyOut.replace(at, 3, "o1/");
    }
    EXPECT_EQ(one.out, manyOut) << c.name;
    EXPECT_EQ(logOne, logMany) << c.name;  // the programs ran in the same order
  }
}

// Listings of thousands of pages run their ranges in chunks on all cores:
// the output, and the first error of a listing that fails part way, are
// those of one thread, and a listing whose passes see one another (a
// variable carried from pass to pass) is left in order.
TEST(ParallelBuildTest, LongListingsSameBytesAndLinesAsOneThread) {
  TempDir dir;
  WriteFile(dir / "site.tmpl", "{{ define \"post\" }}<p>{{ .Title }}</p>{{ end }}");
  for (const char* out : {"o1", "o8"}) {
    WriteFile(dir / (std::string("config-") + out),
              std::string("TEMPLATES = site.tmpl\nSOURCE = src\nOUTPUT = ") + out +
                  "\n\nblog/*.md:\n\tconfig\n\text .html\n\ttemplate post\n\n"
                  "*.html: blog/*.md\n\tconfig\n\tinner-template\n");
  }
  for (int i = 0; i < 2600; ++i) {
    // One post in a thousand has one tag only.
    std::string tags = i % 1000 == 777 ? "a" : "a, b" + std::to_string(i % 3);
    WriteFile(dir / ("src/blog/p" + std::to_string(i) + ".md"),
              "title: Post " + std::to_string(i) + "\ndate: 2020-03-" +
                  std::to_string(i % 20 + 10) + " 10:" + std::to_string(i % 50 + 10) +
                  "\ntags: " + tags + "\n----\nbody\n");
  }
  const std::string head = "date: 2001-01-01\n----\n";
  WriteFile(dir / "src/index.html",
            head +
                "{{ range $i, $p := .Site.Pages.Children \"blog/\" }}{{ $i }} "
                "<a href=\"{{ $.Rel .Url }}\">{{ .Title | html }}</a> {{ .Date.Format "
                "\"2006-01-02 15:04\" }}{{ range .Tags }} {{ . }}{{ end }}\n{{ end }}");
  WriteFile(dir / "src/second-tags.html",
            head + "{{ range .Site.Pages.Children \"blog/\" }}{{ index .Tags 1 }}\n{{ end }}");
  WriteFile(dir / "src/carried.html",
            head +
                "{{ $last := \"\" }}{{ range .Site.Pages.Children \"blog/\" }}"
                "{{ if ne $last .Date.Year }}{{ .Date.Year }}{{ end }}{{ $last = .Date.Year }}"
                "{{ end }}");
  auto one = RunKelvara({"-j", "1", "config-o1"}, dir.path());
  auto many = RunKelvara({"-j", "8", "config-o8"}, dir.path());
  EXPECT_EQ(one.status, many.status);
  EXPECT_NE(one.out.find("second-tags.html"), std::string::npos) << one.out;
  auto a = Tree(dir / "o1");
  EXPECT_TRUE(a == Tree(dir / "o8"));
  EXPECT_NE(a["index.html"].find("2599 <a href"), std::string::npos);
  std::string manyOut = many.out;
  for (size_t at; (at = manyOut.find("o8/")) != std::string::npos;) manyOut.replace(at, 3, "o1/");
  EXPECT_EQ(one.out, manyOut);
}

// Sources are read a few pages ahead of the pass, not all at once: on a site
// many times that window, with sources that cannot be read before, inside
// and past it, each page still gets its own text and every failure is
// reported in site order, as with one thread.
TEST(ParallelBuildTest, SourcesReadAheadInAWindow) {
  TempDir dir;
  WriteFile(dir / "site.tmpl", "{{ define \"post\" }}<p>{{ .Title }}</p>{{ .Content }}{{ end }}");
  for (const char* out : {"o1", "o8"}) {
    WriteFile(dir / (std::string("config-") + out),
              std::string("TEMPLATES = site.tmpl\nSOURCE = src\nOUTPUT = ") + out +
                  "\n\nblog/*.md:\n\tconfig\n\text .html\n\tmarkdown\n\ttemplate post\n\n"
                  "notes/*.txt:\n\text .html\n\ttemplate post\n\n"
                  "index.html: blog/*.md\n\tinner-template\n");
  }
  constexpr int kPosts = 2000;
  // a post and a page without a header (read only when processed) each
  const std::set<int> unreadable = {3, 702, 1998};
  std::filesystem::create_directories(dir / "src/blog");
  std::filesystem::create_directories(dir / "src/notes");
  for (int i = 0; i < kPosts; ++i) {
    std::string post = "src/blog/p" + std::to_string(i) + ".md";
    std::string note = "src/notes/n" + std::to_string(i) + ".txt";
    if (unreadable.count(i)) {
      std::filesystem::create_symlink("nowhere", dir / post);
      std::filesystem::create_symlink("nowhere", dir / note);
      continue;
    }
    WriteFile(dir / post, "title: Post " + std::to_string(i) + "\ndate: 2020-02-" +
                              std::to_string(i % 18 + 10) + " 10:00\n----\n*Body* " +
                              std::to_string(i) + "\n");
    if (i % 3 == 0) WriteFile(dir / note, std::to_string(i));
  }
  WriteFile(dir / "src/index.html",
            "{{ range .Site.Pages.Children \"blog/\" }}{{ .Url }} {{ .Content | len }}\n{{ end }}");
  auto one = RunKelvara({"-j", "1", "config-o1"}, dir.path());
  // Sources that are not in memory have their heads read by the threads
  // that wait for the disk, beside those in memory (the headers the first
  // build kept would spare the reads).
  std::filesystem::remove(dir / ".kelvara-headers");
  for (int i = 0; i < kPosts; i += 2)
    DropFromCache(dir / ("src/blog/p" + std::to_string(i) + ".md"));
  auto many = RunKelvara({"-j", "8", "config-o8"}, dir.path());
  EXPECT_EQ(one.status, 1);
  EXPECT_EQ(many.status, 1);
  auto a = Tree(dir / "o1"), b = Tree(dir / "o8");
  EXPECT_EQ(a.size(),
            size_t{kPosts} - unreadable.size() + (kPosts + 2) / 3 - unreadable.size() + 1);
  EXPECT_TRUE(a == b);
  EXPECT_EQ(b["blog/p1234.html"], "<p>Post 1234</p><p><em>Body</em> 1234</p>\n");
  EXPECT_EQ(b["notes/n999.html"], "<p></p>999");
  for (int i : unreadable) {
    EXPECT_EQ(b.count("blog/p" + std::to_string(i) + ".html"), 0u) << i;
    EXPECT_EQ(b.count("notes/n" + std::to_string(i) + ".html"), 0u) << i;
  }
  std::string manyOut = many.out;
  for (size_t at; (at = manyOut.find("o8/")) != std::string::npos;) manyOut.replace(at, 3, "o1/");
  EXPECT_EQ(one.out, manyOut);  // the same failures, in the same order
}

}  // namespace
}  // namespace kelvara

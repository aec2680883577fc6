// A build on many cores writes exactly what a single-threaded build writes,
// and reports the same lines in the same order.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>

#include "support/testutil.h"

namespace kelvara {
namespace {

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
            "{{ define \"tag\" }}# {{ .Title }}\n{{ range .Site.Pages.WithTag .Title }}\n- "
            "[{{ .Title }}](../../{{ .Url }}){{ end }}\n{{ end }}");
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

}  // namespace
}  // namespace kelvara

// --check end to end: every mistake it finds, with the configuration's file
// name and line, its exit status, and that it writes nothing; and the
// warnings a build prints ahead on standard error.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/testutil.h"

namespace kelvara {
namespace {

using testing::Exists;
using testing::RunKelvara;
using testing::TempDir;
using testing::WriteFile;

// A small sound site: one template file, a post, a rule for it.
const char* const kTemplate = "{{ define \"page\" }}<p>{{ .Content }}</p>{{ end }}";
// The rule matches the post src/blog/a.md that the tests write, and its last step names the "page"
// template defined above.
const char* const kSoundConfig =
    "TEMPLATES = site.tmpl\nSOURCE = src\nOUTPUT = out\n\nblog/*.md:\n\tconfig\n\tmarkdown\n"
    "\ttemplate page\n";

// Every file and directory below `dir` with its size, links not followed.
std::vector<std::string> Tree(const std::string& dir) {
  // Directories appear by name alone and regular files with their size, as in "src/blog/a.md 28"
  // for the post in the table test. Two listings taken before and after a run therefore differ if
  // something was added, removed or resized.
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    out.push_back(std::filesystem::relative(e.path(), dir).string());
    if (e.is_regular_file()) out.back() += " " + std::to_string(e.file_size());
  }
  // Directory iteration has no fixed order, so the list is sorted to make two listings comparable.
  std::sort(out.begin(), out.end());
  return out;
}

// An empty `want` stands for a sound configuration and also decides the exit status the test
// expects.
struct CheckCase {
  const char* name;
  std::string config;
  std::vector<std::string> want;  // the lines on standard output
};

TEST(CheckTest, FindsEachMistakeOnItsLine) {
  // Several cases pin down what must stay silent: SORCE gets no hint while SOURCE is set, an empty
  // highlight= is accepted, "srcout" does not count as inside "src", and rules for pages that tags
  // or paginate will generate may match no file on disk. Others pin down how much is said: a name
  // with no near match, such as frobnicate, gets no suggestion, and "./src/" is recognised as the
  // source directory.
  const CheckCase cases[] = {
      {"Sound", kSoundConfig, {}},
      {"UnknownProcessorWithNearest",
       "TEMPLATES = site.tmpl\nSOURCE = src\nOUTPUT = out\nblog/*.md:\n\tdirectorfy\n"
       "\tmarkdwon\n\tfrobnicate\n",
       {"config:5: processor 'directorfy' not found; did you mean 'directorify'?",
        "config:6: processor 'markdwon' not found; did you mean 'markdown'?",
        "config:7: processor 'frobnicate' not found"}},
      {"HighlightStyleUnknown",
       "TEMPLATES = site.tmpl\nSOURCE = src\nOUTPUT = out\nblog/*.md:\n    markdown "
       "highlight=monokia\n*.txt:\n    markdown highlight=nonesuch-at-all highlight=\n",
       {"config:5: highlight style 'monokia' not found; did you mean 'monokai'?",
        "config:6: rule '*.txt' matches no file in src",
        "config:7: highlight style 'nonesuch-at-all' not found"}},
      {"SettingMisspelt",
       "TEMPLATES = site.tmpl\nSOURCE = src\nOUPUT = out\nSORCE = x\nblog/*.md:\n\tmarkdown\n",
       {"config: OUTPUT is not set: pages would be written into the working directory",
        "config:3: 'OUPUT' is an ordinary variable and OUTPUT is not set; did you mean 'OUTPUT'?"}},
      {"SettingInLowerCase",
       "templates = site.tmpl\nSOURCE = src\nOUTPUT = out\n",
       {"config:1: 'templates' is an ordinary variable and TEMPLATES is not set; did you mean "
        "'TEMPLATES'?"}},
      {"TemplatesNotSet",
       "SOURCE = src\nOUTPUT = out\nblog/*.md:\n    markdown\n    template page\n"
       "    inner-template\n",
       {"config:5: 'template' needs template files, and TEMPLATES is not set"}},
      {"OutputUnset",
       "TEMPLATES = site.tmpl\nSOURCE = src\nblog/*.md:\n\tmarkdown\n",
       {"config: OUTPUT is not set: pages would be written into the working directory"}},
      {"OutputIsSource",
       "TEMPLATES = site.tmpl\nSOURCE = src\nOUTPUT = ./src/\n",
       {"config:3: OUTPUT is the source directory: pages would overwrite their sources"}},
      {"OutputInsideSource",
       "TEMPLATES = site.tmpl\nSOURCE = src\nOUTPUT = src/public\n",
       {"config:3: OUTPUT 'src/public' lies inside SOURCE 'src': every build would read what the "
        "last one wrote"}},
      {"OutputBesideSourceWithTheSamePrefix",
       "TEMPLATES = site.tmpl\nSOURCE = src\nOUTPUT = srcout\n",
       {}},
      {"TemplateDoesNotParse",
       "SOURCE = src\nOUTPUT = out\nTEMPLATES = site.tmpl\nTEMPLATES = broken.tmpl\n",
       {"config:4: template broken.tmpl does not parse: template: broken.tmpl:2: unexpected "
        "\"}\" in operand"}},
      {"TemplateNamesAnUnknownFunction",
       "SOURCE = src\nOUTPUT = out\nTEMPLATES = nofunc.tmpl\n",
       {"config:3: template nofunc.tmpl does not parse: template: nofunc.tmpl:1: function "
        "\"shout\" not defined"}},
      {"RuleMatchesNoFile",
       "TEMPLATES = site.tmpl\nSOURCE = src\nOUTPUT = out\nposts/*.md:\n\tmarkdown\n"
       "blog/*.md:\n\tmarkdown\n",
       {"config:4: rule 'posts/*.md' matches no file in src"}},
      {"GeneratedPagesCount",
       "TEMPLATES = site.tmpl\nSOURCE = src\nOUTPUT = out\nblog/*.md:\n\tconfig\n"
       "\ttags tags/*.tag\n\tpaginate 5 list/*.html\n*.tag:\n\tmarkdown\nlist/*.html:\n"
       "\tinner-template\n",
       {}},
      {"MalformedPattern",
       "TEMPLATES = site.tmpl\nSOURCE = src\nOUTPUT = out\nblog/[.md:\n",
       {"config:4: syntax error in pattern"}},
      {"SourceMissing",
       "TEMPLATES = site.tmpl\nSOURCE = nothere\nOUTPUT = out\n",
       {"config:2: SOURCE 'nothere' is not a directory"}},
      {"TabsAndSpacesInOneLine",
       "TEMPLATES = site.tmpl\nSOURCE = src\nOUTPUT = out\nblog/*.md:\n \tmarkdown\n",
       {"config:5: indentation mixes tabs and spaces"}},
      {"TabsThenSpaces",
       "TEMPLATES = site.tmpl\nSOURCE = src\nOUTPUT = out\nblog/*.md:\n\tconfig\n"
       "blog/*.txt:\n    markdown\n",
       {"config:6: rule 'blog/*.txt' matches no file in src",
        "config:7: indentation mixes tabs and spaces: this line is indented with spaces, line 5 "
        "with tabs"}},
      // Mixed indentation is a common cause of a configuration that does not
      // parse: both are said.
      {"MixedIndentationBreaksTheParse",
       "TEMPLATES = site.tmpl\nSOURCE = src\nOUTPUT = out\nblog/*.md:\n\tconfig\n    markdown\n",
       {"config:6: indentation mixes tabs and spaces: this line is indented with spaces, line 5 "
        "with tabs",
        "config:6: unhandled situation on line 6: markdown"}},
      {"RuleWithoutColon",
       "TEMPLATES = site.tmpl\nSOURCE = src\nOUTPUT = out\nblog/*.md markdown\n",
       {"config:4: Cannot parse rule, ':' not found in 'blog/*.md markdown'"}},
      {"TemplateMissing",
       "TEMPLATES = gone.tmpl\n",
       {"config:1: template does not exist: open gone.tmpl: no such file or directory"}},
  };
  for (const auto& c : cases) {
    // A fresh directory for each case keeps files left by one run from affecting the next.
    TempDir dir;
    WriteFile(dir / "site.tmpl", kTemplate);
    // The two faulty templates exist in every case but matter only where TEMPLATES names them, so
    // the sound case also shows that unlisted templates are not reported.
    WriteFile(dir / "broken.tmpl", "{{ define \"x\" }}\n{{ .Title }\n");
    WriteFile(dir / "nofunc.tmpl", "{{ shout .Title }}");
    WriteFile(dir / "src/blog/a.md", "title: A\ntags: x\n----\nhello\n");
    WriteFile(dir / "config", c.config);
    // The snapshot must follow the last WriteFile, or the test's own input would show up as a
    // change.
    const auto before = Tree(dir.path());
    auto r = RunKelvara({"--check", "config"}, dir.path());
    // The expected lines are joined and compared as a whole, so an extra, missing or reordered
    // finding fails the case.
    std::string want;
    for (const auto& line : c.want) want += line + "\n";
    EXPECT_EQ(r.out, want) << c.name;
    // With --check the findings belong on standard output, even when the configuration cannot be
    // parsed.
    EXPECT_EQ(r.err, "") << c.name;
    // The status is 1 however many findings there are.
    EXPECT_EQ(r.status, c.want.empty() ? 0 : 1) << c.name;
    // Nothing written: no output, no kept files, no file touched.
    EXPECT_EQ(Tree(dir.path()), before) << c.name;
    // The tree comparison covers these as well, but a failure here names the path. "a.md" and
    // "blog" are where pages could land in the working directory when OUTPUT is unset.
    for (const char* path :
         {"out", "src/public", ".kelvara-headers", ".kelvara-listing", "a.md", "blog"}) {
      EXPECT_FALSE(Exists(dir / path)) << c.name << ": " << path;
    }
  }
}

// The prefix of a finding is the path as typed on the command line. The template and source paths
// inside the configuration are taken from its own directory: run from the parent, the check
// reports neither as missing.
TEST(CheckTest, NamesTheConfigurationAsGiven) {
  TempDir dir;
  WriteFile(dir / "site/site.tmpl", kTemplate);
  WriteFile(dir / "site/src/blog/a.md", "x");
  WriteFile(dir / "site/config",
            "TEMPLATES = site.tmpl\nSOURCE = src\nOUTPUT = out\n"
            "blog/*.md:\n\tmarkdow\n");
  auto r = RunKelvara({"--check", "site/config"}, dir.path());
  EXPECT_EQ(r.out, "site/config:5: processor 'markdow' not found; did you mean 'markdown'?\n");
  // A configuration that cannot be opened is also reported on standard output, without a line
  // number.
  EXPECT_EQ(RunKelvara({"--check", "nothere/config"}, dir.path()).out,
            "nothere/config: open nothere/config: no such file or directory\n");
}

TEST(CheckTest, TheExampleSiteIsSound) {
  TempDir dir;
  // The test stops here if the site was not created, since the check after it would have nothing
  // to read.
  ASSERT_EQ(RunKelvara({"--init", dir / "ex"}).status, 0);
  auto r = RunKelvara({"--check", dir / "ex/config"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0);
}

TEST(CheckTest, BuildWarnsOnceOnStandardErrorAhead) {
  TempDir dir;
  WriteFile(dir / "site.tmpl", kTemplate);
  WriteFile(dir / "src/blog/a.md", "x");
  WriteFile(dir / "src/b.md", "y");
  WriteFile(dir / "src/c.md", "z");
  WriteFile(dir / "config", "TEMPLATES = site.tmpl\nSOURCE = src\n*.md:\n\tmarkdwon\n");
  auto r = RunKelvara({"config"}, dir.path());
  // Comparing the whole stream is what proves "once": the rule covers more than one page, yet the
  // misspelt name is warned about a single time.
  EXPECT_EQ(r.err,
            "config: OUTPUT is not set: pages would be written into the working directory\n"
            "config:4: processor 'markdwon' not found; did you mean 'markdown'?\n");
  // Standard output keeps the build's own lines.
  EXPECT_EQ(r.out.find("config:"), std::string::npos) << r.out;
  // The build carries on past the warning, reports the processor again in its own words without a
  // suggestion, and still counts all three pages: blog/a.md, b.md and c.md.
  EXPECT_NE(r.out.find("Error: processor 'markdwon' not found\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" changed pages of 3 total\n"), std::string::npos) << r.out;

  // A sound configuration builds without a word on standard error; the
  // dumps print no warnings either.
  WriteFile(dir / "config", kSoundConfig);
  // This run reuses the directory. b.md and c.md now have no rule, which draws no warning.
  auto sound = RunKelvara({"config"}, dir.path());
  EXPECT_EQ(sound.err, "");
  EXPECT_EQ(sound.status, 0) << sound.out;
  // OUTPUT is unset again, which made the first build warn, so the empty stream below shows that
  // --dump leaves that warning out.
  WriteFile(dir / "config", "TEMPLATES = site.tmpl\nSOURCE = src\n");
  EXPECT_EQ(RunKelvara({"--dump", "b.md", "config"}, dir.path()).err, "");
}

}  // namespace
}  // namespace kelvara

// Pages put through site templates and run as templates themselves.
#include <gtest/gtest.h>

#include "functions/template_funcs.h"
#include "processors/registry.h"
#include "site/site.h"
#include "support/testutil.h"

namespace kelvara {
namespace {

using testing::ReadFile;
using testing::RunKelvara;
using testing::TempDir;
using testing::WriteFile;

// Each test gets a fixture of its own and so an empty scratch directory. Site() must run before
// Build(), which starts the real binary there; Out() then reads a result, giving an empty string
// for a file that was not written.
class TemplateSiteTest : public ::testing::Test {
 protected:
  void Site(const std::string& templates, const std::string& rules) {
    WriteFile(dir / "site.tmpl", templates);
    // The rules follow the settings after a blank line. TITLE is what templates read as
    // .Site.Other.Title, hence the "T" in the expected outputs.
    WriteFile(dir / "config",
              "TEMPLATES = site.tmpl\nSOURCE = src\nOUTPUT = out\nTITLE = T\n\n" + rules);
  }
  testing::RunResult Build() { return RunKelvara({"config"}, dir.path()); }
  std::string Out(const std::string& rel) { return ReadFile(dir / ("out/" + rel)); }
  TempDir dir;
};

// "page" calls "header", so using it also tests a lookup between templates of the same file;
// "nothing" is defined but yields no output.
const char* kLayouts =
    "{{ define \"header\" }}<h>{{ .Site.Other.Title }}</h>{{ end }}"
    "{{ define \"post\" }}<post {{ .Title }}>{{ .Content }}</post>{{ end }}"
    "{{ define \"page\" }}{{ template \"header\" . }}[{{ .Content }}]{{ end }}"
    "{{ define \"nothing\" }}{{ end }}";

TEST_F(TemplateSiteTest, LayoutsNestAndInnerTemplatesDefineTheirOwn) {
  // Commands run in order, each wrapping the content left by the one before: "body" becomes "<post
  // Hello>body</post>", and "page" then puts the header and brackets around that. The word after
  // "page" has no effect.
  Site(kLayouts,
       "*.md:\n\tconfig\n\ttemplate post\n\ttemplate page extra-ignored\n\n"
       "own.html:\n\tinner-template\n\n"
       "shared.html:\n\tinner-template\n\n"
       "blank.txt:\n\ttemplate nothing\n");
  WriteFile(dir / "src/a.md", "title: Hello\n----\nbody");
  // This page redefines "header" for itself, while shared.html calls the same name without
  // defining it and must still get the site's version.
  WriteFile(
      dir / "src/own.html",
      "{{ define \"header\" }}<mine>{{ end }}{{ template \"header\" . }}{{ .Site.Other.Title }}");
  WriteFile(dir / "src/shared.html", "{{ template \"header\" . }}/{{ .Source }}");
  WriteFile(dir / "src/blank.txt", "raw text stays");
  auto r = Build();
  // The whole output is compared, so a stray warning or error line would fail the test as well.
  EXPECT_EQ(r.out, "Rendering 4 changed pages of 4 total\n");
  EXPECT_EQ(Out("a.md"), "<h>T</h>[<post Hello>body</post>]");
  EXPECT_EQ(Out("own.html"), "<mine>T");
  EXPECT_EQ(Out("shared.html"), "<h>T</h>/shared.html");  // the page's define did not leak
  EXPECT_EQ(Out("blank.txt"), "raw text stays");          // empty output: the raw text shows
}

TEST_F(TemplateSiteTest, Errors) {
  // Four pages fail at four different stages: a missing argument, an unknown template name, text
  // that does not parse, and text that parses but fails when executed.
  Site(kLayouts,
       "noarg.md:\n\ttemplate\n\n"
       "missing.md:\n\ttemplate nope\n\n"
       "bad.html:\n\tinner-template\n\n"
       "fails.html:\n\tinner-template\n");
  WriteFile(dir / "src/noarg.md", "n");
  WriteFile(dir / "src/missing.md", "m");
  WriteFile(dir / "src/bad.html", "{{ .Title ");
  WriteFile(dir / "src/fails.html", "{{ .Nope }}");
  // Every failure is reported in one build, on all cores and on one, and no
  // failed page is written.
  for (std::vector<std::string> args :
       {std::vector<std::string>{"config"}, std::vector<std::string>{"-j", "1", "config"}}) {
    // The second pass runs over the tree the first one left behind, so it also shows that failed
    // pages are tried and reported again.
    auto r = RunKelvara(args, dir.path());
    EXPECT_EQ(r.status, 1) << args[0];
    for (const char* line :
         {"Error: 'template' rule needs an argument\n", "Error: missing.md: template: no template",
          "Error: Page bad.html: template:", "Error: Page fails.html: template:"}) {
      EXPECT_NE(r.out.find(line), std::string::npos) << args[0] << ": " << line << "\n" << r.out;
    }
    EXPECT_NE(r.out.find("Rendering 0 changed pages of 4 total"), std::string::npos) << r.out;
    EXPECT_FALSE(testing::Exists(dir / "out/missing.md"));
    EXPECT_FALSE(testing::Exists(dir / "out/bad.html"));
  }
  testing::RunResult r;

  // From here each configuration holds a single rule, so that the full wording of one error can be
  // checked, where the loop above matched only its beginning.
  WriteFile(dir / "config",
            "TEMPLATES = site.tmpl\nSOURCE = src\nOUTPUT = out\n\nmissing.md:\n\ttemplate nope\n");
  r = RunKelvara({"-f", "config"}, dir.path());
  EXPECT_NE(r.out.find("Error: missing.md: template: no template \"nope\" associated with template "
                       "\"no-idea-what-to-pass-here\""),
            std::string::npos)
      << r.out;
  WriteFile(dir / "config",
            "TEMPLATES = site.tmpl\nSOURCE = src\nOUTPUT = out\n\nbad.html:\n\tinner-template\n");
  r = RunKelvara({"-f", "config"}, dir.path());
  EXPECT_NE(r.out.find("Error: Page bad.html: template: ad-hoc:1: unclosed action"),
            std::string::npos)
      << r.out;
  WriteFile(dir / "config",
            "TEMPLATES = site.tmpl\nSOURCE = src\nOUTPUT = out\n\nfails.html:\n\tinner-template\n");
  // The position counts from zero within the line: in "{{ .Nope }}" the braces are 0 and 1, the
  // space 2 and the dot 3, hence "1:3". "ad-hoc" is the name under which a page's own text is
  // parsed.
  r = RunKelvara({"-f", "config"}, dir.path());
  EXPECT_NE(
      r.out.find("Error: Page fails.html: template: ad-hoc:1:3: executing \"ad-hoc\" at <.Nope>: "
                 "can't evaluate field Nope in type *kelvara.Page"),
      std::string::npos)
      << r.out;
}

TEST_F(TemplateSiteTest, BrokenTemplateFiles) {
  // The template file ends inside an action, so it cannot be parsed and "page" is never defined.
  Site("{{ define \"page\" }}{{ .Content ",
       "a.md:\n\ttemplate page\n\nb.html:\n\tinner-template\n");
  WriteFile(dir / "src/a.md", "a");
  WriteFile(dir / "src/b.html", "{{ .Source }}");
  auto r = Build();
  EXPECT_NE(r.out.find("Error: template: site.tmpl:1: unclosed action"), std::string::npos)
      << r.out;
  // template leaves its page alone quietly; inner-template names the page.
  EXPECT_NE(r.out.find("b.html: "), std::string::npos) << r.out;
  // Both pages are still written, with their source text unchanged.
  EXPECT_EQ(Out("a.md"), "a");
  EXPECT_EQ(Out("b.html"), "{{ .Source }}");
}

TEST_F(TemplateSiteTest, PagesReachEachOther) {
  Site(kLayouts,
       "blog/*.md:\n\tconfig\n\n"
       "index.html: blog/*.md\n\tinner-template\n");
  WriteFile(dir / "src/blog/a.md", "title: A\ndate: 2020-01-02\n----\nalpha");
  WriteFile(dir / "src/blog/b.md", "title: B\ndate: 2021-01-02\n----\nbeta");
  WriteFile(
      dir / "src/index.html",
      "{{ range .Site.Pages.Children \"blog/\" }}{{ .Title }}={{ .Process.Content }};{{ end }}"
      "{{ with .Site.Pages.Children \"blog/\" }}{{ .First.Date.Format \"2006\" }}{{ end }}"
      "|{{ (.Site.Pages.BySource \"blog/a.md\").Url }}|{{ $.Rel \"x.css\" }}|{{ len .Deps }}");
  auto r = Build();
  EXPECT_EQ(r.out, "Rendering 3 changed pages of 3 total\n");
  // Children come newest first, so B precedes A and .First is the post of 2021. The final 2 counts
  // the dependencies of index.html, the two posts matched by the pattern after its colon.
  EXPECT_EQ(Out("index.html"), "B=beta;A=alpha;2021|blog/a.md|./x.css|2");
}

TEST_F(TemplateSiteTest, TagQueriesSeeHeaderEdits) {
  Site("", "*.md:\n\tconfig\n\nlist.html:\n\tinner-template\n");
  WriteFile(dir / "src/a.md", "tags: x, x\n----\na");
  WriteFile(dir / "src/b.md", "tags: y\n----\nb");
  WriteFile(dir / "src/c.md", "tags: x\nhide: true\n----\nc");
  WriteFile(dir / "src/list.html",
            "{{ len (.Site.Pages.WithTag \"x\") }}{{ len (.Site.Pages.WithTag \"y\") }}"
            "{{ len (.Site.Pages.WithTag \"\") }}"
            "{{ (.Site.Pages.BySource \"b.md\").SetValue \"tags\" \"x\" }}"
            "{{ range .Site.Pages.WithTag \"x\" }}{{ .Source }}{{ end }}"
            "{{ len ((.Site.Pages.Slice 0 4).WithTag \"x\") }}");
  auto r = Build();
  EXPECT_EQ(r.out, "Rendering 4 changed pages of 4 total\n");
  // Traced from the left: one page for "x" (a.md counts once despite its doubled tag, and c.md is
  // hidden), one for "y", none for the empty tag. SetValue prints nothing but moves b.md to "x",
  // so the next query lists b.md and a.md, and the slice of all four pages finds the same 2.
  EXPECT_EQ(Out("list.html"), "110b.mda.md2");
}

// The site's children below a prefix are kept between calls: a header edit
// (a page hidden, another shown) shows in the next call, and a part of the
// list still answers from that part alone.
TEST_F(TemplateSiteTest, ChildrenSeeHeaderEdits) {
  Site("", "*.md:\n\tconfig\n\nlist.html:\n\tinner-template\n");
  WriteFile(dir / "src/blog/a.md", "title: A\ndate: 2020-01-02\n----\na");
  WriteFile(dir / "src/blog/b.md", "title: B\ndate: 2021-01-02\n----\nb");
  WriteFile(dir / "src/blog/c.md", "title: C\ndate: 2022-01-02\nhide: true\n----\nc");
  WriteFile(dir / "src/list.html",
            "{{ range .Site.Pages.Children \"blog/\" }}{{ .Title }}{{ end }}|"
            "{{ (.Site.Pages.BySource \"blog/b.md\").SetValue \"hide\" \"true\" }}"
            "{{ (.Site.Pages.BySource \"blog/c.md\").SetValue \"hide\" \"false\" }}"
            "{{ range .Site.Pages.Children \"blog/\" }}{{ .Title }}{{ end }}|"
            "{{ len (.Site.Pages.Children \"blog/a\") }}"
            "{{ len ((.Site.Pages.Slice 1 4).Children \"blog/\") }}");
  auto r = Build();
  EXPECT_EQ(r.out, "Rendering 4 changed pages of 4 total\n");
  // C is hidden at first, leaving B and A. After B is hidden and C shown, the same call must give
  // C and A. The last two digits are one page under "blog/a" and one in the slice, which starts
  // past the first page and so holds just one of the two visible posts.
  EXPECT_EQ(Out("list.html"), "BA|CA|11");
}

TEST_F(TemplateSiteTest, MissingPages) {
  Site("", "a.html:\n\tinner-template\n\nb.html:\n\tinner-template\n");
  // A missing page is false to "with", which takes the else branch, yet reading its Title is an
  // error that fails this page.
  WriteFile(dir / "src/a.html",
            "{{ with .Site.Pages.BySource \"nope\" }}x{{ else }}none{{ end }}"
            "{{ (.Site.Pages.BySource \"nope\").Title }}");
  auto r = Build();
  EXPECT_NE(r.out.find("Error: Page a.html: template: ad-hoc:1:"), std::string::npos) << r.out;
  // Url of a page that does not exist ends the program.
  WriteFile(dir / "src/b.html", "{{ (.Site.Pages.BySource \"nope\").Url }}");
  // Ordinary page errors also end with status 1, so it is the "Fatal error" line that tells this
  // case apart.
  r = Build();
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Fatal error: .Url called on a Page which does not exist\n"),
            std::string::npos)
      << r.out;
}

// A fatal error comes back to the caller as a value: watch mode reports it and
// builds again once the source is mended.
TEST_F(TemplateSiteTest, FatalErrorEndsOneBuildOnly) {
  Site("", "a.html:\n\tinner-template\n");
  WriteFile(dir / "src/a.html", "{{ (.Site.Pages.BySource \"nope\").Url }}");
  ::testing::internal::CaptureStdout();
  // The site is built inside the test process instead of through the binary, because the same
  // object has to outlive the failed render and be used again.
  auto site = NewSite(dir / "config", &BuiltinProcessors(), TemplateFunctions());
  ASSERT_TRUE(site.ok()) << site.error().message();
  Error err = (*site)->Render();
  EXPECT_TRUE(err.fatal());
  EXPECT_EQ(err.message(), ".Url called on a Page which does not exist");
  WriteFile(dir / "src/a.html", "mended");
  // An Error converts to true when it holds a failure, so these two lines expect success. Reconfig
  // comes before Render, on the object that has just reported the fatal error.
  EXPECT_FALSE((*site)->Reconfig());
  EXPECT_FALSE((*site)->Render());
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(Out("a.html"), "mended");
}

TEST_F(TemplateSiteTest, PaginatorReachesListingPages) {
  // "paginator" is called with the listing page itself and gives its number, its share of the
  // posts and its neighbours. Both neighbours sit in "with", so the first page prints no "prev"
  // and the last no "next".
  Site(
      "{{ define \"list\" }}{{ with paginator . }}{{ .Number }}:{{ range .Pages }}{{ .Title }},{{ "
      "end }}"
      "{{ with .Prev }}prev={{ .Number }}{{ end }}{{ with .Next }} next={{ .Number }}{{ end }}"
      "{{ end }}{{ end }}",
      "blog/*.md:\n\tconfig\n\tpaginate 5 list/*.html\n\nlist/*.html:\n\ttemplate list\n");
  for (int i = 1; i <= 12; ++i) {
    char date[32];
    // Every post has its own day, padded to two digits, so the order by date is unambiguous: P12
    // is the newest.
    std::snprintf(date, sizeof date, "2020-01-%02d", i);
    WriteFile(dir / ("src/blog/p" + std::to_string(i) + ".md"),
              "title: P" + std::to_string(i) + "\ndate: " + date + "\n----\nx");
  }
  auto r = Build();
  // Twelve posts at five a page need three listings, of 5, 5 and 2, and 12 + 3 is 15. The listings
  // have no source files; paginate makes them, with the page number in place of the star.
  EXPECT_EQ(r.out, "Rendering 15 changed pages of 15 total\n");
  // Each title brings its own comma, and the space before "next" is literal template text, so it
  // appears even where no "prev" stands before it.
  EXPECT_EQ(Out("list/1.html"), "1:P12,P11,P10,P9,P8, next=2");
  EXPECT_EQ(Out("list/2.html"), "2:P7,P6,P5,P4,P3,prev=1 next=3");
  EXPECT_EQ(Out("list/3.html"), "3:P2,P1,prev=2");
}

}  // namespace
}  // namespace kelvara

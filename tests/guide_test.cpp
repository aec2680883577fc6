// The user guide cannot drift: every recipe in docs/ is built from the
// guide's own text with the real binary and its outputs compared, and every
// one-line template example of the reference is run on the guide's sample
// site and compared with the result the guide prints beside it.
//
// In the guide's Markdown, a recipe starts at a line "<!-- recipe NAME -->".
// Within it, fenced blocks carry what the test needs in their info string:
//   ```LANG file:PATH       a file of the site, written as it stands
//   ```LANG output:PATH     a file the build must write, byte for byte
//   ```LANG contains:PATH   lines the file written must contain
//   ```console              "$ kelvara ARGS" lines, each followed by the
//                           standard output that run must print
// Without a console block a recipe is built with "kelvara config". A table
// row "| `{{ ... }}` | `result` |" is a reference example.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "functions/bindings.h"
#include "functions/template_funcs.h"
#include "support/testutil.h"

namespace kelvara {
namespace {

using testing::Exists;
using testing::ReadFile;
using testing::RunKelvara;
using testing::TempDir;
using testing::WriteFile;

struct Block {
  std::string kind;  // file, output, contains, console
  std::string path;
  std::string text;
  std::string where;  // guide file and line, for messages
};

struct Recipe {
  std::string name;
  std::vector<Block> blocks;
};

// A template example and its result, run on the page with the source path
// `source` of the recipe `recipe`.
struct Example {
  std::string expr, want, where;
  std::string recipe = "sample", source = "blog/hello.md";
};

struct Guide {
  std::vector<Recipe> recipes;
  std::vector<Example> examples;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The cells of a table row, with "\|" read as "|".
std::vector<std::string> Cells(const std::string& row) {
  std::vector<std::string> cells;
  std::string cell;
  for (size_t i = 1; i < row.size(); ++i) {
    if (row[i] == '\\' && i + 1 < row.size() && row[i + 1] == '|') {
      cell += '|';
      ++i;
    } else if (row[i] == '|') {
      cells.push_back(cell);
      cell.clear();
    } else {
      cell += row[i];
    }
  }
  return cells;
}

// A cell's text inside its backticks ("`` x ``" form included).
bool CodeCell(std::string cell, std::string& out) {
  size_t a = cell.find_first_not_of(' '), b = cell.find_last_not_of(' ');
  if (a == std::string::npos) return false;
  cell = cell.substr(a, b - a + 1);
  size_t ticks = cell.find_first_not_of('`');
  if (ticks == 0 || ticks == std::string::npos || cell.size() < 2 * ticks) return false;
  if (cell.compare(cell.size() - ticks, ticks, std::string(ticks, '`')) != 0) return false;
  out = cell.substr(ticks, cell.size() - 2 * ticks);
  if (ticks > 1 && out.size() >= 2 && out.front() == ' ' && out.back() == ' ') {
    out = out.substr(1, out.size() - 2);
  }
  return true;
}

void ReadGuideFile(const std::string& path, Guide& guide) {
  auto lines = Lines(ReadFile(path));
  std::string name = std::filesystem::path(path).filename().string();
  Recipe* recipe = nullptr;
  Example context;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    std::string where = name + ":" + std::to_string(i + 1);
    if (line.rfind("<!-- recipe ", 0) == 0) {
      guide.recipes.push_back({line.substr(12, line.find(" -->") - 12), {}});
      recipe = &guide.recipes.back();
      continue;
    }
    if (line.rfind("<!-- examples ", 0) == 0) {
      std::istringstream words(line.substr(14));
      words >> context.recipe >> context.source;
      continue;
    }
    if (line.rfind("| `", 0) == 0) {
      auto cells = Cells(line);
      Example ex = context;
      if (cells.size() >= 2 && CodeCell(cells[0], ex.expr) && ex.expr.rfind("{{", 0) == 0 &&
          CodeCell(cells[1], ex.want)) {
        ex.where = where;
        guide.examples.push_back(ex);
      }
      continue;
    }
    size_t ticks = line.find_first_not_of('`');
    // A backtick fence's info string holds no backtick (else it is text).
    if (ticks < 3 || line.rfind("```", 0) != 0 || line.find('`', ticks) != std::string::npos) {
      continue;
    }
    // A fenced block: find its end, a fence at least as long.
    std::string fence(ticks, '`');
    std::string info = line.substr(ticks);
    std::string text;
    size_t j = i + 1;
    for (; j < lines.size() && lines[j].rfind(fence, 0) != 0; ++j) text += lines[j] + "\n";
    std::istringstream words(info);
    std::string word;
    Block block;
    block.where = where;
    while (words >> word) {
      for (const char* kind : {"file:", "output:", "contains:"}) {
        if (word.rfind(kind, 0) == 0) {
          block.kind = std::string(kind, std::strlen(kind) - 1);
          block.path = word.substr(std::strlen(kind));
        }
      }
      if (word == "console") block.kind = "console";
    }
    block.text = text;
    if (recipe && !block.kind.empty()) recipe->blocks.push_back(block);
    i = j;
  }
}

const Guide& TheGuide() {
  static const Guide guide = [] {
    Guide g;
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(KELVARA_SOURCE_DIR "/docs")) {
      if (entry.path().extension() == ".md") files.push_back(entry.path().string());
    }
    std::sort(files.begin(), files.end());
    for (const auto& f : files) ReadGuideFile(f, g);
    return g;
  }();
  return guide;
}

// The files are dated an hour back, as a site's files are: a build does not
// trust the status of files written a moment before it.
void WriteRecipe(const Recipe& recipe, const TempDir& dir) {
  long long past = static_cast<long long>(time(nullptr)) - 3600;
  for (const Block& b : recipe.blocks) {
    if (b.kind != "file") continue;
    WriteFile(dir / b.path, b.text);
    testing::SetMtime(dir / b.path, past);
  }
}

// Runs the recipe's console blocks (or a plain build) and compares.
void BuildRecipe(const Recipe& recipe, const TempDir& dir) {
  bool ran = false;
  for (const Block& b : recipe.blocks) {
    if (b.kind != "console") continue;
    auto lines = Lines(b.text);
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].rfind("$ kelvara ", 0) != 0) continue;
      std::vector<std::string> args;
      std::istringstream words(lines[i].substr(10));
      for (std::string w; words >> w;) args.push_back(w);
      std::string want;
      for (size_t j = i + 1; j < lines.size() && lines[j].rfind("$ ", 0) != 0; ++j) {
        want += lines[j] + "\n";
      }
      auto r = RunKelvara(args, dir.path());
      EXPECT_EQ(r.out, want) << recipe.name << " at " << b.where << ": " << lines[i];
      ran = true;
    }
  }
  if (!ran) {
    auto r = RunKelvara({"config"}, dir.path());
    EXPECT_EQ(r.status, 0) << recipe.name << "\n" << r.out;
    EXPECT_EQ(r.out.find("Error"), std::string::npos) << recipe.name << "\n" << r.out;
  }
}

void CheckOutputs(const Recipe& recipe, const TempDir& dir) {
  for (const Block& b : recipe.blocks) {
    if (b.kind != "output" && b.kind != "contains") continue;
    ASSERT_TRUE(Exists(dir / b.path)) << recipe.name << " at " << b.where << ": " << b.path;
    std::string got = ReadFile(dir / b.path);
    if (b.kind == "output") {
      EXPECT_EQ(got, b.text) << recipe.name << " at " << b.where;
      continue;
    }
    for (const std::string& line : Lines(b.text)) {
      if (line.empty()) continue;
      EXPECT_NE(got.find(line), std::string::npos)
          << recipe.name << " at " << b.where << ": " << line << "\nin\n"
          << got;
    }
  }
}

TEST(GuideTest, EveryRecipeBuildsAsTheGuideSays) {
  const Guide& guide = TheGuide();
  ASSERT_FALSE(guide.recipes.empty());
  for (const Recipe& recipe : guide.recipes) {
    SCOPED_TRACE(recipe.name);
    TempDir dir;
    WriteRecipe(recipe, dir);
    ASSERT_TRUE(Exists(dir / "config")) << recipe.name;
    // A recipe shows what it makes, and that is what is checked.
    bool shows = false;
    for (const Block& b : recipe.blocks) shows |= b.kind != "file";
    EXPECT_TRUE(shows) << recipe.name << " shows no output";
    // A recipe is a sound site: --check has nothing to say about it.
    EXPECT_EQ(RunKelvara({"--check", "config"}, dir.path()).out, "") << recipe.name;
    BuildRecipe(recipe, dir);
    CheckOutputs(recipe, dir);
  }
}

// The reference's examples run on a page of a recipe: on the post
// blog/hello.md of the sample site unless a line "<!-- examples RECIPE
// SOURCE -->" says otherwise. One page runs all the examples of a page: in
// the sample site the main page, whose text they replace (so the site keeps
// its pages), elsewhere a page added with a rule of its own.
TEST(GuideTest, EveryReferenceExampleGivesItsResult) {
  const Guide& guide = TheGuide();
  ASSERT_FALSE(guide.examples.empty());
  std::map<std::pair<std::string, std::string>, std::vector<const Example*>> groups;
  for (const Example& ex : guide.examples) groups[{ex.recipe, ex.source}].push_back(&ex);
  for (const auto& [where, examples] : groups) {
    const auto& [recipeName, source] = where;
    const Recipe* recipe = nullptr;
    for (const Recipe& r : guide.recipes) {
      if (r.name == recipeName) recipe = &r;
    }
    ASSERT_NE(recipe, nullptr) << recipeName;
    TempDir dir;
    WriteRecipe(*recipe, dir);
    std::string page = "{{ with (.Site.Pages.BySource \"" + source + "\").Process }}";
    for (size_t i = 0; i < examples.size(); ++i) {
      page += "\n@@" + std::to_string(i) + "@@" + examples[i]->expr;
    }
    page += "\n@@end@@{{ end }}";
    std::string config = ReadFile(dir / "config");
    std::string host = "index.html";
    if (recipeName != "sample") {
      host = "aa-examples.html";
      WriteFile(dir / "config", config + "\n" + host + ":\n    inner-template\n");
    }
    WriteFile(dir / ("src/" + host), page);
    auto r = RunKelvara({"config"}, dir.path());
    EXPECT_EQ(r.out.find("Error"), std::string::npos) << r.out;
    size_t output = config.find("OUTPUT = ");
    ASSERT_NE(output, std::string::npos);
    std::string outDir = config.substr(output + 9, config.find('\n', output) - output - 9);
    std::string got = ReadFile(dir / outDir + "/" + host);
    for (size_t i = 0; i < examples.size(); ++i) {
      std::string from = "\n@@" + std::to_string(i) + "@@";
      std::string to =
          i + 1 < examples.size() ? "\n@@" + std::to_string(i + 1) + "@@" : "\n@@end@@";
      size_t a = got.find(from), b = got.find(to);
      ASSERT_NE(a, std::string::npos) << examples[i]->where;
      ASSERT_NE(b, std::string::npos) << examples[i]->where;
      a += from.size();
      EXPECT_EQ(got.substr(a, b - a), examples[i]->want)
          << examples[i]->where << ": " << examples[i]->expr;
    }
  }
}

// The reference cannot fall behind the program: every field and method
// templates can reach on a page, a list, the site, a rule or a paginator, and
// every function of the site, is used by at least one example.
TEST(GuideTest, ReferenceHasAnExampleOfEveryNameTemplatesReach) {
  std::string examples;
  for (const Example& ex : TheGuide().examples) examples += ex.expr + "\n";
  const std::pair<const char*, const tmpl::ObjectType*> types[] = {
      {"page header", &PageHeaderType()},
      {"page", &PageType()},
      {"list", &PageSliceType()},
      {"site", &SiteType()},
      {"rule", &RuleType()},
      {"paginator", &PaginatorType()},
  };
  for (const auto& [what, type] : types) {
    for (const std::string& name : type->Names()) {
      // A template can make no function value to hand it; the guide says so.
      if (name == "HasPage") continue;
      EXPECT_TRUE(std::regex_search(examples, std::regex("\\." + name + "\\b")))
          << what << " ." << name << " has no example in the guide";
    }
  }
  for (const auto& [name, fn] : TemplateFunctions()->all()) {
    EXPECT_TRUE(std::regex_search(examples, std::regex("(\\{\\{|[ (|])" + name + "\\b")))
        << "function " << name << " has no example in the guide";
  }
}

// The indented block of the README that follows the first line containing
// `after`, without its indentation.
std::vector<std::string> ReadmeBlock(const std::vector<std::string>& readme,
                                     const std::string& after) {
  size_t i = 0;
  while (i < readme.size() && readme[i].find(after) == std::string::npos) ++i;
  EXPECT_LT(i, readme.size()) << "README has no line with: " << after;
  std::vector<std::string> block;
  for (++i; i < readme.size() && (readme[i].empty() || readme[i].rfind("    ", 0) == 0); ++i) {
    if (readme[i].empty() && block.empty()) continue;
    if (readme[i].empty()) break;
    block.push_back(readme[i].substr(4));
  }
  return block;
}

// The README's tour, run as a newcomer runs it: its commands print what
// their comments say, the rule it quotes is the example's, the second post it
// gives is built where it says, and the --check line it shows is the one a
// misspelt command gets.
TEST(GuideTest, ReadmeTourDoesWhatItSays) {
  const auto readme = Lines(ReadFile(KELVARA_SOURCE_DIR "/README.md"));
  TempDir dir;
  long long past = static_cast<long long>(time(nullptr)) - 3600;
  for (const std::string& line : ReadmeBlock(readme, "## Five-minute tour")) {
    ASSERT_EQ(line.rfind("build/kelvara ", 0), 0u) << line;
    size_t hash = line.find("# ");
    std::string comment = hash == std::string::npos ? "" : line.substr(hash + 2);
    std::vector<std::string> args;
    std::istringstream words(line.substr(14, hash == std::string::npos ? hash : hash - 14));
    for (std::string w; words >> w;) args.push_back(w);
    if (args[0] == "-w") continue;  // watch mode runs until stopped
    auto r = RunKelvara(args, dir.path());
    EXPECT_EQ(r.status, 0) << line << "\n" << r.out << r.err;
    if (args[0] == "--check") {
      EXPECT_EQ(r.out, "") << line;
    }
    if (args[0] == "--init") testing::AgeTree(dir / "mysite", past);
    if (args.size() == 1) {
      EXPECT_EQ(r.out, comment + "\n") << line;
    }
  }
  std::string rule;
  for (const std::string& l : ReadmeBlock(readme, "the one for posts reads:")) rule += l + "\n";
  EXPECT_NE(ReadFile(dir / "mysite/config").find(rule), std::string::npos) << rule;

  std::string post;
  for (const std::string& l :
       ReadmeBlock(readme, "Write a second post, `mysite/src/blog/second.md`:")) {
    post += l + "\n";
  }
  WriteFile(dir / "mysite/src/blog/second.md", post);
  testing::SetMtime(dir / "mysite/src/blog/second.md", past + 1);
  EXPECT_EQ(RunKelvara({"mysite/config"}, dir.path()).status, 0);
  ASSERT_TRUE(Exists(dir / "mysite/site/blog/second/index.html"));
  ASSERT_TRUE(Exists(dir / "mysite/site/tags/news/index.html"));
  std::string index = ReadFile(dir / "mysite/site/index.html");
  EXPECT_LT(index.find("Second post"), index.find("First Post")) << index;
  EXPECT_NE(ReadFile(dir / "mysite/site/blog.atom").find("Second post"), std::string::npos);

  std::string config = ReadFile(dir / "mysite/config");
  std::string about = "\n";
  for (const std::string& l : ReadmeBlock(readme, "give them a rule of their own")) {
    about += l + "\n";
  }
  WriteFile(dir / "mysite/config", config + about);
  WriteFile(dir / "mysite/src/about.md", "title: About\n----\nWho writes here.\n");
  EXPECT_EQ(RunKelvara({"--check", "mysite/config"}, dir.path()).out, "");
  EXPECT_EQ(RunKelvara({"mysite/config"}, dir.path()).status, 0);
  EXPECT_TRUE(Exists(dir / "mysite/site/about.html"));

  std::string all;
  for (const std::string& l : readme) all += l + "\n";
  std::smatch shown;
  ASSERT_TRUE(
      std::regex_search(all, shown, std::regex("`(config:[0-9]+: processor 'markdwon'[^`]*)`")));
  config.replace(config.find("\tmarkdown\n"), 10, "\tmarkdwon\n");
  WriteFile(dir / "mysite/config", config);
  EXPECT_EQ(RunKelvara({"--check", "config"}, dir / "mysite").out, shown[1].str() + "\n");
}

// The messages the guide lists are the program's: each case makes the mistake
// a row of the guide's message tables describes, and the build prints the
// row's text as it stands.
struct MessageCase {
  const char* message;  // as in the guide, the first cell of its row
  std::string config;   // the rules, after the three settings
  std::map<std::string, std::string> files;
};

TEST(GuideTest, MessagesAreThoseTheProgramPrints) {
  const std::string guide = ReadFile(KELVARA_SOURCE_DIR "/docs/guide.md");
  const std::string post = "blog/*.md:\n    config\n";
  const std::string page = "index.html:\n    inner-template\n";
  auto index = [](std::string text) {
    return std::map<std::string, std::string>{{"src/index.html", std::move(text)}};
  };
  const MessageCase cases[] = {
      {"Error: processor 'markdwon' not found", post + "    markdwon\n", {}},
      {"Error: 'template' rule needs an argument", post + "    template\n", {}},
      {"Error: 'ext' rule requires an extension prefixed with dot", post + "    ext\n", {}},
      {"Error: 'rename' rule needs an argument", post + "    rename\n", {}},
      {"Error: 'tags' rule needs an argument", post + "    tags\n", {}},
      {"Error: 'paginate' rule needs two arguments", post + "    paginate 2\n", {}},
      {"Error: 'external' rule needs a command name", post + "    external\n", {}},
      {"Error: 'paginate' rule needs a positive page size",
       post + "    paginate 0 p/*.html\np/*.html:\n    inner-template\n",
       {}},
      {"Error: invalid page size 'x': not a decimal integer",
       post + "    paginate x p/*.html\np/*.html:\n    inner-template\n",
       {}},
      {"Error: 'rename' rule cannot rename 'blog/*.md' to '../../../x.html': page blog/a.md would "
       "leave the output directory",
       post + "    rename ../../../x.html\n",
       {}},
      {"Error: 'ext' rule cannot give page blog/a.md the path 'blog/a/../../../x.html' outside the "
       "output directory",
       post + "    ext /../../../x.html\n",
       {}},
      {"Error: Page blog/c.md: tag '../../up' gives the path 't/../../up.tag' outside the output "
       "directory; no tag page made",
       post + "    tags t/*.tag\n*.tag:\n    inner-template\n",
       {{"src/blog/c.md", "title: C\ntags: ../../up\n----\nc\n"}}},
      {"Error: cannot use the value of header key 'title': not a text, a boolean, a number or a "
       "list of those",
       "blog/*.md:\n    yaml\n",
       {{"src/blog/c.md", "---\ntitle: {a: b}\n---\nc\n"}}},
      {"error calling Get: index out of range: 9 (length 3)", page,
       index("{{ .Site.Pages.Get 9 }}")},
      {"error calling First: First called on an empty list", page,
       index("{{ (.Site.Pages.WithTag \"none\").First }}")},
      {"error calling exectext: no text given for the program's input", page,
       index("{{ exectext \"tr\" }}")},
      {"error calling version: no page given", page, index("{{ version nil \"x\" }}")},
      {"error calling matches: error parsing regexp: missing ): (", page,
       index("{{ matches \"(\" \"x\" }}")},
      {"error calling truncate: negative length -1", page, index("{{ truncate -1 \"x\" }}")},
      {"error calling slice: invalid slice index: 2 > 1", page, index("{{ slice \"abc\" 2 1 }}")},
      {"error calling eq: non-comparable type []: []string", page, index("{{ eq .Tags .Tags }}")},
      {"template: ad-hoc:1: function \"nosuch\" not defined", page, index("{{ nosuch }}")},
      {"template: ad-hoc:1: undefined variable \"$x\"", page, index("{{ $x }}")},
      {"executing \"ad-hoc\" at <{{template \"nope\"}}>: template \"nope\" not defined", page,
       index("{{ template \"nope\" }}")},
      {"executing \"loop\" at <{{template \"loop\" .}...>: exceeded maximum template depth (5000)",
       page, index("{{ template \"loop\" . }}")},
  };
  for (const MessageCase& c : cases) {
    EXPECT_NE(guide.find(std::string("| `") + c.message + "`"), std::string::npos)
        << "no row of the guide's messages starts with: " << c.message;
    TempDir dir;
    WriteFile(dir / "config", "TEMPLATES = site.tmpl\nSOURCE = src\nOUTPUT = out\n" + c.config);
    WriteFile(dir / "site.tmpl", "{{ define \"loop\" }}{{ template \"loop\" . }}{{ end }}");
    WriteFile(dir / "src/blog/a.md", "title: A\ndate: 2024-01-01\ntags: x\n----\na\n");
    WriteFile(dir / "src/blog/b.md", "title: B\ndate: 2024-01-02\n----\nb\n");
    for (const auto& [path, text] : c.files) WriteFile(dir / path, text);
    auto r = RunKelvara({"config"}, dir.path());
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.message << "\nnot in\n" << r.out;
  }
}

}  // namespace
}  // namespace kelvara

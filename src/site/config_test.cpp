/*
 * Checks parsing and rule lookup. The ConfigTest cases write small files to temporary directories,
 * run them through NewSiteConfig and compare the resulting variables, dependencies, command texts
 * or error messages. The RuleMapTest, CommandTest and RuleTest cases build their objects directly.
 * Error messages are compared whole, so rewording one in the parser means changing it here as
 * well.
 */
#include "site/config.h"

#include <gtest/gtest.h>

#include "support/testutil.h"

namespace kelvara {
namespace {

using testing::TempDir;
using testing::WriteFile;

std::vector<std::string> CommandTexts(const Rule& rule) {
  std::vector<std::string> out;
  for (const auto& c : rule.Commands) out.push_back(c.text());
  return out;
}

TEST(ConfigTest, WorkedExample) {
  TempDir dir;
  WriteFile(dir / "blog/layouts/base.tmpl", "");
  WriteFile(dir / "blog/layouts/page.tmpl", "");
  WriteFile(dir / "blog/layouts/notes.txt", "");
  // FEED picks up OUTPUT after it was joined to the base, hence the full path expected below. The
  // second *.md head adds another rule under the same pattern rather than extending the first.
  WriteFile(dir / "blog/config",
            "TEMPLATES = layouts\nSOURCE = src\nOUTPUT = public\nTITLE = Notes\n"
            "FEED = $(OUTPUT)/feed.xml\n\n*.md: index.md\n\tconfig\n\text .html   # pages\n"
            "\ttemplate page\n\n*.md:\n\t:cat\n");
  auto cfg = NewSiteConfig(dir / "blog/config");
  ASSERT_TRUE(cfg.ok()) << cfg.error().message();
  const SiteConfig& c = **cfg;
  std::string base = dir.path() + "/blog/";
  EXPECT_EQ(c.Base, base);
  EXPECT_EQ(c.Source, base + "src");
  EXPECT_EQ(c.Output, base + "public");
  // notes.txt is absent because a directory contributes only its .tmpl files.
  EXPECT_EQ(*c.Templates,
            (std::vector<std::string>{base + "layouts/base.tmpl", base + "layouts/page.tmpl"}));
  EXPECT_EQ(c.Other.at("Title"), "Notes");
  EXPECT_EQ(c.Other.at("Feed"), base + "public/feed.xml");
  const auto* rules = c.Rules.Find("*.md");
  ASSERT_NE(rules, nullptr);
  ASSERT_EQ(rules->size(), 2u);
  EXPECT_EQ((*rules)[0]->Deps, std::vector<std::string>{"index.md"});
  EXPECT_EQ(CommandTexts(*(*rules)[0]),
            (std::vector<std::string>{"config", "ext .html", "template page"}));
  EXPECT_EQ(CommandTexts(*(*rules)[1]), std::vector<std::string>{":cat"});
  EXPECT_EQ(c.Rules.MatchedRules("posts/a.md").first, "*.md");
}

struct LineCase {
  const char* name;
  const char* text;
  const char* error;                      // nullptr: parses
  std::vector<std::string> wantCommands;  // of the first rule of "a:"
};

TEST(ConfigTest, Lines) {
  LineCase cases[] = {
      {"crlf", "X = 1\r\n\r\na:\r\n\text .html\r\n", nullptr, {"ext .html"}},
      {"comment after blank", "a:\n\text .html # c\n", nullptr, {"ext .html"}},
      {"comment glued", "a:\n\text .html# c\n", nullptr, {"ext .html"}},
      {"escaped hash", "a:\n\ta\\#b\n", nullptr, {"a#b"}},
      {"blank line inside rule", "a:\n\tone\n\n\ttwo\n", nullptr, {"one", "two"}},
      {"comment-only line keeps level", "a:\n\tone\n\t# note\n\ttwo\n", nullptr, {"one", "two"}},
      {"variable between commands", "a:\n\tone\nX = 2\n\ttwo\n", nullptr, {"one", "two"}},
      {"substitution in commands", "T = page\na:\n\ttemplate $(t)\n", nullptr, {"template page"}},
      {"undefined variable", "a:\n\ttemplate $(NOPE)x\n", nullptr, {"template x"}},
      {"empty parens stay", "a:\n\techo $()\n", nullptr, {"echo $()"}},
      {"level 2",
       "a:\n    markdown\n        template page\n",
       "unhandled situation on line 3: template page",
       {}},
      {"indent before rules", "    markdown\n", "indent without rules, line 1", {}},
      {"falls twice",
       "a:\n        :cat\n    # note\nb.txt:\n        :cat\n",
       "unhandled situation on line 4: b.txt:",
       {}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    WriteFile(dir / "config", c.text);
    auto cfg = NewSiteConfig(dir / "config");
    if (c.error) {
      ASSERT_FALSE(cfg.ok()) << c.name;
      EXPECT_EQ(cfg.error().message(), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(cfg.ok()) << c.name << ": " << cfg.error().message();
    const auto* rules = (*cfg)->Rules.Find("a");
    ASSERT_NE(rules, nullptr) << c.name;
    EXPECT_EQ(CommandTexts(*(*rules)[0]), c.wantCommands) << c.name;
  }
}

TEST(ConfigTest, Variables) {
  TempDir dir;
  WriteFile(dir / "a.tmpl", "");
  WriteFile(dir / "b.tmpl", "");
  // X reads Y one line too early and becomes empty. title and TITLE share the key Title, so the
  // later value wins, while lowercase output is an ordinary variable and leaves the Output member
  // empty. The templates keep their written order, since sorting applies only within a directory.
  WriteFile(dir / "config",
            "X = $(Y)\nY = 1\ntitle = t\nTITLE = T2\noutput = o\nTEMPLATES = b.tmpl a.tmpl\n"
            "L = $(TEMPLATES)\n*.html: page=1\n");
  auto cfg = NewSiteConfig(dir / "config");
  ASSERT_TRUE(cfg.ok());
  const auto& other = (*cfg)->Other;
  EXPECT_EQ(other.at("X"), "");
  EXPECT_EQ(other.at("Title"), "T2");
  EXPECT_EQ(other.at("Output"), "o");
  EXPECT_EQ(other.at("L"), dir / "b.tmpl, " + dir / "a.tmpl");
  EXPECT_EQ(other.at("*.html: page"), "1");  // a line with '=' is a variable line
  EXPECT_EQ((*cfg)->Output, "");
}

TEST(ConfigTest, RuleHeads) {
  TempDir dir;
  // A head with nothing before the colon is stored under the empty pattern. Dependencies split on
  // blanks alone: the tab stays inside its entry, and the doubled blank adds no empty one.
  WriteFile(dir / "config", "a:\n: dep\nb: x\ty  z\n");
  auto cfg = NewSiteConfig(dir / "config");
  ASSERT_TRUE(cfg.ok());
  EXPECT_TRUE((*(*cfg)->Rules.Find("a"))[0]->Deps.empty());
  EXPECT_EQ((*(*cfg)->Rules.Find(""))[0]->Deps, std::vector<std::string>{"dep"});
  EXPECT_EQ((*(*cfg)->Rules.Find("b"))[0]->Deps, (std::vector<std::string>{"x\ty", "z"}));
  EXPECT_EQ((*cfg)->Rules.MatchedRules("x").first, "");  // the empty pattern matches nothing
}

TEST(ConfigTest, Unreadable) {
  auto cfg = NewSiteConfig("/nonexistent/config");
  ASSERT_FALSE(cfg.ok());
  EXPECT_EQ(cfg.error().message(), "open /nonexistent/config: no such file or directory");
}

TEST(RuleMapTest, MatchOrder) {
  RuleMap rules;
  for (const char* p : {"*.md", "b/*.md", "index.html", "b/c.md", "{x,y}/*"}) rules.Add(p);
  struct Case {
    const char* path;
    const char* want;
  } cases[] = {
      {"b/c.md", "b/c.md"},            // whole path
      {"q/index.html", "index.html"},  // last element
      {"b/z.md", "b/*.md"},            // glob over the whole path before the last element
      {"a/b/c.md", "*.md"},            // glob over the last element
      {"x/q", "{x,y}/*"},
      {"z.txt", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(rules.MatchedRules(c.path).first, c.want) << c.path;
}

TEST(RuleMapTest, FirstDeclaredGlobWins) {
  RuleMap rules;
  rules.Add("a/*");
  rules.Add("*/b");
  rules.Add("a/?");
  // All three patterns match a/b. Repeated lookups agree because globs are scanned in entries_
  // order, not through the unordered index.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(rules.MatchedRules("a/b").first, "a/*");
}

TEST(CommandTest, NameArgsMatches) {
  EXPECT_EQ(Command("template page").Name(), "template");
  EXPECT_EQ(Command("template page").Args(), std::vector<std::string>{"page"});
  EXPECT_EQ(Command("markdown").Args(), std::vector<std::string>{});
  EXPECT_EQ(Command(":sass --style compact").Name(), "external");
  EXPECT_EQ(Command(":sass --style compact").Args(),
            (std::vector<std::string>{"sass", "--style", "compact"}));
  // Two blanks leave an empty argument between them, so argument positions depend on exact
  // spacing.
  EXPECT_EQ(Command("ext  .html").Args(), (std::vector<std::string>{"", ".html"}));
  EXPECT_TRUE(Command("template page").Matches("template"));
  EXPECT_TRUE(Command("template page").Matches("template page"));
  EXPECT_FALSE(Command("template page").Matches("temp"));
}

TEST(RuleTest, TextAndDeps) {
  Rule r;
  r.Deps = {"blog/*.md", "[bad"};
  r.Commands = {Command("config"), Command("inner-template")};
  // Drops the malformed pattern from the compiled globs, yet Text still prints it because it reads
  // Deps.
  r.CompileDeps();
  EXPECT_EQ(r.Text(), "&{[blog/*.md [bad] [config inner-template]}");
  EXPECT_TRUE(r.IsDep("blog/a.md"));
  EXPECT_FALSE(r.IsDep("a.md"));  // no last-element fallback
}

}  // namespace
}  // namespace kelvara

/*
 * Checks theme building and scope matching through the public interface, along with the JSON
 * reader beneath it. Small inline themes are parsed and built, and Resolve then walks a scope list
 * from the outermost scope inwards to get the final colour and font style. Tables of cases cover
 * selector precedence and the order of sources for the block colours.
 */
#include "highlight/theme.h"

#include <gtest/gtest.h>

namespace kelvara::highlight {
namespace {

// Resolves the style of the innermost scope the way a scope push does:
// inherited from the outer scopes, overridden where a rule applies.
struct Resolved {
  std::string color;
  int fontStyle;
};

// Scopes are given outermost first. Unset fields of a match leave the value from the outer scope
// standing, which is how "comment.line.x" keeps the default colour but gains a font style.
Resolved Resolve(const Theme& t, const std::vector<std::string>& scopes) {
  std::vector<ScopePath> path;
  // Each path element points at the one before it inside this vector, so it must not reallocate
  // while it grows.
  path.reserve(scopes.size());
  int fg = t.defaults().foreground, fs = t.defaults().fontStyle;
  for (const std::string& s : scopes) {
    path.push_back({path.empty() ? nullptr : &path.back(), s});
    if (const StyleMatch* m = t.match(path.back())) {
      if (m->foreground) fg = m->foreground;
      if (m->fontStyle != kFontNotSet) fs = m->fontStyle;
    }
  }
  return {t.color(fg), fs};
}

// The first entry has a scope, so the default foreground comes from the editor colours. The string
// selector has stray commas and spaces at both ends, which must not produce empty selectors that
// would change the defaults.
const char* kFixture = R"({
  "type": "dark",
  "colors": {"editor.foreground": "#aaaaaa", "editor.background": "#101010"},
  "tokenColors": [
    {"scope": "keyword", "settings": {"foreground": "#111111"}},
    {"scope": "keyword.control", "settings": {"foreground": "#222222", "fontStyle": "bold"}},
    {"scope": "meta.function keyword", "settings": {"foreground": "#333333"}},
    {"scope": ", string, constant.numeric ,", "settings": {"foreground": "#44444480"}},
    {"scope": ["comment", "punctuation.definition.comment"], "settings": {"fontStyle": "italic underline"}},
    {"scope": "source.x > keyword.other", "settings": {"foreground": "#555555"}},
    {"scope": "invalid", "settings": {"foreground": "not-a-colour"}}
  ]
})";

TEST(ThemeTest, SelectorRules) {
  auto json = Json::Parse(kFixture);
  ASSERT_TRUE(json);
  auto theme = Theme::FromJson(*json);
  struct Case {
    std::vector<std::string> scopes;
    std::string color;
    int fontStyle;
  } cases[] = {
      {{"source.x"}, "#aaaaaa", 0},
      {{"source.x", "keyword.operator.x"}, "#111111", 0},            // dotted prefix
      {{"source.x", "keyword.control.x"}, "#222222", kBold},         // more specific wins
      {{"source.x", "keywordish"}, "#aaaaaa", 0},                    // prefix only at a dot
      {{"source.x", "meta.function.x", "keyword.x"}, "#333333", 0},  // descendant selector
      {{"source.x", "meta.function.x", "keyword.control.x"}, "#222222", kBold},
      {{"source.x", "string.quoted.x"}, "#44444480", 0},  // comma list, alpha kept
      {{"source.x", "constant.numeric.x"}, "#44444480", 0},
      {{"source.x", "comment.line.x"}, "#aaaaaa", kItalic | kUnderline},
      {{"source.x", "keyword.other.x"}, "#555555", 0},            // child selector
      {{"source.x", "meta.y", "keyword.other.x"}, "#111111", 0},  // not a direct child
      {{"source.x", "invalid.illegal"}, "#aaaaaa", 0},            // bad colour ignored
  };
  // The last scope is printed on failure, as it is the one whose style the case is about.
  for (const Case& c : cases) {
    Resolved r = Resolve(*theme, c.scopes);
    EXPECT_EQ(r.color, c.color) << c.scopes.back();
    EXPECT_EQ(r.fontStyle, c.fontStyle) << c.scopes.back();
  }
  EXPECT_EQ(theme->foreground(), "#aaaaaa");
  EXPECT_EQ(theme->background(), "#101010");
  EXPECT_TRUE(theme->HasBackground());
}

TEST(ThemeTest, BlockColours) {
  struct Case {
    std::string json, fg, bg;
    bool hasBackground;
  } cases[] = {
      // The settings entry without a scope comes first...
      {R"({"colors": {"editor.foreground": "#111111", "editor.background": "#222222"},
           "settings": [{"settings": {"foreground": "#333333", "background": "#444444"}}]})",
       "#333333", "#444444", true},
      // ...then the editor colours...
      {R"({"colors": {"editor.foreground": "#111111", "editor.background": "#222222"},
           "tokenColors": [{"scope": "x", "settings": {"foreground": "#555555"}}]})",
       "#111111", "#222222", true},
      // ...and a theme with neither has no background of its own.
      {R"({"type": "light", "tokenColors": []})", "#333333", "#fffffe", false},
  };
  for (const Case& c : cases) {
    auto json = Json::Parse(c.json);
    ASSERT_TRUE(json) << c.json;
    auto theme = Theme::FromJson(*json);
    EXPECT_EQ(theme->foreground(), c.fg);
    EXPECT_EQ(theme->background(), c.bg);
    EXPECT_EQ(theme->HasBackground(), c.hasBackground);
    // The default text colour must agree with the block colour, whether it came from a global
    // entry or from the rule built out of the fallbacks.
    EXPECT_EQ(theme->color(theme->defaults().foreground), c.fg);
  }
}

TEST(JsonTest, ParsesAndRejects) {
  // Covers a signed exponent, where -2.5e1 is -25, a two-byte character and a surrogate pair that
  // must join into one four-byte UTF-8 character.
  auto ok = Json::Parse(R"({"a": [1, -2.5e1, true, null, "x\u00e9\ud83d\ude00\n"], "b": {}})");
  ASSERT_TRUE(ok);
  const Json* a = ok->get("a");
  ASSERT_TRUE(a && a->isArray());
  EXPECT_EQ(a->items()[1].number(), -25);
  EXPECT_EQ(a->items()[4].str(), "x\xc3\xa9\xf0\x9f\x98\x80\n");
  // Each text breaks one rule, such as a missing value, trailing text, a missing colon or an
  // unknown escape, and must also leave an error message.
  for (const char* bad : {"", "{", "[1,]x", "{\"a\" 1}", "\"\\q\"", "tru", "[1 2]"}) {
    std::string err;
    EXPECT_FALSE(Json::Parse(bad, &err)) << bad;
    EXPECT_FALSE(err.empty()) << bad;
  }
  // Extreme nesting has to end in an ordinary parse failure, not in exhausted call stack.
  EXPECT_FALSE(Json::Parse(std::string(100000, '[')));
}

}  // namespace
}  // namespace kelvara::highlight

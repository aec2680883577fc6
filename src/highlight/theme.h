// Editor themes (TextMate token colours): the "scopes -> styles" stage.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "highlight/json_reader.h"

namespace kelvara::highlight {

enum FontStyle : int {
  kFontNotSet = -1,
  kFontNone = 0,
  kItalic = 1,
  kBold = 2,
  kUnderline = 4,
  kStrikethrough = 8,
};

// A style as a scope push sees it; colour 0 and kFontNotSet mean "inherit".
struct StyleMatch {
  int fontStyle = kFontNotSet;
  int foreground = 0;
  int background = 0;
};

// Scope path from the innermost scope outwards, for parent-scope matching.
struct ScopePath {
  const ScopePath* parent;
  std::string_view scope;
};

class Theme {
 public:
  // Builds a theme from its JSON (tm-themes form: `tokenColors` or `settings`,
  // `colors`, `type`). Never fails: a broken file gives the fallback colours.
  static std::unique_ptr<Theme> FromJson(const Json& json);
  // A theme from the registry by its name; nullptr when unknown.
  static const Theme* ByName(std::string_view name);

  // The style of the innermost scope of `path`, or nullptr when no rule applies.
  const StyleMatch* match(const ScopePath& path) const;

  const StyleMatch& defaults() const { return defaults_; }
  // Colour text by id (id 0 is the empty text).
  const std::string& color(int id) const { return colors_[id]; }
  // The editor colours as the page shows them: foreground and background of
  // the block, and whether the theme gives a background at all.
  const std::string& foreground() const { return fg_; }
  const std::string& background() const { return bg_; }
  bool HasBackground() const { return hasBackground_; }
  bool dark() const { return dark_; }
  // A colour from the theme's `colors` table, or empty.
  std::string EditorColor(std::string_view key) const;

 private:
  struct TrieRule {
    int scopeDepth = 0;
    std::vector<std::string> parentScopes;
    StyleMatch style;
  };
  struct TrieNode {
    TrieRule main;
    std::vector<TrieRule> withParents;
    std::unordered_map<std::string, std::unique_ptr<TrieNode>> children;
    std::vector<TrieRule> sorted;  // withParents + main, most specific first
  };

  int ColorId(const std::string& color);
  void insert(TrieNode& node, int depth, std::string_view scope,
              const std::vector<std::string>* parents, const StyleMatch& s);
  void finish(TrieNode& node);

  std::vector<std::string> colors_{""};
  std::unordered_map<std::string, int> colorIds_;
  StyleMatch defaults_;
  TrieNode root_;
  std::string fg_, bg_;
  bool hasBackground_ = true;
  bool dark_ = true;
  std::unordered_map<std::string, std::string> editorColors_;
};

}  // namespace kelvara::highlight

/*
 * Turns theme JSON into a trie keyed by the dot-separated segments of scope names, then finds the
 * style for a scope path by walking it. FromJson picks the block colours, flattens the entries
 * into rules, sorts them, inserts them one by one and finally orders each node's candidates. That
 * sequence matters: a new node copies what its parent holds at that moment, so shorter scopes must
 * go in first, and match reads just the lists that finish builds. Colours are held as small ids,
 * with 0 meaning unset. ByName builds registry themes on demand and keeps them for the whole
 * process.
 */
#include "highlight/theme.h"

#include <algorithm>
#include <mutex>

#include "highlight/resources.h"

namespace kelvara::highlight {
namespace {

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Accepts # followed by 3, 4, 6 or 8 hex digits. The length test comes first, so reading s[0]
// needs no check for an empty string.
bool ValidHexColor(std::string_view s) {
  if (s.size() != 4 && s.size() != 5 && s.size() != 7 && s.size() != 9) return false;
  if (s[0] != '#') return false;
  return std::all_of(s.begin() + 1, s.end(), IsHex);
}

std::string Upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  }
  return s;
}

// The result is a view into the caller's text, which must outlive it.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// The pattern must end at a dot or at the end of the scope: "keyword" covers "keyword.control" but
// not "keywordish". The size comparison also keeps the index of the dot in range.
bool MatchesScope(std::string_view scope, std::string_view pattern) {
  return scope == pattern ||
         (scope.size() > pattern.size() && scope.substr(0, pattern.size()) == pattern &&
          scope[pattern.size()] == '.');
}

// Both sides run from the innermost scope outwards. A plain parent may skip scopes until one fits;
// a parent after ">" must fit the very next scope. For "source.x > keyword.other" the list is ">",
// "source.x", so "source.x" has to enclose the keyword directly.
bool PathMatchesParents(const ScopePath* path, const std::vector<std::string>& parents) {
  for (size_t i = 0; i < parents.size(); i++) {
    std::string_view pattern = parents[i];
    bool mustMatch = false;
    if (pattern == ">") {
      // A ">" with no parent after it matches nothing, and stopping here keeps the next read
      // inside the list.
      if (i == parents.size() - 1) return false;
      pattern = parents[++i];
      mustMatch = true;
    }
    while (path) {
      if (MatchesScope(path->scope, pattern)) break;
      if (mustMatch) return false;
      path = path->parent;
    }
    if (!path) return false;
    // Stepping out after a fit means one scope cannot satisfy two parents.
    path = path->parent;
  }
  return true;
}

struct ParsedRule {
  std::string scope;
  std::vector<std::string> parents;  // innermost first
  bool hasParents = false;
  size_t index;
  int fontStyle;
  std::string fg, bg;  // empty: unset
};

// A missing value leaves the style inherited, while a string without known words gives kFontNone
// and so switches inherited styles off. "italic underline" gives 1 | 4 = 5.
int ParseFontStyle(const Json* v) {
  if (!v || !v->IsString()) return kFontNotSet;
  int out = kFontNone;
  std::string_view s = v->str();
  size_t start = 0;
  while (start <= s.size()) {
    size_t sp = s.find(' ', start);
    std::string_view w = s.substr(start, sp == std::string_view::npos ? s.npos : sp - start);
    if (w == "italic") out |= kItalic;
    if (w == "bold") out |= kBold;
    if (w == "underline") out |= kUnderline;
    if (w == "strikethrough") out |= kStrikethrough;
    if (sp == std::string_view::npos) break;
    start = sp + 1;
  }
  return out;
}

int CompareStrings(const std::string& a, const std::string& b) {
  return a < b ? -1 : a > b ? 1 : 0;
}

// Rules without parents sort first, because insert fills the unset fields of a parent rule from
// the node's main rule, which must be complete by then.
int CompareParents(const ParsedRule& a, const ParsedRule& b) {
  if (!a.hasParents && !b.hasParents) return 0;
  if (!a.hasParents) return -1;
  if (!b.hasParents) return 1;
  if (a.parents.size() == b.parents.size()) {
    for (size_t i = 0; i < a.parents.size(); i++) {
      int r = CompareStrings(a.parents[i], b.parents[i]);
      if (r) return r;
    }
    return 0;
  }
  return int(a.parents.size()) - int(b.parents.size());
}

}  // namespace

// Ids are positions in colors_, which starts with the empty text, so the first real colour gets 1.
// Lookup ignores letter case, and the spelling seen first is the one kept.
int Theme::ColorId(const std::string& color) {
  if (color.empty()) return 0;
  std::string key = Upper(color);
  auto it = colorIds_.find(key);
  if (it != colorIds_.end()) return it->second;
  int id = static_cast<int>(colors_.size());
  colors_.push_back(color);
  colorIds_.emplace(key, id);
  return id;
}

// Each call uses up one segment of the scope; the rule is stored at the node where the scope runs
// out. A null parents pointer means the selector has no parent part.
void Theme::insert(TrieNode& node, int depth, std::string_view scope,
                   const std::vector<std::string>* parents, const StyleMatch& s) {
  if (scope.empty()) {
    auto accept = [&](TrieRule& r) {
      // A rule copied from a shorter scope rises to this node's depth once a rule here refines it:
      // "keyword" at depth 1 becomes depth 2 under "keyword.control".
      r.scopeDepth = std::max(r.scopeDepth, depth);
      if (s.fontStyle != kFontNotSet) r.style.fontStyle = s.fontStyle;
      if (s.foreground) r.style.foreground = s.foreground;
      if (s.background) r.style.background = s.background;
    };
    if (!parents) {
      accept(node.main);
      return;
    }
    // An equal parent list is merged into the existing rule, so a later theme entry overrides just
    // the fields it sets.
    for (TrieRule& r : node.withParents) {
      if (r.parentScopes == *parents) {
        accept(r);
        return;
      }
    }
    TrieRule r;
    r.scopeDepth = depth;
    r.parentScopes = *parents;
    r.style.fontStyle = s.fontStyle != kFontNotSet ? s.fontStyle : node.main.style.fontStyle;
    r.style.foreground = s.foreground ? s.foreground : node.main.style.foreground;
    r.style.background = s.background ? s.background : node.main.style.background;
    node.withParents.push_back(std::move(r));
    return;
  }
  size_t dot = scope.find('.');
  std::string head(scope.substr(0, dot));
  std::string_view tail =
      dot == std::string_view::npos ? std::string_view() : scope.substr(dot + 1);
  auto& child = node.children[head];
  if (!child) {
    // The child starts with copies of the parent's rules, so a lookup that ends here needs no way
    // back up. Rules added to the parent afterwards would not reach it.
    child = std::make_unique<TrieNode>();
    child->main = node.main;
    child->withParents = node.withParents;
  }
  insert(*child, depth + 1, tail, parents, s);
}

// Runs after the last insert, since sorted holds copies that later changes would not touch.
void Theme::finish(TrieNode& node) {
  node.sorted = node.withParents;
  node.sorted.push_back(node.main);
  std::stable_sort(node.sorted.begin(), node.sorted.end(),
                   [](const TrieRule& a, const TrieRule& b) {
                     // Depth outranks parents: at "keyword.control" the main rule of depth 2 beats
                     // a "meta.function" parent rule inherited from "keyword" at depth 1.
                     if (a.scopeDepth != b.scopeDepth) return a.scopeDepth > b.scopeDepth;
                     size_t ai = 0, bi = 0;
                     while (true) {
                       if (ai < a.parentScopes.size() && a.parentScopes[ai] == ">") ai++;
                       if (bi < b.parentScopes.size() && b.parentScopes[bi] == ">") bi++;
                       if (ai >= a.parentScopes.size() || bi >= b.parentScopes.size()) break;
                       size_t al = a.parentScopes[ai].size(), bl = b.parentScopes[bi].size();
                       // Parents are compared by name length, with ">" skipped. If those tie, the
                       // longer list wins below, so "a > b" goes ahead of "a b".
                       if (al != bl) return al > bl;
                       ai++;
                       bi++;
                     }
                     return a.parentScopes.size() > b.parentScopes.size();
                   });
  for (auto& [_, child] : node.children) finish(*child);
}

// Follows the scope as far as nodes exist: "keyword.operator.x" stops at "keyword" when there is
// no deeper node. The first candidate whose parents fit wins, and the main rule, having no
// parents, fits any path. The returned pointer belongs to the theme.
const StyleMatch* Theme::match(const ScopePath& path) const {
  const TrieNode* node = &root_;
  std::string_view scope = path.scope;
  while (!scope.empty()) {
    size_t dot = scope.find('.');
    std::string_view head = scope.substr(0, dot);
    // children keys are std::string; look up without allocating when possible
    auto it = node->children.find(std::string(head));
    if (it == node->children.end()) break;
    node = it->second.get();
    scope = dot == std::string_view::npos ? std::string_view() : scope.substr(dot + 1);
  }
  for (const TrieRule& r : node->sorted) {
    if (PathMatchesParents(path.parent, r.parentScopes)) return &r.style;
  }
  return nullptr;
}

std::string Theme::EditorColor(std::string_view key) const {
  auto it = editorColors_.find(std::string(key));
  return it == editorColors_.end() ? std::string() : it->second;
}

std::unique_ptr<Theme> Theme::FromJson(const Json& json) {
  auto t = std::unique_ptr<Theme>(new Theme());
  t->dark_ = json.GetString("type", "dark") != "light";
  if (const Json* colors = json.get("colors"); colors && colors->IsObject()) {
    for (size_t i = 0; i < colors->keys().size(); i++) {
      if (colors->items()[i].IsString())
        t->editorColors_[colors->keys()[i]] = colors->items()[i].str();
    }
  }
  const Json* settings = json.get("settings");
  if (!settings || !settings->isArray()) settings = json.get("tokenColors");
  std::vector<const Json*> entries;
  if (settings && settings->isArray()) {
    for (const Json& e : settings->items()) entries.push_back(&e);
  }

  // Block colours: the settings entry without name and scope, else the
  // editor colours, else the editor's fallbacks.
  std::string fg(json.GetString("fg")), bg(json.GetString("bg"));
  bool bgGiven = !bg.empty();
  if (fg.empty() || bg.empty()) {
    for (const Json* e : entries) {
      // Just the first entry with neither name nor scope is consulted; the break below ends the
      // search even if it lacks a colour.
      if (!e->IsObject() || e->get("name") || e->get("scope")) continue;
      if (const Json* s = e->get("settings"); s && s->IsObject()) {
        if (fg.empty()) fg = s->GetString("foreground");
        if (bg.empty()) {
          bg = s->GetString("background");
          bgGiven = !bg.empty();
        }
      }
      break;
    }
    if (fg.empty()) fg = t->EditorColor("editor.foreground");
    if (bg.empty()) {
      bg = t->EditorColor("editor.background");
      bgGiven = !bg.empty();
    }
    // These fallbacks leave bgGiven false, which tells callers that the theme itself named no
    // background.
    if (fg.empty()) fg = t->dark_ ? "#bbbbbb" : "#333333";
    if (bg.empty()) bg = t->dark_ ? "#1e1e1e" : "#fffffe";
  }
  t->fg_ = fg;
  t->bg_ = bg;
  t->hasBackground_ = bgGiven;

  std::vector<ParsedRule> rules;
  bool firstIsGlobal = !entries.empty() && entries[0]->IsObject() && entries[0]->get("settings") &&
                       !entries[0]->get("scope");
  size_t index = 0;
  // Adds one rule for each selector in the entry, all with the same index. An entry without a
  // scope yields an empty scope, which feeds the defaults.
  auto addEntry = [&](const Json* scopeJson, int fontStyle, std::string efg, std::string ebg) {
    std::vector<std::string> scopes;
    if (scopeJson && scopeJson->IsString()) {
      std::string_view s = scopeJson->str();
      while (!s.empty() && s.front() == ',') s.remove_prefix(1);
      while (!s.empty() && s.back() == ',') s.remove_suffix(1);
      size_t start = 0;
      while (true) {
        size_t comma = s.find(',', start);
        scopes.emplace_back(s.substr(start, comma == s.npos ? s.npos : comma - start));
        if (comma == s.npos) break;
        start = comma + 1;
      }
    } else if (scopeJson && scopeJson->isArray()) {
      for (const Json& v : scopeJson->items()) scopes.push_back(v.IsString() ? v.str() : "");
    } else {
      scopes.emplace_back();
    }
    for (const std::string& raw : scopes) {
      std::string_view sc = Trim(raw);
      std::vector<std::string> segs;
      size_t start = 0;
      while (true) {
        size_t sp = sc.find(' ', start);
        segs.emplace_back(sc.substr(start, sp == sc.npos ? sc.npos : sp - start));
        if (sp == sc.npos) break;
        start = sp + 1;
      }
      ParsedRule r;
      // The last segment is the scope to match and the rest are its parents, turned round: "a b c"
      // gives scope "c" with parents "b", "a".
      r.scope = segs.back();
      if (segs.size() > 1) {
        r.hasParents = true;
        r.parents.assign(segs.rbegin() + 1, segs.rend());
      }
      r.index = index;
      r.fontStyle = fontStyle;
      r.fg = efg;
      r.bg = ebg;
      rules.push_back(std::move(r));
    }
    index++;
  };
  // Without a leading global entry, the block colours become the first default rule, which later
  // scopeless entries can override.
  if (!firstIsGlobal) addEntry(nullptr, kFontNotSet, fg, bg);
  for (const Json* e : entries) {
    const Json* s = e->IsObject() ? e->get("settings") : nullptr;
    if (!s || !s->IsObject()) {
      index++;
      continue;
    }
    std::string efg(s->GetString("foreground")), ebg(s->GetString("background"));
    // An invalid colour counts as unset, so the scope keeps the inherited one.
    if (!ValidHexColor(efg)) efg.clear();
    if (!ValidHexColor(ebg)) ebg.clear();
    addEntry(e->get("scope"), ParseFontStyle(s->get("fontStyle")), efg, ebg);
  }

  // Empty scopes come first, a scope comes before its extensions, and theme order decides ties so
  // that the later entry is applied last.
  std::stable_sort(rules.begin(), rules.end(), [](const ParsedRule& a, const ParsedRule& b) {
    int r = CompareStrings(a.scope, b.scope);
    if (r) return r < 0;
    r = CompareParents(a, b);
    if (r) return r < 0;
    return a.index < b.index;
  });
  int defFont = kFontNone;
  std::string defFg = "#000000", defBg = "#ffffff";
  size_t i = 0;
  for (; i < rules.size() && rules[i].scope.empty(); i++) {
    if (rules[i].fontStyle != kFontNotSet) defFont = rules[i].fontStyle;
    if (!rules[i].fg.empty()) defFg = rules[i].fg;
    if (!rules[i].bg.empty()) defBg = rules[i].bg;
  }
  t->defaults_ = {defFont, t->ColorId(defFg), t->ColorId(defBg)};
  // The root stays fully unset, so a scope without a rule inherits from its outer scope instead of
  // falling back to the defaults.
  t->root_.main.style = {kFontNotSet, 0, 0};
  for (; i < rules.size(); i++) {
    const ParsedRule& r = rules[i];
    StyleMatch s{r.fontStyle, t->ColorId(r.fg), t->ColorId(r.bg)};
    t->insert(t->root_, 0, r.scope, r.hasParents ? &r.parents : nullptr, s);
  }
  t->finish(t->root_);
  return t;
}

const Theme* Theme::ByName(std::string_view name) {
  static std::mutex mutex;
  static std::unordered_map<std::string, std::unique_ptr<Theme>> cache;
  // Held during the build too, so two threads asking for the same name cannot both parse it.
  std::lock_guard<std::mutex> lock(mutex);
  auto it = cache.find(std::string(name));
  if (it != cache.end()) return it->second.get();
  const Resources& res = Resources::Get();
  const ThemeInfo* info = res.ThemeByName(name);
  std::unique_ptr<Theme> t;
  if (info) {
    auto json = Json::Parse(res.text(info->off, info->len, info->raw));
    if (json && json->IsObject()) t = FromJson(*json);
  }
  const Theme* out = t.get();
  // Failures are stored as null and not tried again. Entries are not erased, so returned pointers
  // stay valid.
  cache.emplace(std::string(name), std::move(t));
  return out;
}

}  // namespace kelvara::highlight

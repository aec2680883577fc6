/*
 * Reads a site's configuration file line by line into variables, template paths and rules, and
 * finds the rules for a source path. NewSiteConfig strips each line, derives its level from the
 * change in indentation and hands it to ParseVariable, ParseRule or ParseCommand. Substitution
 * happens during this single pass, so a line sees only variables set above it. Rules live on the
 * heap inside RuleMap, which lets the parser keep adding commands to the latest one while the map
 * grows.
 */
#include "site/config.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/fs.h"
#include "base/utils.h"
#include "site/header_parse.h"
#include "site/page.h"

namespace kelvara {

// ---- Command ----

Command::Command(std::string text) : text_(std::move(text)) {
  // An external command keeps its program as the first argument: ":sass --style x" gives sass,
  // --style and x.
  if (!text_.empty() && text_[0] == ':') {
    name_ = "external";
    args_ = Split(std::string_view(text_).substr(1), " ");
    return;
  }
  name_ = text_.substr(0, text_.find(' '));
  args_ = Split(text_, " ");
  args_.erase(args_.begin());
}

bool Command::Matches(std::string_view other) const {
  return text_ == other ||
         (HasPrefix(text_, other) && text_.size() > other.size() && text_[other.size()] == ' ');
}

// ---- Rule ----

void Rule::CompileDeps() {
  // IsDep reads only these compiled globs, so this must run again after Deps changes. Malformed
  // patterns are skipped, so positions here need not line up with Deps.
  depGlobs_.clear();
  for (const auto& dep : Deps) {
    auto g = Glob::Compile(dep);
    if (g) depGlobs_.push_back(std::move(*g));
  }
}

bool Rule::IsDep(std::string_view source) const {
  for (const auto& g : depGlobs_) {
    if (g.Match(source)) return true;
  }
  return false;
}

bool Rule::IsDep(const Page& page) const { return IsDep(page.Source); }

std::string Rule::Text() const {
  std::string out = "&{[";
  for (size_t i = 0; i < Deps.size(); ++i) {
    if (i) out += ' ';
    out += Deps[i];
  }
  out += "] [";
  for (size_t i = 0; i < Commands.size(); ++i) {
    if (i) out += ' ';
    out += Commands[i].text();
  }
  out += "]}";
  return out;
}

// ---- RuleMap ----

Rule& RuleMap::Add(const std::string& pattern) {
  auto it = index_.find(pattern);
  if (it == index_.end()) {
    // The index stores a position, not a pointer, because entries_ may reallocate. The size is
    // taken before the push and so names the new entry.
    it = index_.emplace(pattern, entries_.size()).first;
    entries_.push_back(Entry{pattern, {}, Glob::Compile(pattern)});
  }
  auto& rules = entries_[it->second].second;
  rules.push_back(std::make_unique<Rule>());
  return *rules.back();
}

const std::vector<std::unique_ptr<Rule>>* RuleMap::Find(std::string_view pattern) const {
  auto it = index_.find(std::string(pattern));
  return it == index_.end() ? nullptr : &entries_[it->second].second;
}

std::pair<std::string, const std::vector<std::unique_ptr<Rule>>*> RuleMap::MatchedRules(
    std::string_view path, int* patternErrors) const {
  // Exact lookups come first, so a literal b/c.md beats an earlier *.md. The returned list pointer
  // aims into entries_, so adding a new pattern can invalidate it.
  if (auto* rules = Find(path)) return {std::string(path), rules};
  std::string name = BaseName(path);
  if (auto* rules = Find(name)) return {name, rules};
  // Glob patterns, first over the whole path, then over the last element; the
  // first declared pattern that matches wins.
  for (std::string_view subject : {path, std::string_view(name)}) {
    for (const auto& entry : entries_) {
      // A malformed pattern is met once per subject, so a path that matches nothing counts it
      // twice.
      if (!entry.glob) {
        if (patternErrors) {
          ++*patternErrors;
        } else {
          errhandle(entry.glob.error());
        }
        continue;
      }
      if (entry.glob->Match(subject)) return {entry.first, &entry.second};
    }
  }
  return {"", nullptr};
}

// ---- SiteConfig ----

std::string SiteConfig::SubVars(std::string_view text) const {
  std::string out;
  size_t i = 0;
  // Inserted values are not scanned again, so a "$(" inside one stays literal. For
  // "$(OUTPUT)/feed.xml" the value is added, i becomes 9, and the final append copies /feed.xml.
  while (i < text.size()) {
    size_t start = text.find("$(", i);
    if (start == std::string_view::npos) break;
    size_t close = text.find(')', start + 2);
    // An unclosed "$(" ends the scan, and the final append keeps it as written.
    if (close == std::string_view::npos) break;
    if (close == start + 2) {  // "$()" is not a variable
      out.append(text.substr(i, close + 1 - i));
      i = close + 1;
      continue;
    }
    out.append(text.substr(i, start - i));
    std::string_view name = text.substr(start + 2, close - start - 2);
    if (name == "OUTPUT") {
      out += Output;
    } else if (name == "SOURCE") {
      out += Source;
    } else if (name == "TEMPLATES") {
      if (Templates) {
        for (size_t k = 0; k < Templates->size(); ++k) {
          if (k) out += ", ";
          out += (*Templates)[k];
        }
      }
    } else {
      // ParseVariable stores names through Capitalize too, so $(title) finds TITLE. An unknown
      // name expands to nothing.
      auto it = Other.find(Capitalize(name));
      if (it != Other.end()) out += it->second;
    }
    i = close + 1;
  }
  out.append(text.substr(std::min(i, text.size())));
  return out;
}

namespace {

// The ".tmpl" entries of a directory, by name.
std::vector<std::string> TemplatesIn(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != ".." && HasSuffix(name, ".tmpl")) names.push_back(name);
    }
    closedir(d);
  }
  // readdir promises no order, so without the sort the template order could vary between systems.
  std::sort(names.begin(), names.end());
  for (auto& n : names) n = JoinPath(dir, n);
  return names;
}

}  // namespace

Error SiteConfig::ParseVariable(std::string_view base, std::string_view line) {
  auto parts = TrimSplitN(line, "=", 2);
  const std::string& name = parts[0];
  // Substituting before the assignment lets a variable refer to its own earlier value.
  std::string value = SubVars(parts.size() > 1 ? parts[1] : "");
  if (name == "OUTPUT") {
    Output = JoinPath(base, value);
  } else if (name == "SOURCE") {
    Source = JoinPath(base, value);
  } else if (name == "TEMPLATES") {
    // Several TEMPLATES lines add up. Pieces keep their written order; only files found within a
    // directory are sorted.
    if (!Templates) Templates.emplace();
    for (const auto& piece : Split(value, " ")) {
      std::string path = JoinPath(base, piece);
      auto isdir = IsDir(path);
      if (!isdir) return Error::Fatal("template does not exist: " + isdir.error().message());
      if (*isdir) {
        for (auto& t : TemplatesIn(path)) Templates->push_back(std::move(t));
      } else {
        Templates->push_back(std::move(path));
      }
    }
  } else {
    Other[Capitalize(name)] = std::move(value);
  }
  return Error();
}

Result<Rule*> SiteConfig::ParseRule(std::string_view line) {
  auto parts = TrimSplitN(line, ":", 2);
  if (parts.size() < 2) {
    return Error::Fatal("Cannot parse rule, ':' not found in '" + std::string(line) + "'");
  }
  // The pattern is stored without substitution; only the dependencies go through SubVars. A
  // repeated pattern gets a further rule instead of replacing the first.
  Rule& rule = Rules.Add(parts[0]);
  rule.Deps = NonEmptySplit(SubVars(parts[1]), " ");
  rule.CompileDeps();
  return &rule;
}

void SiteConfig::ParseCommand(Rule& rule, std::string_view text) const {
  rule.Commands.emplace_back(SubVars(text));
}

namespace {

size_t Indentation(std::string_view line) {
  size_t n = 0;
  while (n < line.size() && (line[n] == ' ' || line[n] == '\t')) ++n;
  return n;
}

// The line's text without indentation, comment and "\#" escapes, trimmed.
std::string LineText(std::string_view line) {
  std::string_view text = line.substr(Indentation(line));
  for (size_t i = 0; i < text.size(); ++i) {
    // A # after a backslash does not start a comment; the second loop then drops that backslash.
    if (text[i] == '#' && (i == 0 || text[i - 1] != '\\')) {
      text = text.substr(0, i);
      break;
    }
  }
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '#') continue;
    out.push_back(text[i]);
  }
  return std::string(TrimSpace(out));
}

}  // namespace

Result<std::unique_ptr<SiteConfig>> NewSiteConfig(const std::string& path, ConfigText* lines) {
  ConfigText own;
  // Records hold views into kept.text, so a caller must leave that string unchanged while using
  // them.
  ConfigText& kept = lines ? *lines : own;
  kept.lines.clear();
  std::string& text = kept.text;
  if (Error err = ReadFile(path, text)) return err;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return SysError("stat", path, errno);

  auto cfg = std::make_unique<SiteConfig>();
  size_t slash = path.rfind('/');
  cfg->Base = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  cfg->changedAt = Time::FromTimespec(st.st_mtim);

  size_t prevIndent = 0;
  int level = 0;
  Rule* current = nullptr;
  int lineNo = 0;
  std::string_view rest = text;
  while (true) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    ++lineNo;
    size_t indent = Indentation(line);
    // The level moves one step however wide the change is, and blank or comment lines move it too.
    // Indents 0, 4, 8 give levels 0, 1, 2; an empty line inside a rule drops to 0 and the next
    // command climbs back to 1.
    if (indent > prevIndent) ++level;
    if (indent < prevIndent) --level;
    prevIndent = indent;
    std::string t = LineText(line);
    ConfigLine* record = nullptr;
    if (lines) {
      record = &lines->lines.emplace_back();
      record->number = lineNo;
      record->indent = line.substr(0, indent);
      record->text = t;
    }
    if (!t.empty()) {
      // Tested before rule heads, so an unindented line holding both ':' and '=' is a variable.
      if (level == 0 && t.find('=') != std::string::npos) {
        if (t[0] == '=') return Error(fmt::format("variable without a name, line {}", lineNo));
        size_t before = cfg->Templates ? cfg->Templates->size() : 0;
        if (Error err = cfg->ParseVariable(cfg->Base, t)) return err;
        if (record) {
          record->kind = ConfigLine::kVariable;
          record->templates = (cfg->Templates ? cfg->Templates->size() : 0) - before;
        }
      } else if (level == 0) {
        auto rule = cfg->ParseRule(t);
        if (!rule) return rule.error();
        // Stays set across variable lines, so an indented line after one still joins this rule.
        current = *rule;
        if (record) *record = ConfigLine{lineNo, ConfigLine::kRule, record->indent, t, current};
      } else if (level == 1) {
        if (current == nullptr) return Error(fmt::format("indent without rules, line {}", lineNo));
        cfg->ParseCommand(*current, t);
        if (record) {
          *record = ConfigLine{lineNo, ConfigLine::kCommand, record->indent,
                               current->Commands.back().text(), current};
        }
      } else {
        return Error(fmt::format("unhandled situation on line {}: {}", lineNo, t));
      }
    }
    // The text after the last newline is a line too, so a file ending in a newline yields one
    // final empty record.
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return cfg;
}

}  // namespace kelvara

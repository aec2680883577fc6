/*
 * Parses a site's configuration and turns what looks wrong in it into a list of findings, each a
 * line number and a message. NewSiteConfig yields two views that the checks set side by side: the
 * raw lines with their numbers and kinds, and the settings parsed from them. The checks share no
 * state but the vector they append to, so their order shows only among findings of one line, which
 * the final stable sort keeps. CheckSite runs them all, while BuildWarnings runs a small part
 * before a build. EditDistance stands behind the "did you mean" hints.
 */
#include "site/check.h"

#include <dirent.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string_view>

#include "base/utils.h"
#include "highlight/resources.h"
#include "site/config.h"
#include "template/set.h"

namespace kelvara {
namespace {

std::string Upper(std::string_view text) {
  std::string out(text);
  // toupper is undefined for negative values, which a plain char above 127 may be, hence the cast
  // to unsigned char first.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string VariableName(const ConfigLine& line) {
  // Without a '=' find gives npos and the whole text is taken, trimmed, as the name.
  return std::string(TrimSpace(std::string_view(line.text).substr(0, line.text.find('='))));
}

// The last line that sets the variable `name`, or 0.
int LineOf(const ConfigText& config, std::string_view name) {
  // A result of 0 can go straight into a Finding, where it stands for the file as a whole.
  int found = 0;
  for (const ConfigLine& line : config.lines) {
    if (line.kind == ConfigLine::kVariable && VariableName(line) == name) found = line.number;
  }
  return found;
}

// Tabs and spaces both count as one step of indentation, so a file that
// indents with both changes level where it looks like it does not.
void CheckIndentation(const std::string& text, std::vector<Finding>& out) {
  int number = 0;
  int firstLine = 0;
  bool firstTabs = false;
  for (std::string_view rest = text;;) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    ++number;
    size_t indent = line.find_first_not_of(" \t");
    // On a line of white space only, indent is npos; min cuts it to the line's length, and the
    // test below then drops the line.
    std::string_view lead = line.substr(0, std::min(indent, line.size()));
    // A line of white space only carries no command.
    if (!lead.empty() && indent != std::string_view::npos && !TrimSpace(line).empty()) {
      bool tabs = lead.find('\t') != std::string_view::npos;
      bool spaces = lead.find(' ') != std::string_view::npos;
      // A line that mixes both in its own indentation is reported by itself and never becomes the
      // reference for later lines.
      if (tabs && spaces) {
        out.push_back({number, "indentation mixes tabs and spaces"});
      } else if (firstLine == 0) {
        firstLine = number;
        firstTabs = tabs;
      } else if (tabs != firstTabs) {
        out.push_back({number, fmt::format("indentation mixes tabs and spaces: this line is "
                                           "indented with {}, line {} with {}",
                                           tabs ? "tabs" : "spaces", firstLine,
                                           firstTabs ? "tabs" : "spaces")});
      }
    }
    // This has to come before remove_prefix: npos + 1 wraps to 0, nothing would be removed and the
    // loop would not end.
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
}

// A variable one edit away from a setting that is not set is most likely
// that setting misspelt.
void CheckVariables(const ConfigText& config, const SiteConfig& cfg, std::vector<Finding>& out) {
  struct Setting {
    const char* name;
    bool set;
  } settings[] = {
      {"SOURCE", !cfg.Source.empty()},
      {"OUTPUT", !cfg.Output.empty()},
      {"TEMPLATES", cfg.Templates.has_value()},
  };
  for (const ConfigLine& line : config.lines) {
    if (line.kind != ConfigLine::kVariable) continue;
    std::string name = VariableName(line);
    for (const Setting& s : settings) {
      // Upper-casing makes a difference in case cost nothing: 'Output' is at distance 0 from
      // OUTPUT and 'SORCE' at 1 from SOURCE, so both are reported. A line with the exact name is
      // passed over, even if the setting ended up empty.
      if (s.set || name == s.name || EditDistance(Upper(name), s.name) > 1) continue;
      out.push_back({line.number, fmt::format("'{}' is an ordinary variable and {} is not set; "
                                              "did you mean '{}'?",
                                              name, s.name, s.name)});
    }
  }
}

bool Inside(const std::string& dir, const std::string& parent) {
  // The character after the prefix must be a slash, or 'site2' would count as inside 'site'. The
  // root already ends in its slash and is let through without that test. Equal paths are not
  // inside each other, and the size test also keeps the index in range.
  return dir.size() > parent.size() && HasPrefix(dir, parent) &&
         (parent == "/" || dir[parent.size()] == '/');
}

void CheckOutput(const ConfigText& config, const SiteConfig& cfg, std::vector<Finding>& out) {
  if (cfg.Output.empty()) {
    out.push_back({0, "OUTPUT is not set: pages would be written into the working directory"});
    return;
  }
  if (cfg.Source.empty()) return;
  // The comparisons below work on strings, so both paths go through the same CleanPath first.
  std::string output = CleanPath(cfg.Output), source = CleanPath(cfg.Source);
  int line = LineOf(config, "OUTPUT");
  if (output == source) {
    out.push_back({line, "OUTPUT is the source directory: pages would overwrite their sources"});
  } else if (Inside(output, source) || source == ".") {
    out.push_back({line, fmt::format("OUTPUT '{}' lies inside SOURCE '{}': every build would "
                                     "read what the last one wrote",
                                     output, source)});
  }
}

// The nearest processor a listing shows, when it is near enough to be meant.
std::string Nearest(const std::string& name, const ProcessorMap& processors) {
  std::string best;
  // The limit is exclusive. A name of 6 letters gives max(2, 2) + 1 = 3, so distances up to 2 are
  // accepted; one of 12 letters gives 5 and accepts up to 4. If nothing comes under it, the result
  // stays empty and no hint is given.
  size_t bestDistance = std::max<size_t>(2, name.size() / 3) + 1;
  for (const auto& [candidate, processor] : processors.all()) {
    // Hidden processors are still found when a command names them, but they are not offered as a
    // suggestion.
    if (processor->Mode() & kModeHidden) continue;
    size_t d = EditDistance(name, candidate);
    if (d < bestDistance) {
      best = candidate;
      bestDistance = d;
    }
  }
  return best;
}

void CheckProcessors(const ConfigText& config, const ProcessorMap& processors,
                     std::vector<Finding>& out) {
  for (const ConfigLine& line : config.lines) {
    if (line.kind != ConfigLine::kCommand) continue;
    std::string name = Command(line.text).Name();
    if (processors.Find(name)) continue;
    std::string message = fmt::format("processor '{}' not found", name);
    std::string nearest = Nearest(name, processors);
    if (!nearest.empty()) message += fmt::format("; did you mean '{}'?", nearest);
    out.push_back({line.number, message});
  }
}

// An unknown highlighting style does not stop a build: the code is coloured
// with the fallback style, which is easy to take for the one asked for.
void CheckHighlightStyles(const ConfigText& config, std::vector<Finding>& out) {
  constexpr std::string_view kOption = "highlight=";
  for (const ConfigLine& line : config.lines) {
    if (line.kind != ConfigLine::kCommand) continue;
    Command command(line.text);
    if (command.Name() != "markdown") continue;
    for (const std::string& arg : command.Args()) {
      // A bare 'highlight=' names no style, so there is nothing to look up.
      if (!HasPrefix(arg, kOption) || arg.size() == kOption.size()) continue;
      std::string style = arg.substr(kOption.size());
      const auto& themes = highlight::Resources::Get().themes();
      if (highlight::Resources::Get().ThemeByName(style)) continue;
      std::string message = fmt::format("highlight style '{}' not found", style);
      std::string best;
      // The same limit as in Nearest: 'monokia' has 7 letters, so the limit is 3, and a theme
      // 'monokai', one swap away, is suggested.
      size_t bestDistance = std::max<size_t>(2, style.size() / 3) + 1;
      for (const auto& theme : themes) {
        size_t d = EditDistance(style, theme.name);
        if (d < bestDistance) {
          best = theme.name;
          bestDistance = d;
        }
      }
      if (!best.empty()) message += fmt::format("; did you mean '{}'?", best);
      out.push_back({line.number, message});
    }
  }
}

// Without template files every template command fails; said once, at the
// first.
void CheckTemplatesNamed(const ConfigText& config, const SiteConfig& cfg,
                         std::vector<Finding>& out) {
  if (cfg.Templates) return;
  for (const ConfigLine& line : config.lines) {
    if (line.kind != ConfigLine::kCommand) continue;
    std::string name = Command(line.text).Name();
    if (name != "template" && name != "inner-template") continue;
    out.push_back(
        {line.number, fmt::format("'{}' needs template files, and TEMPLATES is not set", name)});
    return;
  }
}

// Each template file parsed alone, so that its failure names its TEMPLATES
// line.
void CheckTemplates(const ConfigText& config, const SiteConfig& cfg,
                    std::shared_ptr<const tmpl::FuncMap> functions, std::vector<Finding>& out) {
  // Runs on across all lines, pairing each with the files it contributed: if one line has 2
  // templates and a later one has 1, they take indexes 0 and 1, then 2. This relies on
  // cfg.Templates keeping the order of the lines.
  size_t next = 0;
  for (const ConfigLine& line : config.lines) {
    for (size_t i = 0; i < line.templates && cfg.Templates && next < cfg.Templates->size(); ++i) {
      const std::string& file = (*cfg.Templates)[next++];
      tmpl::Set set("check", functions);
      if (Error err = set.ParseFiles({file})) {
        out.push_back(
            {line.number, fmt::format("template {} does not parse: {}", file, err.message())});
      }
    }
  }
}

// The source files the build would collect: directories entered, links not
// followed, names that begin with a dot skipped.
void SourceFiles(const std::string& dir, const std::string& rel, std::vector<std::string>& out) {
  DIR* d = opendir(dir.c_str());
  // A directory that cannot be opened adds no files and is not reported here.
  if (!d) return;
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  // Closed before the recursion below, so only one directory handle is open at a time however deep
  // the tree is.
  closedir(d);
  for (const std::string& name : names) {
    std::string path = JoinPath(dir, name), relPath = rel.empty() ? name : rel + "/" + name;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) continue;
    // Directories are tested before the dot, so one whose name begins with a dot is still entered;
    // only other entries are skipped for it. Because of lstat, a link to a directory is not
    // entered but listed like a file.
    if (S_ISDIR(st.st_mode)) {
      SourceFiles(path, relPath, out);
    } else if (name[0] != '.') {
      out.push_back(relPath);
    }
  }
}

std::string ReplaceFirstStar(const std::string& pattern, std::string_view with) {
  std::string out = pattern;
  size_t star = out.find('*');
  if (star != std::string::npos) out.replace(star, 1, with);
  return out;
}

void CheckRules(const ConfigText& config, const SiteConfig& cfg, std::vector<Finding>& out) {
  struct stat st {};
  if (stat(cfg.Source.empty() ? "." : cfg.Source.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    out.push_back(
        {LineOf(config, "SOURCE"), fmt::format("SOURCE '{}' is not a directory", cfg.Source)});
    // Going on without a source directory would report the rules as matching nothing, burying the
    // real cause.
    return;
  }
  std::vector<std::string> files;
  SourceFiles(cfg.Source.empty() ? "." : cfg.Source, "", files);
  std::set<std::string> used;
  std::vector<std::string> todo;
  int patternErrors = 0;
  auto use = [&](const std::string& path) {
    auto [pattern, rules] = cfg.Rules.MatchedRules(path, &patternErrors);
    // A pattern is queued only the first time it is reached, so rules that generate pages for each
    // other cannot keep the loop below running.
    if (rules && used.insert(pattern).second) todo.push_back(pattern);
  };
  for (const std::string& file : files) use(file);
  // Tag and listing pages have no file: they take the rule of the path their
  // generator derives.
  while (!todo.empty()) {
    std::string pattern = todo.back();
    todo.pop_back();
    for (const auto& rule : *cfg.Rules.Find(pattern)) {
      for (const Command& c : rule->Commands) {
        if (c.Name() == "tags" && !c.Args().empty()) use(ReplaceFirstStar(c.Args()[0], "tag"));
        if (c.Name() == "paginate" && c.Args().size() > 1) use(ReplaceFirstStar(c.Args()[1], "1"));
      }
    }
  }
  for (const ConfigLine& line : config.lines) {
    if (line.kind != ConfigLine::kRule) continue;
    std::string pattern(TrimSpace(std::string_view(line.text).substr(0, line.text.find(':'))));
    for (const auto& entry : cfg.Rules.entries()) {
      if (entry.first != pattern) continue;
      // A pattern that is no valid glob gets its own error instead of the message that it matches
      // no file.
      if (!entry.glob) {
        out.push_back({line.number, entry.glob.error().message()});
      } else if (!used.count(pattern)) {
        out.push_back({line.number, fmt::format("rule '{}' matches no file in {}", pattern,
                                                cfg.Source.empty() ? "." : cfg.Source)});
      }
    }
  }
}

void InLineOrder(std::vector<Finding>& findings) {
  std::stable_sort(findings.begin(), findings.end(),
                   [](const Finding& a, const Finding& b) { return a.line < b.line; });
}

// The failing line of a configuration that does not parse is the last one
// read.
Finding ParseFailure(const ConfigText& config, const Error& err) {
  return {config.lines.empty() ? 0 : config.lines.back().number, err.message()};
}

}  // namespace

size_t EditDistance(std::string_view a, std::string_view b) {
  // Optimal string alignment: three rows of the table are enough.
  std::vector<size_t> before(b.size() + 1), prev(b.size() + 1), row(b.size() + 1);
  // Turning an empty string into the first j characters of b takes j insertions.
  for (size_t j = 0; j <= b.size(); ++j) prev[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      row[j] = std::min({prev[j] + 1, row[j - 1] + 1, prev[j - 1] + cost});
      // Swapped neighbours cost 1 where two substitutions would cost 2: 'OUPTUT' is at distance 1
      // from 'OUTPUT'. Both indexes must be above 1, as the step reads two rows and two columns
      // back.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        row[j] = std::min(row[j], before[j - 2] + 1);
      }
    }
    // The two swaps rotate the rows: before gets row i - 1, prev gets row i, and the oldest
    // becomes scratch space for the next round.
    std::swap(before, prev);
    std::swap(prev, row);
  }
  // The finished row was swapped into prev. For an empty a the loop never ran, and the first row
  // gives the length of b.
  return prev[b.size()];
}

std::vector<Finding> CheckSite(const std::string& configPath, const ProcessorMap& processors,
                               std::shared_ptr<const tmpl::FuncMap> functions) {
  std::vector<Finding> out;
  ConfigText config;
  auto cfg = NewSiteConfig(configPath, &config);
  if (config.lines.empty() && !cfg) return {{0, cfg.error().message()}};
  // Needs only the raw text, so it runs before the parse result is looked at and still reports on
  // a configuration that does not parse.
  CheckIndentation(config.text, out);
  // The checks further down read the parsed settings, so a failed parse ends here with its own
  // finding added.
  if (!cfg) {
    out.push_back(ParseFailure(config, cfg.error()));
    InLineOrder(out);
    return out;
  }
  CheckVariables(config, **cfg, out);
  CheckOutput(config, **cfg, out);
  CheckProcessors(config, processors, out);
  CheckHighlightStyles(config, out);
  CheckTemplatesNamed(config, **cfg, out);
  CheckTemplates(config, **cfg, std::move(functions), out);
  CheckRules(config, **cfg, out);
  InLineOrder(out);
  return out;
}

std::vector<Finding> BuildWarnings(const std::string& configPath, const ProcessorMap& processors) {
  std::vector<Finding> out;
  ConfigText config;
  auto cfg = NewSiteConfig(configPath, &config);
  if (!cfg) return out;
  // Called only for an empty OUTPUT, CheckOutput stops at its first finding; the comparison with
  // SOURCE is left to CheckSite.
  if ((*cfg)->Output.empty()) CheckOutput(config, **cfg, out);
  CheckProcessors(config, processors, out);
  InLineOrder(out);
  return out;
}

std::string FindingLine(const std::string& configPath, const Finding& finding) {
  if (finding.line == 0) return fmt::format("{}: {}", configPath, finding.message);
  return fmt::format("{}:{}: {}", configPath, finding.line, finding.message);
}

}  // namespace kelvara

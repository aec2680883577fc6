// The configuration file: variables, template files and rules.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/glob.h"
#include "base/time.h"

namespace kelvara {

class Page;

// One command line of a rule, such as "template page" or ":sass --style x".
class Processor;

class Command {
 public:
  Command() = default;
  explicit Command(std::string text);

  const std::string& text() const { return text_; }
  // "external" for ":prog ..."; otherwise the text up to its first blank.
  const std::string& Name() const { return name_; }
  // The arguments; consecutive blanks give empty arguments.
  const std::vector<std::string>& Args() const { return args_; }
  // The text equals `other` or begins with `other` and one blank.
  bool Matches(std::string_view other) const;

  // The processor the name stands for, found once per configuration (null
  // when there is none); Resolved() tells whether it was looked up.
  void Resolve(const Processor* processor) {
    processor_ = processor;
    resolved_ = true;
  }
  bool Resolved() const { return resolved_; }
  const Processor* processor() const { return processor_; }

 private:
  std::string text_;
  // Split once: every page of the rule runs the command.
  std::string name_;
  std::vector<std::string> args_;
  const Processor* processor_ = nullptr;
  bool resolved_ = false;
};

using CommandList = std::vector<Command>;

struct Rule {
  std::vector<std::string> Deps;
  CommandList Commands;

  // Compiles the dependency patterns; malformed ones never match.
  void CompileDeps();

  // Whether the page's Source matches one of the dependency patterns.
  bool IsDep(const Page& page) const;
  bool IsDep(std::string_view source) const;
  // "&{[deps] [commands]}", as shown in verbose lines and the summary.
  std::string Text() const;

 private:
  std::vector<Glob> depGlobs_;
};

// Rule pattern -> its rules, in declaration order; patterns keep the order in
// which they were first declared, so the first matching glob wins.
class RuleMap {
 public:
  struct Entry {
    std::string first;  // the pattern as written
    std::vector<std::unique_ptr<Rule>> second;
    Result<Glob> glob;
  };

  // The new rule, appended to the list of its pattern.
  Rule& Add(const std::string& pattern);
  const std::vector<Entry>& entries() const { return entries_; }
  const std::vector<std::unique_ptr<Rule>>* Find(std::string_view pattern) const;
  size_t size() const { return entries_.size(); }

  // (matched pattern, its rules) for a source path relative to the source
  // directory; ("", nullptr) when nothing matches. A malformed pattern is
  // reported each time it is tried, or counted in `patternErrors` when given.
  std::pair<std::string, const std::vector<std::unique_ptr<Rule>>*> MatchedRules(
      std::string_view path, int* patternErrors = nullptr) const;

 private:
  std::vector<Entry> entries_;
  std::unordered_map<std::string, size_t> index_;
};

struct SiteConfig {
  std::optional<std::vector<std::string>> Templates;
  std::string Base;
  std::string Source;
  std::string Output;
  RuleMap Rules;
  std::map<std::string, std::string> Other;
  Time changedAt;

  // $(NAME) substitution with the variables known so far.
  std::string SubVars(std::string_view text) const;
  // Applies one variable line ("NAME = value"); a fatal error for a template
  // path that does not exist.
  Error ParseVariable(std::string_view base, std::string_view line);
  // A rule head ("pattern: deps"); the new rule, already added to Rules, or
  // a fatal error for a head without a colon.
  Result<Rule*> ParseRule(std::string_view line);
  // Substitutes `text` and appends it to the rule's commands.
  void ParseCommand(Rule& rule, std::string_view text) const;
};

// One line of a configuration file as the parser saw it, for messages that
// name the line.
struct ConfigLine {
  enum Kind { kEmpty, kVariable, kRule, kCommand };
  int number = 0;  // from 1
  Kind kind = kEmpty;
  std::string_view indent;  // the leading spaces and tabs, into the file's text
  std::string text;         // without indentation and comment; commands substituted
  Rule* rule = nullptr;     // the rule a rule head made or a command joined
  size_t templates = 0;     // the template files a TEMPLATES line added
};

// Reads and parses a configuration file. A rule head without a colon and a
// missing template are fatal errors; the rest are ordinary ones. With
// `lines`, the file's text and every line read are kept there (up to the one
// that failed).
struct ConfigText {
  std::string text;
  std::vector<ConfigLine> lines;
};
Result<std::unique_ptr<SiteConfig>> NewSiteConfig(const std::string& path,
                                                  ConfigText* lines = nullptr);

}  // namespace kelvara

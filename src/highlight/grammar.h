// TextMate grammars compiled into rules: the "text -> scopes" stage's data.
// A Grammar is built once per language and process, then shared by threads;
// only its regexes are compiled lazily (each once, under a lock).
#pragma once

#include <array>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "highlight/json_reader.h"
#include "highlight/regex.h"
#include "highlight/resources.h"

namespace kelvara::highlight {

constexpr int kEndRuleId = -1;
constexpr int kWhileRuleId = -2;

// Capture groups of one match as byte ranges; (-1, -1) for a group that did
// not take part.
using Captures = std::vector<std::pair<int, int>>;

// One regex of a rule as written in the grammar, with its four forms for the
// anchors \A and \G (allowed or not at the current position).
class RegexSource {
 public:
  RegexSource(std::string_view source, int ruleId);
  const std::string& source() const { return source_; }
  int RuleId() const { return ruleId_; }
  bool HasAnchor() const { return hasAnchor_; }
  bool HasBackReferences() const { return hasBackRefs_; }
  // The compiled form for the anchor situation; compiled on first use.
  const Regex& compiled(bool allowA, bool allowG) const;
  // Only the whole match is read from this pattern's matches, not its groups.
  void DropGroups() { groupsUsed_ = false; }
  // This source with \N replaced by the escaped text of capture N.
  std::string ResolveBackReferences(std::string_view line, const Captures& caps) const;

 private:
  std::string variant(bool allowA, bool allowG) const;
  std::string source_;
  int ruleId_;
  bool hasAnchor_ = false;
  bool hasBackRefs_ = false;
  bool groupsUsed_ = true;
  mutable std::atomic<const Regex*> compiled_[4] = {};
  mutable std::unique_ptr<Regex> owned_[4];
};

enum class RuleKind { kMatch, kIncludeOnly, kBeginEnd, kBeginWhile, kCapture };

struct PatternItem {
  const RegexSource* regex;  // for the end/while slot: the rule's own end/while
  int ruleId;
};

// A pattern of a scanner list compiled for one anchor situation, laid out so
// that a scan reads one array front to back.
struct ScanItem {
  const Regex* regex;
  int cacheSlot;  // Regex::id(), or -1 when its result must not be reused (\G)
  int ruleId;
};

ScanItem MakeScanItem(const Regex& regex, int ruleId);

struct Rule {
  RuleKind kind = RuleKind::kIncludeOnly;
  int id = 0;
  bool hasName = false, hasContentName = false;
  bool nameCaptures = false, contentNameCaptures = false;
  std::string name, contentName;
  std::unique_ptr<RegexSource> match;  // match or begin
  std::unique_ptr<RegexSource> end;    // end or while
  std::vector<int> captures;           // match / begin captures: capture rule ids, 0 none
  std::vector<int> endCaptures;        // end / while captures
  std::vector<int> patterns;
  bool hasMissingPatterns = false;
  bool applyEndPatternLast = false;
  int retokenizeRuleId = 0;  // capture rules with patterns
  // An include of another grammar, whose target is built when first met:
  // its place among the grammar's deferred includes, or -1. Its patterns
  // are read through Grammar::PatternsOf().
  int deferred = -1;
  mutable std::atomic<bool> resolved{false};

  // The scanner list of this rule when it is the innermost rule on the stack.
  const std::vector<PatternItem>& ScanList(const class Grammar& g) const;
  // Index of the end pattern within ScanList(), or -1.
  int EndSlot() const { return endSlot_; }
  // ScanList() compiled for the anchor situation; built on first use.
  const std::vector<ScanItem>& ScanItems(const class Grammar& g, bool allowA, bool allowG) const;

  // The rule's name with $N / ${N:/downcase} filled in from the match.
  static std::string ResolveName(const std::string& pattern, std::string_view line,
                                 const Captures& caps);

 private:
  mutable std::once_flag listOnce_;
  mutable std::vector<PatternItem> list_;
  mutable int endSlot_ = -1;
  mutable std::once_flag itemsOnce_[4];
  mutable std::vector<ScanItem> items_[4];
};

// Rules by id. The table grows while other threads read it (included
// grammars are built when first met), so its rules sit in chunks that never
// move; only the grammar's builder adds to it, under the build lock.
class RuleTable {
 public:
  RuleTable() = default;
  ~RuleTable();
  RuleTable(const RuleTable&) = delete;
  RuleTable& operator=(const RuleTable&) = delete;

  const Rule& get(int id) const {
    const Chunk* chunk =
        blocks_[id >> kBlockShift].load(std::memory_order_acquire)[(id >> kChunkBits) & kMask].load(
            std::memory_order_acquire);
    return *chunk->rules[id & kMask];
  }
  Rule* MutableGet(int id) { return slot(id).get(); }
  int size() const { return size_; }
  // A new id holding `r` (which may be placed later with set()).
  int add(std::unique_ptr<Rule> r);
  void set(int id, std::unique_ptr<Rule> r) { slot(id) = std::move(r); }

 private:
  static constexpr int kChunkBits = 12;
  static constexpr int kBlockShift = 2 * kChunkBits;
  static constexpr int kMask = (1 << kChunkBits) - 1;
  struct Chunk {
    std::unique_ptr<Rule> rules[1 << kChunkBits];
  };
  using Block = std::atomic<Chunk*>[1 << kChunkBits];
  std::unique_ptr<Rule>& slot(int id);
  std::atomic<std::atomic<Chunk*>*> blocks_[1 << (31 - kBlockShift)] = {};
  int size_ = 0;
};

// A compiled scope selector (as in injections): a list of alternatives.
class ScopeSelector {
 public:
  struct Alternative {
    std::function<bool(const std::vector<std::string_view>&)> matches;
    int priority;  // -1 left (L:), 0, 1 right (R:)
  };
  static std::vector<Alternative> Parse(std::string_view selector);
};

struct Injection {
  std::function<bool(const std::vector<std::string_view>&)> matches;
  int ruleId;
  int priority;
};

class RuleFactory;

// A language's grammar: its own rules, those of the grammars it includes and
// those of every bundled grammar that injects itself into it. The rules of
// an included grammar are built when the tokenizer first meets the include,
// so a block that never enters CSS does not pay for the CSS grammar.
class Grammar {
 public:
  // The grammar of a language by its registry name, built on first use.
  // nullptr when the language is unknown or its grammar is damaged.
  static const Grammar* ForLanguage(std::string_view name);
  ~Grammar();

  const Rule& rule(int id) const { return rules_.get(id); }
  // The rule's patterns, building a deferred include's target first.
  const std::vector<int>& PatternsOf(const Rule& r) const;
  int RootId() const { return rootId_; }
  const std::string& ScopeName() const { return scopeName_; }
  const std::vector<Injection>& injections() const { return injections_; }

  std::mutex& CompileMutex() const { return compileMutex_; }

 private:
  friend class RuleFactory;
  Grammar();
  // Tells each pattern of the rules from `first` on whether anything reads
  // its groups.
  void MarkGroupUse(int first);
  std::string scopeName_;
  int rootId_ = 0;
  RuleTable rules_;
  std::vector<Injection> injections_;
  mutable std::mutex compileMutex_;
  mutable std::mutex buildMutex_;
  std::unique_ptr<RuleFactory> factory_;  // kept for the deferred includes
};

// Raw grammar JSON by scope name, parsed once per process.
const Json* RawGrammar(std::string_view scopeName);
// Whether RawGrammar() has read that grammar yet in this process.
bool RawGrammarLoaded(std::string_view scopeName);

}  // namespace kelvara::highlight

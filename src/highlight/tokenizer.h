// Runs a grammar over a block of code and styles each token with a theme.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "highlight/grammar.h"
#include "highlight/regex.h"
#include "highlight/theme.h"

namespace kelvara::highlight {

// A run of text in one style, as byte offsets within its line.
struct StyledSpan {
  size_t start, end;
  int foreground;  // theme colour id
  int fontStyle;
};

struct StyledLine {
  std::string_view text;  // without the line feed (and a carriage return before it)
  std::vector<StyledSpan> spans;
};

struct TokenizeLimits {
  size_t maxLineLength = 10000;
  size_t maxStackDepth = 5000;
  // Patterns whose searches have cost more clock ticks per byte than this are
  // tried position by position when a nearer match bounds where they could
  // still win (0: every pattern, once sampled). Only speed depends on it.
  uint64_t costlyTicksPerByte = 400;
};

// One tokenizer serves one block on one thread; the grammar and theme it
// reads are shared and immutable.
class Tokenizer {
 public:
  // What a pattern's last search on a subject line found: with start >= 0,
  // its first match at or after `from` (still the answer for a search from
  // further on, as long as it lies ahead); with start < 0, that no match
  // starts in [from, limit). The match's groups are kept apart, as they are
  // read only for the winning pattern.
  struct CacheEntry {
    uint64_t subject = ~uint64_t{0};
    int from = 0;
    int start = -1;
    int limit = 0;
  };
  // How costly a pattern's whole-line searches have been on this thread.
  struct SearchCost {
    uint64_t ticks = 0;
    uint64_t bytes = 0;
  };
  struct ScanCache {
    std::vector<CacheEntry> entries;
    std::vector<Captures> caps;  // by the same index, when start >= 0
    std::vector<SearchCost> costs;
    std::vector<int> deferred;  // scratch for one scan
  };

  Tokenizer(const Grammar& grammar, const Theme& theme, TokenizeLimits limits = {});
  ~Tokenizer();

  // Splits `code` into lines and styles them; false when a limit was hit
  // (line too long, backtracking limit, runaway nesting).
  bool run(std::string_view code, std::vector<StyledLine>& out);

 private:
  struct AttrScope;
  struct StackEl;
  struct Sink;
  struct Match {
    int ruleId = 0;
    Captures caps;
  };

  const AttrScope* push(const AttrScope* base, std::string_view scopePath);
  const AttrScope* PushOne(const AttrScope* base, std::string_view scope);
  StackEl* NewEl(const StackEl* parent, int ruleId, int enterPos, int anchorPos, bool capturedEOL,
                 const RegexSource* endRule, const AttrScope* names, const AttrScope* contents);
  StackEl* WithContent(const StackEl* el, const AttrScope* contents);
  StackEl* WithEndRule(const StackEl* el, const RegexSource* endRule);
  const RegexSource* DynamicRegex(std::string source, int ruleId);
  std::string_view keep(std::string s);

  bool scan(const std::vector<ScanItem>& list, int endSlot, const RegexSource* endOverride,
            std::string_view line, size_t lineLength, size_t pos, bool allowA, bool allowG,
            Match& out);
  const std::vector<int>& ActiveInjections(const AttrScope* scopes);
  bool MatchRuleOrInjections(std::string_view line, size_t lineLength, bool isFirstLine, size_t pos,
                             const StackEl* stack, int anchor, Match& out);
  void CheckWhile(std::string_view line, size_t lineLength, bool& isFirstLine, size_t& pos,
                  const StackEl*& stack, int& anchor, Sink& sink);
  void HandleCaptures(std::string_view line, size_t lineLength, bool isFirstLine,
                      const StackEl* stack, Sink& sink, const std::vector<int>& captures,
                      const Captures& caps);
  void TokenizeString(std::string_view line, size_t lineLength, bool isFirstLine, size_t pos,
                      const StackEl*& stack, Sink& sink, bool checkWhileConditions);
  const StackEl* InitialStack();

  const Grammar& g_;
  const Theme& theme_;
  TokenizeLimits limits_;
  Searcher searcher_;
  Region best_, scratch_;
  struct PushKey {
    const AttrScope* base;
    std::string_view scope;
    bool operator==(const PushKey& o) const { return base == o.base && scope == o.scope; }
  };
  struct PushKeyHash {
    size_t operator()(const PushKey& k) const {
      return std::hash<std::string_view>()(k.scope) * 31 + std::hash<const void*>()(k.base);
    }
  };
  std::unordered_map<PushKey, const AttrScope*, PushKeyHash> pushed_;
  uint64_t lineSerial_ = 0;
  ByteSet lineBytes_;  // of the line being tokenized
  bool failed_ = false;
  std::deque<AttrScope> scopes_;
  std::deque<StackEl> stack_;
  std::deque<std::string> strings_;
  std::unordered_map<std::string, std::unique_ptr<RegexSource>> dynamic_;
  std::vector<std::string_view> scopeNames_;  // scratch for injection selectors
  std::deque<std::vector<int>> injectionSets_;
  struct LocalScope {
    const AttrScope* scopes;
    size_t endPos;
  };
  std::vector<LocalScope> local_;
  std::vector<const StackEl*> whiles_;
  std::vector<ScanItem> whileList_;
  Match whileMatch_;
};

}  // namespace kelvara::highlight

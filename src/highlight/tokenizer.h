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
};

// One tokenizer serves one block on one thread; the grammar and theme it
// reads are shared and immutable.
class Tokenizer {
 public:
  // Where a pattern last matched on a subject line: a later search from
  // further on finds the same match as long as it lies ahead. The match's
  // groups are kept apart, as they are read only for the winning pattern.
  struct CacheEntry {
    uint64_t subject = ~uint64_t{0};
    int from = 0;
    int start = -1;
  };
  struct ScanCache {
    std::vector<CacheEntry> entries;
    std::vector<Captures> caps;  // by the same index, when start >= 0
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
  const AttrScope* pushOne(const AttrScope* base, std::string_view scope);
  StackEl* newEl(const StackEl* parent, int ruleId, int enterPos, int anchorPos, bool capturedEOL,
                 const RegexSource* endRule, const AttrScope* names, const AttrScope* contents);
  StackEl* withContent(const StackEl* el, const AttrScope* contents);
  StackEl* withEndRule(const StackEl* el, const RegexSource* endRule);
  const RegexSource* dynamicRegex(std::string source, int ruleId);
  std::string_view keep(std::string s);

  bool scan(const std::vector<ScanItem>& list, int endSlot, const RegexSource* endOverride,
            std::string_view line, size_t lineLength, size_t pos, bool allowA, bool allowG,
            Match& out);
  bool matchRuleOrInjections(std::string_view line, size_t lineLength, bool isFirstLine, size_t pos,
                             const StackEl* stack, int anchor, Match& out);
  void checkWhile(std::string_view line, size_t lineLength, bool& isFirstLine, size_t& pos,
                  const StackEl*& stack, int& anchor, Sink& sink);
  void handleCaptures(std::string_view line, size_t lineLength, bool isFirstLine,
                      const StackEl* stack, Sink& sink, const std::vector<int>& captures,
                      const Captures& caps);
  void tokenizeString(std::string_view line, size_t lineLength, bool isFirstLine, size_t pos,
                      const StackEl*& stack, Sink& sink, bool checkWhileConditions);
  const StackEl* initialStack();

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
  bool failed_ = false;
  std::deque<AttrScope> scopes_;
  std::deque<StackEl> stack_;
  std::deque<std::string> strings_;
  std::unordered_map<std::string, std::unique_ptr<RegexSource>> dynamic_;
  std::vector<std::string_view> scopeNames_;  // scratch for injection selectors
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

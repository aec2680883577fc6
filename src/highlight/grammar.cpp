/*
 * Turns bundled grammar JSON into the rule graph and compiled regexes that a tokenizer scans with.
 * Grammar::ForLanguage looks a language up, and RuleFactory walks its JSON into numbered rules in
 * a RuleTable, leaving includes of other grammars as deferred stubs. PatternsOf fills such a stub
 * when a scan list first reaches it; ScanList then flattens includes and ScanItems compiles the
 * result once for each anchor setting. Grammars and raw JSON live in static caches behind mutexes,
 * while later growth of a grammar runs under its buildMutex_. MarkGroupUse has to see new rules
 * before their regexes are compiled, since compiled regexes are kept.
 */
#include "highlight/grammar.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <set>

namespace kelvara::highlight {
namespace {

// U+FFFF in UTF-8: the grammars' convention for "an anchor that cannot match".
constexpr std::string_view kNever = "\xEF\xBF\xBF";

// One lock serves every RegexSource, so at most one thread compiles through compiled() at a time.
// It is taken only when a slot is still empty.
std::mutex& RegexCompileMutex() {
  static std::mutex m;
  return m;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Gives an empty view, not an error, for a group number outside caps, a group that took no part in
// the match (negative start), or a range past the end of the line. A group of (2, 5) in "abcdefg"
// gives "cde". The view points into line and must not outlive it.
std::string_view CaptureText(std::string_view line, const Captures& caps, int n) {
  if (n < 0 || static_cast<size_t>(n) >= caps.size()) return {};
  int b = caps[n].first, e = caps[n].second;
  if (b < 0 || e < b || static_cast<size_t>(e) > line.size()) return {};
  return line.substr(b, e - b);
}

// A quick test for "$1" or "${1" that lets callers skip ResolveName and drop unused groups. It is
// looser than ResolveName: "${1:/other}" counts here although ResolveName leaves it as text. A "$"
// at the very end, or one before a letter, does not count.
bool NameHasCaptures(const std::string& name) {
  for (size_t i = 0; i + 1 < name.size(); i++) {
    if (name[i] != '$') continue;
    if (IsDigit(name[i + 1])) return true;
    if (name[i + 1] == '{' && i + 2 < name.size() && IsDigit(name[i + 2])) return true;
  }
  return false;
}

}  // namespace

RegexSource::RegexSource(std::string_view src, int ruleId) : ruleId_(ruleId) {
  // \z becomes "end of text, not before a final line feed"; note the anchors.
  std::string out;
  out.reserve(src.size());
  for (size_t i = 0; i < src.size(); i++) {
    // An escape is consumed as a pair, so an escaped backslash followed by a plain z is not
    // mistaken for \z. With "a\z" the output becomes "a$(?!\n)(?<!\n)". A lone backslash at the
    // end of the source falls through and is copied as it is.
    if (src[i] == '\\' && i + 1 < src.size()) {
      char next = src[i + 1];
      if (next == 'z') {
        out += "$(?!\\n)(?<!\\n)";
        i++;
        continue;
      }
      if (next == 'A' || next == 'G') hasAnchor_ = true;
      out += src[i];
      out += next;
      i++;
      continue;
    }
    out += src[i];
  }
  source_ = std::move(out);
  for (size_t i = 0; i + 1 < source_.size(); i++) {
    if (source_[i] == '\\' && IsDigit(source_[i + 1])) {
      hasBackRefs_ = true;
      break;
    }
  }
}

// Rewrites each disallowed \A or \G by putting kNever after its backslash, so that branch of the
// pattern cannot match while the rest still can. Reading escapes in pairs keeps an escaped
// backslash before a literal A or G untouched.
std::string RegexSource::variant(bool allowA, bool allowG) const {
  if (!hasAnchor_) return source_;
  std::string out;
  out.reserve(source_.size() + 8);
  for (size_t i = 0; i < source_.size(); i++) {
    char c = source_[i];
    out += c;
    if (c == '\\' && i + 1 < source_.size()) {
      char next = source_[++i];
      if ((next == 'A' && !allowA) || (next == 'G' && !allowG)) {
        out += kNever;
      } else {
        out += next;
      }
    }
  }
  return out;
}

// Compiles on first use and keeps the result for each anchor setting: allowA adds 2 and allowG
// adds 1, so allowing only \A uses slot 2. A source without anchors reads the same under all four
// settings and shares slot 0, which saves three compilations.
const Regex& RegexSource::compiled(bool allowA, bool allowG) const {
  int slot = hasAnchor_ ? (allowA ? 2 : 0) + (allowG ? 1 : 0) : 0;
  const Regex* r = compiled_[slot].load(std::memory_order_acquire);
  if (r) return *r;
  std::lock_guard<std::mutex> lock(RegexCompileMutex());
  // Another thread may have filled the slot between the first load and taking the lock, so it is
  // read again. Relaxed order is enough here because the mutex already orders the two threads; the
  // release store below pairs with the lock-free acquire load above.
  r = compiled_[slot].load(std::memory_order_relaxed);
  if (!r) {
    owned_[slot] = std::make_unique<Regex>(variant(allowA, allowG), groupsUsed_);
    r = owned_[slot].get();
    compiled_[slot].store(r, std::memory_order_release);
  }
  return *r;
}

// Builds the source of an end or while pattern from what its begin pattern captured. Captured text
// is escaped so it matches literally: for "\1" and a capture of "a.b" the result is "a\.b". All
// following digits belong to the number, so "\12" means group 12, and a group without text adds
// nothing. White space and # are escaped too, as they would be ignored or start a comment in
// extended mode.
std::string RegexSource::ResolveBackReferences(std::string_view line, const Captures& caps) const {
  static constexpr std::string_view kSpecial = "-\\{}*+?|^$.,[]()# \t\n\r\f\v";
  std::string out;
  for (size_t i = 0; i < source_.size(); i++) {
    if (source_[i] == '\\' && i + 1 < source_.size() && IsDigit(source_[i + 1])) {
      size_t j = i + 1;
      int n = 0;
      while (j < source_.size() && IsDigit(source_[j])) n = n * 10 + (source_[j++] - '0');
      for (char c : CaptureText(line, caps, n)) {
        if (kSpecial.find(c) != std::string_view::npos) out += '\\';
        out += c;
      }
      i = j - 1;
      continue;
    }
    out += source_[i];
  }
  return out;
}

// Fills "$N", "${N:/downcase}" and "${N:/upcase}" from the match. For "tag.${1:/downcase}" with
// group 1 holding "DIV" the name becomes "tag.div". Case changes touch ASCII letters only, so
// other UTF-8 bytes pass through unchanged.
std::string Rule::ResolveName(const std::string& pattern, std::string_view line,
                              const Captures& caps) {
  std::string out;
  for (size_t i = 0; i < pattern.size(); i++) {
    if (pattern[i] == '$' && i + 1 < pattern.size()) {
      size_t j = i + 1;
      bool braced = pattern[j] == '{';
      if (braced) j++;
      size_t digits = j;
      int n = 0;
      while (j < pattern.size() && IsDigit(pattern[j])) n = n * 10 + (pattern[j++] - '0');
      if (j > digits) {
        int command = 0;  // 1 downcase, 2 upcase
        bool ok = true;
        if (braced) {
          std::string_view rest(pattern.data() + j, pattern.size() - j);
          if (rest.substr(0, 11) == ":/downcase}") {
            command = 1;
            j += 11;
          } else if (rest.substr(0, 9) == ":/upcase}") {
            command = 2;
            j += 9;
          } else {
            // An unknown command, or braces without one, as in "${1}", is not a reference. The
            // dollar sign is then copied and the scan goes on with the next character, which
            // leaves the whole text as written.
            ok = false;
          }
        }
        // A group number beyond caps leaves the reference as literal text, while a number in range
        // whose group did not match is replaced by nothing. Leading dots of the capture are
        // stripped so that a name like "a.$1" does not gain an empty scope part.
        if (ok && static_cast<size_t>(n) < caps.size()) {
          std::string_view text = CaptureText(line, caps, n);
          while (!text.empty() && text[0] == '.') text.remove_prefix(1);
          for (char c : text) {
            if (command == 1 && c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
            if (command == 2 && c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
            out += c;
          }
          i = j - 1;
          continue;
        }
      }
    }
    out += pattern[i];
  }
  return out;
}

namespace {

// Flattens include-only rules into the list in document order. Begin rules contribute only their
// begin pattern, since what they contain matters after they are entered. Nested lists are walked
// here and not through ScanList, so a cycle of includes never re-enters a call_once that is still
// running.
void CollectPatterns(const Grammar& g, int ruleId, std::vector<PatternItem>& out,
                     std::set<int>& visited) {
  const Rule& r = g.rule(ruleId);
  switch (r.kind) {
    case RuleKind::kMatch:
    case RuleKind::kBeginEnd:
    case RuleKind::kBeginWhile:
      out.push_back({r.match.get(), r.id});
      break;
    case RuleKind::kIncludeOnly:
      // Stops cycles and also drops repeats: a container reached twice keeps only its first
      // position in the list.
      if (!visited.insert(ruleId).second) return;
      for (int p : g.PatternsOf(r)) CollectPatterns(g, p, out, visited);
      break;
    case RuleKind::kCapture:
      break;
  }
}

}  // namespace

// Built once per rule, on the first call from any thread, because walking the includes may also
// build deferred grammars. Order is priority: an end pattern goes first unless applyEndPatternLast
// is set. With three collected patterns, endSlot_ is 0 in the first case and 3 in the second. The
// while pattern of a begin/while rule is not put in the list.
const std::vector<PatternItem>& Rule::ScanList(const Grammar& g) const {
  std::call_once(listOnce_, [&] {
    std::set<int> visited;
    if (kind == RuleKind::kMatch) {
      list_.push_back({match.get(), id});
      return;
    }
    // The rule counts as visited before its children are read, so a pattern that includes it again
    // adds nothing.
    if (kind == RuleKind::kIncludeOnly) visited.insert(id);
    for (int p : g.PatternsOf(*this)) CollectPatterns(g, p, list_, visited);
    if (kind == RuleKind::kBeginEnd) {
      if (applyEndPatternLast) {
        list_.push_back({end.get(), kEndRuleId});
        endSlot_ = static_cast<int>(list_.size()) - 1;
      } else {
        list_.insert(list_.begin(), {end.get(), kEndRuleId});
        endSlot_ = 0;
      }
    }
  });
  return list_;
}

ScanItem MakeScanItem(const Regex& regex, int ruleId) {
  return ScanItem{&regex, regex.AnchorsAtStart() ? -1 : regex.id(), ruleId};
}

// Keeps one compiled list per anchor setting, numbered as in RegexSource::compiled: 2 for \A plus
// 1 for \G. Items hold bare pointers to regexes owned by the rules' sources, so they are valid
// only as long as the grammar is.
const std::vector<ScanItem>& Rule::ScanItems(const Grammar& g, bool allowA, bool allowG) const {
  int variant = (allowA ? 2 : 0) + (allowG ? 1 : 0);
  std::call_once(itemsOnce_[variant], [&] {
    const auto& list = ScanList(g);
    auto& items = items_[variant];
    items.reserve(list.size());
    for (const PatternItem& p : list) {
      items.push_back(MakeScanItem(p.regex->compiled(allowA, allowG), p.ruleId));
    }
  });
  return items_[variant];
}

// ---- scope selectors -------------------------------------------------------

namespace {

using Matcher = std::function<bool(const std::vector<std::string_view>&)>;

// Matches whole dot-separated parts: the id "source.js" accepts "source.js" and "source.js.jsx"
// but not "source.json", because the character after the prefix has to be a dot.
bool ScopesAreMatching(std::string_view scope, std::string_view id) {
  if (scope.empty()) return false;
  if (scope == id) return true;
  return scope.size() > id.size() && scope.substr(0, id.size()) == id && scope[id.size()] == '.';
}

// Looks for the ids as an ordered, possibly gapped, run through the scope stack, outermost scope
// first. With ids "text string" and scopes "text.html", "meta.tag", "string.quoted", the first id
// leaves last at 1 and the second is found at index 2. Taking the earliest match each time is
// enough, since it leaves the most scopes for the ids that follow.
bool NameMatches(const std::vector<std::string>& ids, const std::vector<std::string_view>& scopes) {
  if (scopes.size() < ids.size()) return false;
  size_t last = 0;
  for (const std::string& id : ids) {
    bool found = false;
    for (size_t i = last; i < scopes.size(); i++) {
      if (ScopesAreMatching(scopes[i], id)) {
        last = i + 1;
        found = true;
        break;
      }
    }
    if (!found) return false;
  }
  return true;
}

bool WordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsDigit(c) || c == '_' || c == '.' ||
         c == ':';
}

// Splits a selector into tokens up front, then parses by recursive descent into nested closures,
// with tok_ as a single token of lookahead. Each parsing method expects the current token to be
// loaded and leaves the first one it did not use. The closures copy what they need, so they
// outlive the parser.
class SelectorParser {
 public:
  explicit SelectorParser(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
      char c = s[i];
      // Tested before words, because L, R and the colon are all word characters and "L:source"
      // would otherwise become a single word.
      if ((c == 'L' || c == 'R') && i + 1 < s.size() && s[i + 1] == ':') {
        tokens_.emplace_back(s.substr(i, 2));
        i += 2;
      } else if (WordChar(c)) {
        // A hyphen belongs to a word only after its first character. So "a-b" is one token, while
        // "a -b" gives "a", "-" and "b", which excludes b.
        size_t j = i + 1;
        while (j < s.size() && (WordChar(s[j]) || s[j] == '-')) j++;
        tokens_.emplace_back(s.substr(i, j - i));
        i = j;
      } else if (c == ',' || c == '|' || c == '-' || c == '(' || c == ')') {
        tokens_.emplace_back(1, c);
        i++;
      } else {
        i++;
      }
    }
  }

  // Each comma-separated alternative carries its own priority: "L:a, b" gives a at -1 and b at 0.
  // Parsing stops at the first token that is neither used by a conjunction nor a comma, and the
  // alternatives read so far are kept.
  std::vector<ScopeSelector::Alternative> parse() {
    std::vector<ScopeSelector::Alternative> out;
    next();
    while (has_) {
      int priority = 0;
      if (tok_.size() == 2 && tok_[1] == ':') {
        priority = tok_[0] == 'R' ? 1 : tok_[0] == 'L' ? -1 : 0;
        next();
      }
      out.push_back({conjunction(), priority});
      if (!has_ || tok_ != ",") break;
      next();
    }
    return out;
  }

 private:
  void next() {
    has_ = pos_ < tokens_.size();
    tok_ = has_ ? tokens_[pos_++] : std::string();
  }
  bool IsIdentifier() const {
    if (!has_) return false;
    return std::any_of(tok_.begin(), tok_.end(), WordChar);
  }
  // Reads a negation, a group in parentheses or a run of words, and returns a null matcher when
  // none starts here, which is how conjunction() learns to stop. Neighbouring words form one path
  // for NameMatches, so "a b" asks for b somewhere inside a. A missing closing parenthesis is
  // tolerated.
  Matcher operand() {
    if (has_ && tok_ == "-") {
      next();
      Matcher negated = operand();
      // A minus sign with nothing to negate leaves a null matcher; testing it first makes the
      // result false instead of calling an empty function, which would throw.
      return [negated](const std::vector<std::string_view>& s) { return negated && !negated(s); };
    }
    if (has_ && tok_ == "(") {
      next();
      Matcher inner = InnerExpression();
      if (has_ && tok_ == ")") next();
      return inner;
    }
    if (IsIdentifier()) {
      std::vector<std::string> ids;
      do {
        ids.push_back(tok_);
        next();
      } while (IsIdentifier());
      return [ids](const std::vector<std::string_view>& s) { return NameMatches(ids, s); };
    }
    return nullptr;
  }
  // Operands side by side must all hold, as in "a -b". With no operands the list is empty and the
  // matcher accepts every scope stack. The result is never null.
  Matcher conjunction() {
    std::vector<Matcher> all;
    for (Matcher m = operand(); m; m = operand()) all.push_back(m);
    return [all](const std::vector<std::string_view>& s) {
      for (const Matcher& m : all) {
        if (!m(s)) return false;
      }
      return true;
    };
  }
  // Alternatives inside parentheses, joined by "|" or a comma; repeated separators count as one.
  // As conjunction() never returns null, the loop ends through the break when no separator
  // follows.
  Matcher InnerExpression() {
    std::vector<Matcher> any;
    Matcher m = conjunction();
    while (m) {
      any.push_back(m);
      if (has_ && (tok_ == "|" || tok_ == ",")) {
        do {
          next();
        } while (has_ && (tok_ == "|" || tok_ == ","));
      } else {
        break;
      }
      m = conjunction();
    }
    return [any](const std::vector<std::string_view>& s) {
      for (const Matcher& x : any) {
        if (x(s)) return true;
      }
      return false;
    };
  }

  std::vector<std::string> tokens_;
  size_t pos_ = 0;
  bool has_ = false;
  std::string tok_;
};

}  // namespace

std::vector<ScopeSelector::Alternative> ScopeSelector::Parse(std::string_view selector) {
  return SelectorParser(selector).parse();
}

// ---- rule table ------------------------------------------------------------

RuleTable::~RuleTable() {
  for (auto& block : blocks_) {
    std::atomic<Chunk*>* chunks = block.load(std::memory_order_relaxed);
    if (!chunks) continue;
    for (int i = 0; i <= kMask; i++) delete chunks[i].load(std::memory_order_relaxed);
    delete[] chunks;
  }
}

// Splits an id into block, chunk and place within the chunk. The chunk has to exist already, which
// add() ensures before calling this. Relaxed loads suffice because this is the writer's path, run
// under the lock that guards building.
std::unique_ptr<Rule>& RuleTable::slot(int id) {
  return blocks_[id >> kBlockShift]
      .load(std::memory_order_relaxed)[(id >> kChunkBits) & kMask]
      .load(std::memory_order_relaxed)
      ->rules[id & kMask];
}

// Appends without moving what is there, so pointers to rules stay good while the table grows, even
// while other threads read them. It takes no lock itself: callers run under ForLanguage's mutex or
// the grammar's buildMutex_. The release stores publish a new block or chunk only after it is
// initialised.
int RuleTable::add(std::unique_ptr<Rule> r) {
  int id = size_++;
  auto& block = blocks_[id >> kBlockShift];
  std::atomic<Chunk*>* chunks = block.load(std::memory_order_relaxed);
  if (!chunks) {
    // The closing parentheses zero the new pointers, and both the null test below and the
    // destructor depend on that.
    chunks = new std::atomic<Chunk*>[kMask + 1]();
    block.store(chunks, std::memory_order_release);
  }
  auto& chunk = chunks[(id >> kChunkBits) & kMask];
  if (!chunk.load(std::memory_order_relaxed)) {
    chunk.store(new Chunk(), std::memory_order_release);
  }
  slot(id) = std::move(r);
  return id;
}

// ---- raw grammars ----------------------------------------------------------

namespace {

struct RawGrammars {
  std::mutex mutex;
  std::unordered_map<std::string, std::unique_ptr<Json>> cache;
};

RawGrammars& RawGrammarCache() {
  static RawGrammars raw;
  return raw;
}

}  // namespace

bool RawGrammarLoaded(std::string_view scopeName) {
  RawGrammars& raw = RawGrammarCache();
  std::lock_guard<std::mutex> lock(raw.mutex);
  // A scope whose lookup or parse failed also counts, since RawGrammar caches a null entry for it.
  return raw.cache.count(std::string(scopeName)) != 0;
}

// Parses a grammar at most once and returns null for an unknown scope or JSON that is not an
// object. The lock is held during parsing so two threads cannot parse the same text. Entries are
// not removed and sit behind unique_ptr, so node addresses stay fixed; the rule factory and
// EmptyIncludes rely on this by using them as keys.
const Json* RawGrammar(std::string_view scopeName) {
  RawGrammars& raw = RawGrammarCache();
  auto& cache = raw.cache;
  std::lock_guard<std::mutex> lock(raw.mutex);
  auto it = cache.find(std::string(scopeName));
  if (it != cache.end()) return it->second.get();
  const Resources& res = Resources::Get();
  const GrammarInfo* info = res.GrammarByScope(scopeName);
  std::unique_ptr<Json> parsed;
  if (info) {
    auto json = Json::Parse(res.text(info->off, info->len, info->raw));
    if (json && json->IsObject()) parsed = std::make_unique<Json>(std::move(*json));
  }
  const Json* out = parsed.get();
  cache.emplace(std::string(scopeName), std::move(parsed));
  return out;
}

// ---- rule factory ----------------------------------------------------------

struct GrammarCtx;

// A repository as seen from one rule: its own entries, then the outer ones.
struct Repo {
  const Json* dict = nullptr;
  const Repo* outer = nullptr;
  const GrammarCtx* self = nullptr;
  const GrammarCtx* base = nullptr;
};

// Holds one grammar as seen by a build. Its repo points back to the context itself, so a context
// must stay at one address, which the deque in RuleFactory provides.
struct GrammarCtx {
  const Json* raw = nullptr;
  std::string scopeName;
  Repo repo;
};

// Whether an include, read from the grammars' text alone, comes to nothing
// once built: it names what is not there, or a rule whose patterns all come
// to nothing. Built rules drop such patterns (and a rule left with none is
// dropped in turn), so an include whose target is built later must know this
// beforehand. A whole bundled grammar is taken never to come to nothing.
class EmptyIncludes {
 public:
  // An include of the repository entry `entry` of the bundled grammar `scope`.
  bool entryIsEmpty(const std::string& scope, std::string_view entry) {
    if (entry == "$self" || entry == "$base") return false;
    const Json* raw = RawGrammar(scope);
    if (!raw) return true;
    const Json* top = raw->get("repository");
    if (!top || !top->IsObject()) return true;
    const Json* desc = top->get(entry);
    if (!desc || !desc->IsObject()) return true;
    std::vector<const Json*> chain{top};
    return descIsEmpty(scope, *desc, chain);
  }

 private:
  // `chain`: the repositories in reach, outermost (the grammar's) first.
  bool descIsEmpty(const std::string& scope, const Json& desc, std::vector<const Json*>& chain) {
    // The order of tests follows RuleFactory::RuleId: a non-empty match wins and can never come to
    // nothing. The two have to agree, or an include would be kept here and dropped when built, or
    // the reverse.
    if (const Json* m = desc.get("match"); m && m->IsString() && !m->str().empty()) return false;
    auto it = memo_.find(&desc);
    if (it != memo_.end()) return it->second;
    memo_[&desc] = false;  // while it is read, as a rule being built is kept
    const bool begin = desc.get("begin") != nullptr;
    const Json* local = desc.get("repository");
    // A local repository is in reach only for rules without begin, just as RuleId opens a new Repo
    // only on that path.
    const bool pushed = !begin && local && local->IsObject();
    if (pushed) chain.push_back(local);
    std::vector<const Json*> list;
    const Json* pats = desc.get("patterns");
    const Json* inc = desc.get("include");
    if (!begin && !pats && inc && inc->IsString()) {
      list.push_back(inc);
    } else if (pats && pats->isArray()) {
      for (const Json& p : pats->items()) list.push_back(&p);
    }
    // No patterns at all is different from patterns that all vanish: a begin rule with an empty
    // list still matches its delimiters and is kept. With two patterns, the result is true only if
    // both come to nothing.
    bool empty = !list.empty();
    for (const Json* p : list) {
      if (!patternIsEmpty(scope, *p, chain)) {
        empty = false;
        break;
      }
    }
    if (pushed) chain.pop_back();
    memo_[&desc] = empty;
    return empty;
  }

  bool patternIsEmpty(const std::string& scope, const Json& p, std::vector<const Json*>& chain) {
    const Json* inc = p.IsString() ? &p : p.get("include");
    if (inc && inc->IsString() && !inc->str().empty())
      return includeIsEmpty(scope, inc->str(), chain);
    if (p.IsObject()) return descIsEmpty(scope, p, chain);
    return true;
  }

  bool includeIsEmpty(const std::string& scope, const std::string& inc,
                      std::vector<const Json*>& chain) {
    if (inc == "$self" || inc == "$base") return false;
    size_t sharp = inc.find('#');
    if (sharp == 0) {
      std::string_view name = std::string_view(inc).substr(1);
      if (name == "$self" || name == "$base") return false;
      for (size_t i = chain.size(); i-- > 0;) {
        if (const Json* d = chain[i]->get(name); d && d->IsObject()) {
          return descIsEmpty(scope, *d, chain);
        }
      }
      return true;
    }
    std::string other = inc.substr(0, sharp);
    if (sharp == std::string::npos) return !Resources::Get().GrammarByScope(other);
    return entryIsEmpty(other, std::string_view(inc).substr(sharp + 1));
  }

  // Keyed by JSON node address, so a shared repository entry is judged once even when several
  // grammars include it.
  std::unordered_map<const Json*, bool> memo_;
};

class RuleFactory {
 public:
  explicit RuleFactory(Grammar& g) : g_(g) {
    g_.rules_.add(nullptr);  // id 0 is "no rule"
  }

  // Registers the root context before building any rule, so another grammar that includes this
  // scope gets the same context back from external(). Returns false, before adding rules for the
  // grammar, when its JSON is unavailable.
  bool build(const std::string& rootScope) {
    const Json* raw = RawGrammar(rootScope);
    if (!raw) return false;
    GrammarCtx* root = NewCtx(raw, rootScope, nullptr);
    included_[rootScope] = root;
    g_.scopeName_ = rootScope;
    g_.rootId_ = SelfRule(root);
    CollectInjections(root);
    return true;
  }

 private:
  // The root passes a null base and so becomes its own $base; an included grammar keeps the
  // includer's base while its $self is itself.
  GrammarCtx* NewCtx(const Json* raw, std::string scope, const GrammarCtx* base) {
    ctxs_.emplace_back();
    GrammarCtx& c = ctxs_.back();
    c.raw = raw;
    c.scopeName = std::move(scope);
    const Json* repo = raw->get("repository");
    c.repo.dict = repo && repo->IsObject() ? repo : nullptr;
    c.repo.self = &c;
    c.repo.base = base ? base : &c;
    return &c;
  }

  // Another bundled grammar, as included from a grammar whose $base is `base`.
  const GrammarCtx* external(const std::string& scope, const GrammarCtx* base) {
    auto it = included_.find(scope);
    if (it != included_.end()) return it->second;
    const Json* raw = RawGrammar(scope);
    if (!raw) return nullptr;
    GrammarCtx* c = NewCtx(raw, scope, base);
    included_[scope] = c;
    return c;
  }

  // Finds a repository entry: a rule description, or a whole grammar ($self, $base).
  struct Found {
    const Json* desc = nullptr;
    const GrammarCtx* grammar = nullptr;
    explicit operator bool() const { return desc || grammar; }
  };
  // Inner repositories hide outer ones of the same name, and an entry that is not an object is
  // passed over in favour of an outer one. The result is false when nothing is found.
  static Found lookup(const Repo& repo, std::string_view name) {
    if (name == "$self") return {nullptr, repo.self};
    if (name == "$base") return {nullptr, repo.base};
    for (const Repo* r = &repo; r; r = r->outer) {
      if (r->dict) {
        if (const Json* d = r->dict->get(name); d && d->IsObject()) return {d, nullptr};
      }
    }
    return {};
  }

  int RuleFor(const Found& f, const Repo& repo) {
    if (f.grammar) return SelfRule(f.grammar);
    return RuleId(f.desc, repo);
  }

  // Takes an id and records it under its JSON node or context before the rule's children are
  // built. A recursive include then finds the id and stops instead of recursing without end.
  int reserve(const void* key) {
    int id = g_.rules_.add(nullptr);
    ids_[key] = id;
    return id;
  }

  Rule& place(int id, std::unique_ptr<Rule> r) {
    r->id = id;
    g_.rules_.set(id, std::move(r));
    return *g_.rules_.MutableGet(id);
  }

  static void SetNames(Rule& r, const Json& desc) {
    if (const Json* n = desc.get("name"); n && n->IsString()) {
      r.hasName = true;
      r.name = n->str();
      r.nameCaptures = NameHasCaptures(r.name);
    }
    if (const Json* n = desc.get("contentName"); n && n->IsString()) {
      r.hasContentName = true;
      r.contentName = n->str();
      r.contentNameCaptures = NameHasCaptures(r.contentName);
    }
  }

  // The rule of a grammar's top level: its patterns under its scope name.
  int SelfRule(const GrammarCtx* c) {
    auto it = ids_.find(c);
    if (it != ids_.end()) return it->second;
    int id = reserve(c);
    auto r = std::make_unique<Rule>();
    r->kind = RuleKind::kIncludeOnly;
    r->hasName = !c->scopeName.empty();
    r->name = c->scopeName;
    r->nameCaptures = NameHasCaptures(r->name);
    // Placed before its patterns are read, because a pattern may include this same grammar and
    // PatternsFromIncludes looks at the rule it gets back. The patterns are filled in afterwards
    // through the table, as r has been moved away.
    place(id, std::move(r));
    Patterns p = patterns(c->raw->get("patterns"), c->repo);
    Rule& placed = *g_.rules_.MutableGet(id);
    placed.patterns = std::move(p.ids);
    placed.hasMissingPatterns = p.missing;
    return id;
  }

  // Returns the id for a JSON description, building it on first sight; later calls return the same
  // id whatever repo they pass. The kind is chosen in order: non-empty match, then no begin (a
  // container), then while, then end. Each branch places the rule before building captures and
  // patterns, so cycles meet a real rule.
  int RuleId(const Json* desc, const Repo& repo) {
    auto it = ids_.find(desc);
    if (it != ids_.end()) return it->second;
    int id = reserve(desc);
    auto r = std::make_unique<Rule>();
    SetNames(*r, *desc);
    const Json* match = desc->get("match");
    const Json* begin = desc->get("begin");
    if (match && match->IsString() && !match->str().empty()) {
      r->kind = RuleKind::kMatch;
      r->hasContentName = false;
      r->match = std::make_unique<RegexSource>(match->str(), id);
      place(id, std::move(r));
      auto caps = captures(desc->get("captures"), repo);
      g_.rules_.MutableGet(id)->captures = std::move(caps);
      return id;
    }
    if (!begin) {
      const Repo* inner = &repo;
      if (const Json* local = desc->get("repository"); local && local->IsObject()) {
        // Kept in a deque because nested rules hold pointers to outer repositories while more are
        // appended; a vector could move them in the middle of the recursion.
        repos_.push_back(Repo{local, &repo, repo.self, repo.base});
        inner = &repos_.back();
      }
      r->kind = RuleKind::kIncludeOnly;
      place(id, std::move(r));
      Patterns p;
      const Json* pats = desc->get("patterns");
      const Json* inc = desc->get("include");
      if (!pats && inc && inc->IsString()) {
        p = PatternsFromIncludes({inc}, *inner);
      } else {
        p = patterns(pats, *inner);
      }
      g_.rules_.MutableGet(id)->patterns = std::move(p.ids);
      g_.rules_.MutableGet(id)->hasMissingPatterns = p.missing;
      return id;
    }
    std::string beginSrc = begin->IsString() ? begin->str() : std::string();
    const Json* whileDesc = desc->get("while");
    const Json* caps = desc->get("captures");
    const Json* beginCaps = desc->get("beginCaptures");
    if (whileDesc && whileDesc->IsString() && !whileDesc->str().empty()) {
      r->kind = RuleKind::kBeginWhile;
      r->match = std::make_unique<RegexSource>(beginSrc, id);
      r->end = std::make_unique<RegexSource>(whileDesc->str(), kWhileRuleId);
      place(id, std::move(r));
      const Json* whileCaps = desc->get("whileCaptures");
      // The general captures entry stands in for whichever specific one is absent, here and for
      // the end pattern below.
      auto bc = captures(beginCaps ? beginCaps : caps, repo);
      auto wc = captures(whileCaps ? whileCaps : caps, repo);
      Patterns p = patterns(desc->get("patterns"), repo);
      Rule& placed = *g_.rules_.MutableGet(id);
      placed.captures = std::move(bc);
      placed.endCaptures = std::move(wc);
      placed.patterns = std::move(p.ids);
      placed.hasMissingPatterns = p.missing;
      return id;
    }
    const Json* endDesc = desc->get("end");
    // Without a usable end, the pattern is one that cannot match, so the rule still has an end
    // regex for ScanList to insert.
    std::string endSrc = endDesc && endDesc->IsString() && !endDesc->str().empty()
                             ? endDesc->str()
                             : std::string(kNever);
    r->kind = RuleKind::kBeginEnd;
    r->match = std::make_unique<RegexSource>(beginSrc, id);
    r->end = std::make_unique<RegexSource>(endSrc, kEndRuleId);
    const Json* last = desc->get("applyEndPatternLast");
    r->applyEndPatternLast =
        last && ((last->IsBool() && last->boolean()) || (last->IsNumber() && last->number() != 0));
    place(id, std::move(r));
    const Json* endCaps = desc->get("endCaptures");
    auto bc = captures(beginCaps ? beginCaps : caps, repo);
    auto ec = captures(endCaps ? endCaps : caps, repo);
    Patterns p = patterns(desc->get("patterns"), repo);
    Rule& placed = *g_.rules_.MutableGet(id);
    placed.captures = std::move(bc);
    placed.endCaptures = std::move(ec);
    placed.patterns = std::move(p.ids);
    placed.hasMissingPatterns = p.missing;
    return id;
  }

  // Captures are an object keyed by group number, or an array indexed by it.
  std::vector<int> captures(const Json* caps, const Repo& repo) {
    // The result is indexed by group number with 0 for groups that have no rule. Keys "1" and "3"
    // give four entries: 0, an id, 0, an id. Keys that do not start with a digit are skipped.
    std::vector<int> out;
    if (!caps || !(caps->IsObject() || caps->isArray())) return out;
    for (size_t i = 0; i < caps->items().size(); i++) {
      size_t n = i;
      if (caps->IsObject()) {
        const std::string& key = caps->keys()[i];
        if (key.empty() || !IsDigit(key[0])) continue;
        n = std::strtoul(key.c_str(), nullptr, 10);
      }
      // Bounds the vector, which is resized to the highest group number given.
      if (n > 1000) continue;
      const Json& c = caps->items()[i];
      if (!c.IsObject()) continue;
      if (out.size() <= n) out.resize(n + 1, 0);
      int retokenize = 0;
      // A capture with patterns needs two rules: one that carries its name, and one reached
      // through retokenizeRuleId whose patterns scan the captured text again.
      if (c.get("patterns")) retokenize = RuleId(&c, repo);
      auto r = std::make_unique<Rule>();
      r->kind = RuleKind::kCapture;
      SetNames(*r, c);
      r->retokenizeRuleId = retokenize;
      int id = g_.rules_.add(nullptr);
      place(id, std::move(r));
      out[n] = id;
    }
    return out;
  }

  struct Patterns {
    std::vector<int> ids;
    bool missing = false;
  };

  Patterns patterns(const Json* pats, const Repo& repo) {
    std::vector<const Json*> list;
    if (pats && pats->isArray()) {
      for (const Json& p : pats->items()) list.push_back(&p);
    }
    return PatternsFromIncludes(list, repo);
  }

  // Each entry is a pattern object, or (for a bare `include`) its text.
  Patterns PatternsFromIncludes(const std::vector<const Json*>& list, const Repo& repo) {
    Patterns out;
    for (const Json* p : list) {
      int id = -1;
      const Json* inc = p->IsString() ? p : p->get("include");
      if (inc && inc->IsString() && !inc->str().empty()) {
        id = IncludeRule(inc->str(), repo);
      } else if (p->IsObject()) {
        id = RuleId(p, repo);
      }
      if (id == -1) continue;
      if (const Rule* r = g_.rules_.MutableGet(id)) {
        bool container = r->kind == RuleKind::kIncludeOnly || r->kind == RuleKind::kBeginEnd ||
                         r->kind == RuleKind::kBeginWhile;
        // Drops a container only when it lost patterns and has none left, which can cascade upward
        // through the rules that list it. EmptyIncludes predicts this same outcome for includes
        // whose target is not built yet.
        if (container && r->hasMissingPatterns && r->patterns.empty()) continue;
      }
      out.ids.push_back(id);
    }
    // True as soon as one entry was dropped. From three entries with one lost, two ids remain and
    // missing is set, but the rule is kept because its list is not empty.
    out.missing = out.ids.size() != list.size();
    return out;
  }

  int IncludeRule(const std::string& inc, const Repo& repo) {
    if (inc == "$base" || inc == "$self") {
      Found f = lookup(repo, inc);
      return f ? RuleFor(f, repo) : -1;
    }
    size_t sharp = inc.find('#');
    if (sharp == 0) {
      Found f = lookup(repo, std::string_view(inc).substr(1));
      return f ? RuleFor(f, repo) : -1;
    }
    std::string scope = sharp == std::string::npos ? inc : inc.substr(0, sharp);
    std::string entry = sharp == std::string::npos ? std::string() : inc.substr(sharp + 1);
    // Only an include of a different grammar is deferred, which keeps a language from building
    // every grammar it mentions. A grammar naming its own scope is resolved at once.
    if (scope != repo.self->scopeName) return DeferredInclude(scope, entry, repo.base);
    return target(repo.self, entry);
  }

  // The rule an include of `entry` (the whole grammar when empty) names.
  int target(const GrammarCtx* ext, const std::string& entry) {
    if (entry.empty()) return SelfRule(ext);
    Repo top{ext->repo.dict, nullptr, ext, ext->repo.base};
    Found f = lookup(top, entry);
    if (!f) return -1;
    return RuleFor(f, ext->repo);
  }

  // An include of another bundled grammar stands for its target until the
  // tokenizer first meets it (see resolve()); -1 for a grammar not bundled.
  int DeferredInclude(const std::string& scope, const std::string& entry, const GrammarCtx* base) {
    // Both ways of failing are settled now, because the including rule decides whether to keep
    // this pattern long before the target is built.
    if (!Resources::Get().GrammarByScope(scope)) return -1;
    if (!entry.empty() && empty_.entryIsEmpty(scope, entry)) return -1;
    // The base is part of the key because the target's $base depends on who includes it, so one
    // entry under two bases gets two stubs.
    std::string key = scope + '#' + entry + '@' + std::to_string(reinterpret_cast<uintptr_t>(base));
    auto it = deferredIds_.find(key);
    if (it != deferredIds_.end()) return it->second;
    auto r = std::make_unique<Rule>();
    r->kind = RuleKind::kIncludeOnly;
    r->deferred = static_cast<int>(deferred_.size());
    deferred_.push_back(Deferred{scope, entry, base});
    int id = g_.rules_.add(nullptr);
    place(id, std::move(r));
    deferredIds_.emplace(std::move(key), id);
    return id;
  }

 public:
  // Builds the target of a deferred include (under the grammar's build lock).
  void resolve(int id) {
    Rule& r = *g_.rules_.MutableGet(id);
    const Deferred d = deferred_[r.deferred];
    const GrammarCtx* ext = external(d.scope, d.base);
    int found = ext ? target(ext, d.entry) : -1;
    // The stub becomes a container with its target as the single pattern, so scanning code treats
    // it like any other include. Ids start at 1 for real rules, hence the test against 0. The
    // reference r stays good although target() adds rules, since the table does not move them.
    if (found > 0) r.patterns.assign(1, found);
    r.hasMissingPatterns = found <= 0;
  }

 private:
  // One selector may yield several injections that share a rule: "L:a, R:b" adds one at priority
  // -1 and one at 1.
  void AddInjection(std::string_view selector, int id) {
    for (auto& alt : ScopeSelector::Parse(selector)) {
      g_.injections_.push_back({alt.matches, id, alt.priority});
    }
  }

  void CollectInjections(GrammarCtx* root) {
    if (const Json* inj = root->raw->get("injections"); inj && inj->IsObject()) {
      for (size_t i = 0; i < inj->keys().size(); i++) {
        const Json& desc = inj->items()[i];
        if (!desc.IsObject()) continue;
        AddInjection(inj->keys()[i], RuleId(&desc, root->repo));
      }
    }
    // Bundled grammars that inject themselves into this one: those naming its
    // scope or one it extends (source.js for source.js.jsx), shorter first,
    // each in the registry's order.
    const Resources& res = Resources::Get();
    // A grammar that names two prefixes of the scope is taken only once, at the shorter one.
    std::set<const GrammarInfo*> taken;
    const std::string& scope = root->scopeName;
    for (size_t dot = 0; dot != std::string::npos;) {
      dot = scope.find('.', dot + 1);
      // For "source.js.jsx" the passes give "source", "source.js" and, when no further dot is
      // found, the whole scope, after which the loop ends.
      std::string prefix = scope.substr(0, dot);
      for (const GrammarInfo& info : res.grammars()) {
        if (info.scopeName == scope || taken.count(&info)) continue;
        const auto& to = info.injectTo;
        if (std::find(to.begin(), to.end(), prefix) == to.end()) continue;
        taken.insert(&info);
        const GrammarCtx* ext = external(info.scopeName, root);
        if (!ext) continue;
        std::string_view selector = ext->raw->GetString("injectionSelector");
        if (selector.empty()) continue;
        AddInjection(selector, RuleId(ext->raw, ext->repo));
      }
    }
    // Puts L: injections before plain ones and R: last. The sort is stable, so the order of
    // collection above decides between equal priorities.
    std::stable_sort(
        g_.injections_.begin(), g_.injections_.end(),
        [](const Injection& a, const Injection& b) { return a.priority < b.priority; });
  }

  struct Deferred {
    std::string scope, entry;
    const GrammarCtx* base;
  };

  Grammar& g_;
  std::unordered_map<const void*, int> ids_;
  std::deque<Deferred> deferred_;
  std::unordered_map<std::string, int> deferredIds_;
  EmptyIncludes empty_;
  std::unordered_map<std::string, const GrammarCtx*> included_;
  std::deque<GrammarCtx> ctxs_;
  std::deque<Repo> repos_;
};

namespace {

// Ids of 0 are gaps left by captures(), so a vector can be non-empty and still hold no capture
// rule.
bool AnyCapture(const std::vector<int>& captures) {
  return std::any_of(captures.begin(), captures.end(), [](int id) { return id != 0; });
}

}  // namespace

Grammar::Grammar() = default;
Grammar::~Grammar() = default;

// Starts at the first new id so that rules handed out earlier, which other threads may be using,
// are not changed. It must run before a rule is scanned, because a regex already compiled stays in
// its slot.
void Grammar::MarkGroupUse(int first) {
  // Groups of a begin or match pattern feed its captures, names with $N and
  // an end pattern with back references; those of an end or while pattern
  // feed only its own captures.
  for (int id = first; id < rules_.size(); id++) {
    Rule* r = rules_.MutableGet(id);
    if (!r) continue;
    if (r->match && !AnyCapture(r->captures) && !r->nameCaptures && !r->contentNameCaptures &&
        !(r->end && r->end->HasBackReferences())) {
      r->match->DropGroups();
    }
    if (r->end && !AnyCapture(r->endCaptures)) r->end->DropGroups();
  }
}

// The mutex is held through the build, so two threads asking for one language do not build it
// twice. A failed lookup is cached as null and not tried again. Results are never evicted, so the
// returned pointer can be kept for the life of the process.
const Grammar* Grammar::ForLanguage(std::string_view name) {
  static std::mutex mutex;
  static std::unordered_map<std::string, std::unique_ptr<Grammar>> cache;
  std::lock_guard<std::mutex> lock(mutex);
  auto it = cache.find(std::string(name));
  if (it != cache.end()) return it->second.get();
  std::unique_ptr<Grammar> g;
  if (const GrammarInfo* info = Resources::Get().GrammarByName(name)) {
    g.reset(new Grammar());
    g->factory_ = std::make_unique<RuleFactory>(*g);
    if (g->factory_->build(info->scopeName)) {
      g->MarkGroupUse(0);
    } else {
      g.reset();
    }
  }
  const Grammar* out = g.get();
  cache.emplace(std::string(name), std::move(g));
  return out;
}

// All reading of patterns during scanning goes through here, so that a deferred include is filled
// before its list is seen. Ordinary rules have a negative deferred index and return without
// locking. Resolving does not call back into this method, so buildMutex_ is never taken twice by
// one thread.
const std::vector<int>& Grammar::PatternsOf(const Rule& r) const {
  if (r.deferred < 0 || r.resolved.load(std::memory_order_acquire)) return r.patterns;
  std::lock_guard<std::mutex> lock(buildMutex_);
  if (!r.resolved.load(std::memory_order_relaxed)) {
    auto& self = const_cast<Grammar&>(*this);
    int first = rules_.size();
    self.factory_->resolve(r.id);
    self.MarkGroupUse(first);
    // Set last: a thread that sees true skips the lock, so the patterns and the group marks of the
    // new rules have to be complete by then.
    r.resolved.store(true, std::memory_order_release);
  }
  return r.patterns;
}

}  // namespace kelvara::highlight

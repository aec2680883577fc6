/*
 * Splits source text into lines and each line into styled spans by running a grammar's rules over
 * a stack of open rules. run feeds the lines to TokenizeString, which first checks the open while
 * rules, then repeatedly takes the earliest match from the current rule or an injection and pushes
 * or pops accordingly; captures may tokenize their own text recursively. The stack passes from
 * line to line, so lines must be handled in order. Scopes resolve to styles as they are pushed,
 * and search results are cached per thread under a number for each line. Once failed_ is set, the
 * loops unwind and run returns false.
 */
#include "highlight/tokenizer.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <mutex>

namespace kelvara::highlight {

namespace {

// Per-thread memory of where each pattern last matched. Subjects are
// numbered per thread, so entries from earlier blocks never match again.
Tokenizer::ScanCache& ThreadScanCache() {
  thread_local Tokenizer::ScanCache cache;
  return cache;
}

// A cheap clock for telling costly patterns from cheap ones.
inline uint64_t Ticks() {
#if defined(__x86_64__) || defined(__i386__)
  // The unit differs by platform, so the value serves for differences and not as a time.
  return __builtin_ia32_rdtsc();
#else
  return std::chrono::steady_clock::now().time_since_epoch().count();
#endif
}

// A costly pattern (see TokenizeLimits) is tried one position at a time when
// the place it must beat is at most this close: it then never looks at text
// that a nearer match hands to other rules. Its cost is judged once its
// searches have covered a few lines' worth of text.
constexpr uint64_t kCostlySampleBytes = 64;
constexpr uint64_t kCostSampleMinBytes = 16;
constexpr int kStepWindow = 32;

// Counting starts at 1, and the counter is per thread just like the cache it labels, so neither
// needs a lock.
uint64_t NextSubject() {
  thread_local uint64_t serial = 0;
  return ++serial;
}

}  // namespace

// A scope list with the style it resolves to under the theme.
struct Tokenizer::AttrScope {
  const AttrScope* parent;
  ScopePath path;
  // The style is already merged with that of the outer scopes, so a token needs just its innermost
  // AttrScope.
  int foreground;
  int fontStyle;
  // The injections whose selectors this scope list matches: an index into
  // injectionSets_, once asked.
  mutable int injections = -1;
};

// One entry of the rule stack. The positions are only meaningful within the
// line being tokenized and are reset at the start of every line.
struct Tokenizer::StackEl {
  const StackEl* parent;
  int ruleId;
  // Where the line position stood when this entry was pushed. Comparing it with the current
  // position reveals rules that open and close without consuming text.
  mutable int enterPos;
  // The anchor in force before the push, restored when the entry is popped.
  mutable int anchorPos;
  // Set when the begin match reached the end of the line; the next line then starts with its
  // anchor at 0.
  bool beginCapturedEOL;
  // The end or while pattern built from this entry's captured text; null if none was built.
  const RegexSource* endRule;
  // names styles the begin and end text, while contents, which may add a content scope, styles
  // what lies between.
  const AttrScope* names;
  const AttrScope* contents;
  size_t depth;
};

// Collects a line's tokens, merging neighbours of the same style.
struct Tokenizer::Sink {
  std::vector<StyledSpan>& spans;
  long lastEnd = 0;

  void produce(const StackEl* stack, size_t end) { FromScopes(stack->contents, end); }
  // Callers give just the end, and the token starts where the previous one stopped: ends 3 and 5
  // with different styles give [0,3) and [3,5). An end that does not move forward is ignored, so
  // callers may report the same position twice.
  void FromScopes(const AttrScope* scopes, size_t endIndex) {
    long end = static_cast<long>(endIndex);
    if (lastEnd >= end) return;
    int fg = scopes ? scopes->foreground : 0;
    int fs = scopes ? scopes->fontStyle : 0;
    if (!spans.empty() && spans.back().foreground == fg && spans.back().fontStyle == fs) {
      spans.back().end = end;
      lastEnd = end;
      return;
    }
    spans.push_back(
        {static_cast<size_t>(lastEnd < 0 ? 0 : lastEnd), static_cast<size_t>(end), fg, fs});
    lastEnd = end;
  }
};

Tokenizer::Tokenizer(const Grammar& grammar, const Theme& theme, TokenizeLimits limits)
    : g_(grammar), theme_(theme), limits_(limits) {}

Tokenizer::~Tokenizer() = default;

// Scope paths hold views, so names assembled from captured text need an owner here.
std::string_view Tokenizer::keep(std::string s) {
  strings_.push_back(std::move(s));
  return strings_.back();
}

const Tokenizer::AttrScope* Tokenizer::PushOne(const AttrScope* base, std::string_view scope) {
  // The same scope pushed onto the same list resolves to the same style.
  PushKey key{base, scope};
  auto it = pushed_.find(key);
  if (it != pushed_.end()) return it->second;
  // Starts from the outer style, and the theme match then overrides just the fields it sets.
  scopes_.push_back(AttrScope{base, ScopePath{base ? &base->path : nullptr, scope},
                              base ? base->foreground : 0, base ? base->fontStyle : 0});
  AttrScope& s = scopes_.back();
  if (const StyleMatch* m = theme_.match(s.path)) {
    if (m->fontStyle != kFontNotSet) s.fontStyle = m->fontStyle;
    if (m->foreground) s.foreground = m->foreground;
  }
  pushed_.emplace(PushKey{base, s.path.scope}, &s);
  return &s;
}

// A name with spaces stands for several nested scopes: "a b" pushes "a", then "b" on top of it.
const Tokenizer::AttrScope* Tokenizer::push(const AttrScope* base, std::string_view scopePath) {
  if (scopePath.find(' ') == std::string_view::npos) return PushOne(base, scopePath);
  size_t start = 0;
  while (true) {
    size_t sp = scopePath.find(' ', start);
    base = PushOne(base, scopePath.substr(start, sp == std::string_view::npos ? sp : sp - start));
    if (sp == std::string_view::npos) return base;
    start = sp + 1;
  }
}

Tokenizer::StackEl* Tokenizer::NewEl(const StackEl* parent, int ruleId, int enterPos, int anchorPos,
                                     bool capturedEOL, const RegexSource* endRule,
                                     const AttrScope* names, const AttrScope* contents) {
  stack_.push_back(StackEl{parent, ruleId, enterPos, anchorPos, capturedEOL, endRule, names,
                           contents, parent ? parent->depth + 1 : 1});
  StackEl* el = &stack_.back();
  // Too deep a stack raises the failure flag but still yields a usable entry, so callers need no
  // null check and stop at their next look at failed_.
  if (el->depth > limits_.maxStackDepth) failed_ = true;
  return el;
}

// Entries may be shared as parents, so a change makes a sibling copy at the same depth. If nothing
// changes, the entry itself is returned.
Tokenizer::StackEl* Tokenizer::WithContent(const StackEl* el, const AttrScope* contents) {
  if (el->contents == contents) return const_cast<StackEl*>(el);
  return NewEl(el->parent, el->ruleId, el->enterPos, el->anchorPos, el->beginCapturedEOL,
               el->endRule, el->names, contents);
}

Tokenizer::StackEl* Tokenizer::WithEndRule(const StackEl* el, const RegexSource* endRule) {
  if (el->endRule == endRule) return const_cast<StackEl*>(el);
  return NewEl(el->parent, el->ruleId, el->enterPos, el->anchorPos, el->beginCapturedEOL, endRule,
               el->names, el->contents);
}

const RegexSource* Tokenizer::DynamicRegex(std::string source, int ruleId) {
  // End patterns built from captured text recur (heredoc markers, fence
  // lengths, tag names): keep them compiled for the whole process, up to a
  // bound, and per block beyond it.
  static std::mutex mutex;
  static std::unordered_map<std::string, std::unique_ptr<RegexSource>> shared;
  constexpr size_t kSharedLimit = 4096;
  // The prefix keeps an end pattern and a while pattern with equal source apart, because each
  // compiled object carries its rule id.
  std::string key = (ruleId == kWhileRuleId ? "w:" : "e:") + source;
  {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = shared.find(key);
    // Shared entries are not erased, so the pointer remains usable after the lock is released.
    if (it != shared.end()) return it->second.get();
    if (shared.size() < kSharedLimit) {
      auto r = std::make_unique<RegexSource>(source, ruleId);
      const RegexSource* out = r.get();
      shared.emplace(std::move(key), std::move(r));
      return out;
    }
  }
  auto it = dynamic_.find(key);
  if (it != dynamic_.end()) return it->second.get();
  auto r = std::make_unique<RegexSource>(source, ruleId);
  const RegexSource* out = r.get();
  dynamic_.emplace(std::move(key), std::move(r));
  return out;
}

// Finds the earliest match at or after pos among the listed patterns and fills out with its rule
// id and captures. endSlot is the list position where endOverride, if given, replaces the stock
// end pattern. A false result means no match or a failed search; failed_ tells them apart.
bool Tokenizer::scan(const std::vector<ScanItem>& list, int endSlot, const RegexSource* endOverride,
                     std::string_view line, size_t lineLength, size_t pos, bool allowA, bool allowG,
                     Match& out) {
  ScanCache& cache = ThreadScanCache();
  auto fit = [&](int slot) {
    if (static_cast<size_t>(slot) < cache.entries.size()) return;
    // The spare room avoids a resize for each newly compiled pattern. All three arrays share the
    // slot index and must grow together.
    size_t n = Regex::Count() + 256;
    cache.entries.resize(n);
    cache.caps.resize(n);
    cache.costs.resize(n);
  };
  const uint64_t subject = (lineSerial_ << 32) | lineLength;
  const int at = static_cast<int>(pos);
  const int lineEnd = static_cast<int>(lineLength);
  auto itemAt = [&](size_t i) {
    // The override is compiled for the present anchors, so its cache slot is taken from that
    // compiled form and not from the list.
    if (static_cast<int>(i) == endSlot && endOverride) {
      return MakeScanItem(endOverride->compiled(allowA, allowG), list[i].ruleId);
    }
    return list[i];
  };
  auto keepCaps = [&](int slot) {
    Captures& caps = cache.caps[slot];
    int n = scratch_.count();
    caps.resize(n);
    for (int g = 0; g < n; g++) caps[g] = {scratch_.begin(g), scratch_.end(g)};
  };
  // A search from `lo` to the end of the line, noting what it cost per
  // position tried (when enough were tried for the call's own cost not to
  // dominate).
  auto searchRest = [&](const Regex& re, int slot, int lo) {
    uint64_t t0 = Ticks();
    int r = searcher_.search(re, line, lineLength, lo, scratch_);
    uint64_t ticks = Ticks() - t0;
    // Counts start positions: a search from 5 that matches at 20 tried 16, which is just enough to
    // be sampled.
    uint64_t tried = (r >= 0 ? r : lineEnd) - lo + 1;
    if (tried >= kCostSampleMinBytes) {
      SearchCost& c = cache.costs[slot];
      c.ticks += ticks;
      c.bytes += tried;
    }
    return r;
  };
  auto costly = [&](int slot) {
    const SearchCost& c = cache.costs[slot];
    return c.bytes >= kCostlySampleBytes && c.ticks / c.bytes >= limits_.costlyTicksPerByte;
  };
  // The earliest match wins, and of matches at the same place the first
  // pattern's. Costly patterns are left for last, when the best match so far
  // bounds where they can still win.
  int bestStart = INT_MAX;
  size_t bestIndex = list.size();
  int bestCached = -1;  // the cache slot holding the best captures, else best_
  std::vector<int>& deferred = cache.deferred;
  deferred.clear();
  for (size_t i = 0; i < list.size(); i++) {
    // Nothing can start before pos, and a tie goes to the earlier pattern, so the rest of the list
    // cannot win.
    if (bestStart == at && i > bestIndex) break;
    ScanItem item = itemAt(i);
    int r;
    int slot = item.cacheSlot;
    if (slot >= 0) {
      fit(slot);
      CacheEntry& e = cache.entries[slot];
      // A result found from an earlier position still holds if its start has not been passed: a
      // search from 2 that hit 9 also answers for 5, but not for 10.
      bool valid = e.subject == subject && e.from <= at;
      if (valid && e.start >= at) {
        r = e.start;
      } else if (valid && e.start < 0 && e.limit == INT_MAX) {
        r = -1;
      } else if (!item.regex->MayMatchIn(lineBytes_)) {
        r = -1;
        e = CacheEntry{subject, 0, -1, INT_MAX};
      } else if (costly(slot)) {
        deferred.push_back(static_cast<int>(i));
        continue;
      } else {
        // An earlier step-by-step trial ruled out the starts below e.limit, so the search resumes
        // there.
        bool partial = valid && e.start < 0;
        int from = partial ? e.from : at;
        r = searchRest(*item.regex, slot, partial ? std::max(at, e.limit) : at);
        e = CacheEntry{subject, from, r, INT_MAX};
        if (r >= 0) keepCaps(slot);
      }
    } else if (!item.regex->MayMatchIn(lineBytes_)) {
      r = -1;
    } else {
      r = searcher_.search(*item.regex, line, lineLength, pos, scratch_);
    }
    if (searcher_.failed()) {
      failed_ = true;
      return false;
    }
    // The strict comparison leaves a tie with the pattern listed first.
    if (r >= 0 && r < bestStart) {
      bestStart = r;
      bestIndex = i;
      bestCached = slot;
      // The next search overwrites scratch_, so uncached captures are swapped out of its way.
      if (slot < 0) best_.swap(scratch_);
    }
  }
  for (int index : deferred) {
    size_t i = static_cast<size_t>(index);
    // The latest start at which this pattern could still win.
    long last = bestStart == INT_MAX ? lineEnd : (i < bestIndex ? bestStart : bestStart - 1L);
    if (last < at) continue;
    ScanItem item = itemAt(i);
    int slot = item.cacheSlot;
    CacheEntry& e = cache.entries[slot];
    bool valid = e.subject == subject && e.from <= at;
    int r;
    if (valid && e.start >= at) {  // the same pattern earlier in this list
      r = e.start;
    } else {
      bool partial = valid && e.start < 0;
      // Each start that could win has already been tried without success.
      if (partial && e.limit > last) continue;
      int from = partial ? e.from : at;
      int lo = partial ? std::max(at, e.limit) : at;
      // A wide window gets one ordinary search, whose result then serves the rest of the line; a
      // narrow one is stepped through below.
      if (last >= lineEnd || last - lo >= kStepWindow) {
        r = searchRest(*item.regex, slot, lo);
        e = CacheEntry{subject, from, r, INT_MAX};
      } else {
        r = -1;
        for (int s = lo; s <= last && r < 0 && !searcher_.failed(); s++) {
          // Matches start on characters, as a search's do: never inside
          // one (a UTF-8 continuation byte).
          if (static_cast<size_t>(s) < lineLength &&
              (static_cast<unsigned char>(line[s]) & 0xC0) == 0x80)
            continue;
          r = searcher_.MatchAt(*item.regex, line, lineLength, s, scratch_);
        }
        // After a failed trial of 10 to 14 the limit is 15, the first start not yet tried. A hit
        // is final, as the starts before it were ruled out.
        e = CacheEntry{subject, from, r, r >= 0 ? INT_MAX : static_cast<int>(last) + 1};
      }
      if (r >= 0) keepCaps(slot);
    }
    if (searcher_.failed()) {
      failed_ = true;
      return false;
    }
    // A full search may land beyond last, where it loses to the current best but remains useful in
    // the cache.
    if (r >= 0 && r <= last) {
      bestStart = r;
      bestIndex = i;
      bestCached = slot;
    }
  }
  if (bestStart == INT_MAX) return false;
  out.ruleId = list[bestIndex].ruleId;
  if (bestCached >= 0) {
    out.caps = cache.caps[bestCached];
  } else {
    int n = best_.count();
    out.caps.resize(n);
    for (int i = 0; i < n; i++) out.caps[i] = {best_.begin(i), best_.end(i)};
  }
  return true;
}

const std::vector<int>& Tokenizer::ActiveInjections(const AttrScope* scopes) {
  // A scope list's selectors are matched once: the list never changes.
  if (scopes->injections >= 0) return injectionSets_[scopes->injections];
  scopeNames_.clear();
  // Names are gathered from the inside out, then reversed, so the selectors see the outermost
  // scope first.
  for (const AttrScope* s = scopes; s; s = s->parent) scopeNames_.push_back(s->path.scope);
  std::reverse(scopeNames_.begin(), scopeNames_.end());
  std::vector<int> active;
  const auto& injections = g_.injections();
  for (size_t i = 0; i < injections.size(); i++) {
    if (injections[i].matches(scopeNames_)) active.push_back(static_cast<int>(i));
  }
  scopes->injections = static_cast<int>(injectionSets_.size());
  injectionSets_.push_back(std::move(active));
  return injectionSets_.back();
}

// Scans the current rule's patterns and then those of each active injection, and picks between the
// two winners. Either scan can set failed_, so a false result needs that check before it is read
// as no match.
bool Tokenizer::MatchRuleOrInjections(std::string_view line, size_t lineLength, bool isFirstLine,
                                      size_t pos, const StackEl* stack, int anchor, Match& out) {
  const Rule& rule = g_.rule(stack->ruleId);
  // An anchor of -1 equals no position, which switches the anchor-dependent forms off.
  bool allowG = static_cast<long>(pos) == anchor;
  const RegexSource* endOverride =
      rule.kind == RuleKind::kBeginEnd && rule.end->HasBackReferences() ? stack->endRule : nullptr;
  const auto& list = rule.ScanItems(g_, isFirstLine, allowG);
  bool found =
      scan(list, rule.EndSlot(), endOverride, line, lineLength, pos, isFirstLine, allowG, out);
  const auto& injections = g_.injections();
  if (injections.empty() || failed_) return found;

  Match inj;
  int bestRating = INT_MAX;
  int bestPriority = 0;
  bool injFound = false;
  for (int index : ActiveInjections(stack->contents)) {
    const Injection& injection = injections[index];
    const Rule& r = g_.rule(injection.ruleId);
    Match m;
    if (!scan(r.ScanItems(g_, isFirstLine, allowG), r.EndSlot(), nullptr, line, lineLength, pos,
              isFirstLine, allowG, m)) {
      if (failed_) return false;
      continue;
    }
    int rating = m.caps[0].first;
    // Among injections starting at the same place, the first one stays.
    if (rating >= bestRating) continue;
    bestRating = rating;
    inj = std::move(m);
    bestPriority = injection.priority;
    injFound = true;
    if (static_cast<size_t>(bestRating) == pos) break;
  }
  if (!injFound) return found;
  if (!found) {
    out = std::move(inj);
    return true;
  }
  int matchScore = out.caps[0].first;
  // An injection wins by starting earlier; at an equal start it wins just with priority -1. With
  // the rule's match at 8, an injection at 6 wins outright, and one at 8 needs that priority.
  if (bestRating < matchScore || (bestPriority == -1 && bestRating == matchScore)) {
    out = std::move(inj);
  }
  return true;
}

// Runs once at the start of a line and decides which open while rules survive. It may move pos and
// anchor past the matched prefixes and may shorten the stack.
void Tokenizer::CheckWhile(std::string_view line, size_t lineLength, bool& isFirstLine, size_t& pos,
                           const StackEl*& stack, int& anchor, Sink& sink) {
  anchor = stack->beginCapturedEOL ? 0 : -1;
  whiles_.clear();
  for (const StackEl* n = stack; n; n = n->parent) {
    if (g_.rule(n->ruleId).kind == RuleKind::kBeginWhile) whiles_.push_back(n);
  }
  // Rules were collected from the inside out and are tested from the outside in, so an outer
  // prefix is consumed before an inner one is tried.
  for (auto it = whiles_.rbegin(); it != whiles_.rend(); ++it) {
    const StackEl* node = *it;
    const Rule& rule = g_.rule(node->ruleId);
    const RegexSource* src = rule.end.get();
    if (rule.end->HasBackReferences()) {
      src = node->endRule ? node->endRule : DynamicRegex("\xEF\xBF\xBF", kWhileRuleId);
    }
    bool allowG = static_cast<long>(pos) == anchor;
    whileList_.assign(1, MakeScanItem(src->compiled(isFirstLine, allowG), kWhileRuleId));
    Match& m = whileMatch_;
    if (!scan(whileList_, -1, nullptr, line, lineLength, pos, isFirstLine, allowG, m)) {
      // A failed condition closes this rule together with everything nested inside it.
      stack = node->parent;
      return;
    }
    if (!m.caps.empty()) {
      sink.produce(node, m.caps[0].first);
      HandleCaptures(line, lineLength, isFirstLine, node, sink, rule.endCaptures, m.caps);
      sink.produce(node, m.caps[0].second);
      anchor = m.caps[0].second;
      if (static_cast<size_t>(m.caps[0].second) > pos) {
        pos = m.caps[0].second;
        isFirstLine = false;
      }
    }
  }
}

// Emits the tokens of a match's capture groups, where captures[i] is the rule for group i and 0
// means none. Groups are taken in order, and local_ holds the named ones still open, so a nested
// group builds on the scopes of the one around it.
void Tokenizer::HandleCaptures(std::string_view line, size_t lineLength, bool isFirstLine,
                               const StackEl* stack, Sink& sink, const std::vector<int>& captures,
                               const Captures& caps) {
  if (captures.empty() || caps.empty()) return;
  // Capture scopes still open, on a stack shared with nested retokenizing.
  const size_t base = local_.size();
  size_t len = std::min(captures.size(), caps.size());
  int maxEnd = caps[0].second;
  for (size_t i = 0; i < len; i++) {
    if (!captures[i]) continue;
    const Rule& cr = g_.rule(captures[i]);
    auto [start, end] = caps[i];
    if (end - start <= 0 || start < 0) continue;
    // A group inside a lookahead can lie beyond the match itself; that text belongs to later
    // matches.
    if (start > maxEnd) break;
    // Groups that ended before this one starts are closed first, innermost first, so their tokens
    // come out in text order.
    while (local_.size() > base && local_.back().endPos <= static_cast<size_t>(start)) {
      sink.FromScopes(local_.back().scopes, local_.back().endPos);
      local_.pop_back();
    }
    if (local_.size() > base) {
      sink.FromScopes(local_.back().scopes, start);
    } else {
      sink.produce(stack, start);
    }
    if (cr.retokenizeRuleId) {
      const AttrScope* names = stack->contents;
      if (cr.hasName) {
        names = push(names, cr.nameCaptures ? keep(Rule::ResolveName(cr.name, line, caps))
                                            : std::string_view(cr.name));
      }
      const AttrScope* contents = names;
      if (cr.hasContentName) {
        contents =
            push(names, cr.contentNameCaptures ? keep(Rule::ResolveName(cr.contentName, line, caps))
                                               : std::string_view(cr.contentName));
      }
      // The capture's text runs through its own rule on a temporary entry above the current stack.
      // The caller's stack pointer is untouched, whatever the nested run pushes or pops.
      const StackEl* clone =
          NewEl(stack, cr.retokenizeRuleId, start, -1, false, nullptr, names, contents);
      // The line is cut at the end of the capture but not at its start, so patterns can still look
      // back at the text before it.
      TokenizeString(line, std::min<size_t>(end, lineLength), isFirstLine && start == 0, start,
                     clone, sink, false);
      if (failed_) {
        // Removes just the items added by this call; those below base belong to an outer one.
        local_.resize(base);
        return;
      }
      continue;
    }
    if (cr.hasName) {
      const AttrScope* outer = local_.size() > base ? local_.back().scopes : stack->contents;
      std::string_view name = cr.nameCaptures ? keep(Rule::ResolveName(cr.name, line, caps))
                                              : std::string_view(cr.name);
      local_.push_back({push(outer, name), static_cast<size_t>(end)});
    }
  }
  while (local_.size() > base) {
    sink.FromScopes(local_.back().scopes, local_.back().endPos);
    local_.pop_back();
  }
}

// Tokenizes from pos to lineLength and leaves stack as the next line must find it. Each round
// either moves pos forward or changes the stack, and the checks on advanced below break cycles
// that would do neither in the end.
void Tokenizer::TokenizeString(std::string_view line, size_t lineLength, bool isFirstLine,
                               size_t pos, const StackEl*& stack, Sink& sink,
                               bool checkWhileConditions) {
  int anchor = -1;
  if (checkWhileConditions) CheckWhile(line, lineLength, isFirstLine, pos, stack, anchor, sink);
  Match m;
  while (!failed_) {
    if (!MatchRuleOrInjections(line, lineLength, isFirstLine, pos, stack, anchor, m)) {
      sink.produce(stack, lineLength);
      return;
    }
    const Captures& caps = m.caps;
    int mStart = caps[0].first, mEnd = caps[0].second;
    bool advanced = static_cast<size_t>(mEnd) > pos;
    if (m.ruleId == kEndRuleId) {
      const Rule& popped = g_.rule(stack->ruleId);
      sink.produce(stack, mStart);
      // The end text belongs to the rule but not to its content, so the content scope is dropped
      // before the captures are handled.
      stack = WithContent(stack, stack->names);
      HandleCaptures(line, lineLength, isFirstLine, stack, sink, popped.endCaptures, caps);
      sink.produce(stack, mEnd);
      const StackEl* was = stack;
      stack = stack->parent;
      anchor = was->anchorPos;
      // The rule was opened and closed at one position, and repeating that would never end. The
      // entry is kept and the rest of the line is given to it.
      if (!advanced && was->enterPos == static_cast<long>(pos)) {
        stack = was;
        sink.produce(stack, lineLength);
        return;
      }
      if (!stack) {  // popped past the root: keep the root and stop
        stack = was;
        sink.produce(stack, lineLength);
        return;
      }
    } else {
      const Rule& rule = g_.rule(m.ruleId);
      sink.produce(stack, mStart);
      const StackEl* before = stack;
      const AttrScope* names = stack->contents;
      if (rule.hasName) {
        names = push(names, rule.nameCaptures ? keep(Rule::ResolveName(rule.name, line, caps))
                                              : std::string_view(rule.name));
      }
      // Pushed before the captures are handled, so that they nest inside the rule's own scope. It
      // also saves the current anchor for the later pop.
      StackEl* pushed = NewEl(stack, m.ruleId, static_cast<int>(pos), anchor,
                              static_cast<size_t>(mEnd) == lineLength, nullptr, names, names);
      stack = pushed;
      if (rule.kind == RuleKind::kBeginEnd || rule.kind == RuleKind::kBeginWhile) {
        HandleCaptures(line, lineLength, isFirstLine, stack, sink, rule.captures, caps);
        if (failed_) return;
        sink.produce(stack, mEnd);
        // Lets anchor-dependent patterns match directly after the begin text.
        anchor = mEnd;
        const AttrScope* contents = names;
        if (rule.hasContentName) {
          contents = push(names, rule.contentNameCaptures
                                     ? keep(Rule::ResolveName(rule.contentName, line, caps))
                                     : std::string_view(rule.contentName));
        }
        stack = WithContent(stack, contents);
        if (rule.end->HasBackReferences()) {
          // The end pattern is fixed from this begin match, so a marker captured here is the one
          // that closes the rule, even many lines later.
          stack = WithEndRule(
              stack, DynamicRegex(rule.end->ResolveBackReferences(line, caps), rule.end->RuleId()));
        }
        bool same = false;
        // Looks through the entries pushed at this same position for the same rule. Finding it
        // after an empty match means the rules are re-entering each other without progress.
        for (const StackEl* el = before; el && el->enterPos == stack->enterPos; el = el->parent) {
          if (el->ruleId == stack->ruleId) {
            same = true;
            break;
          }
        }
        if (!advanced && same) {
          stack = stack->parent;
          sink.produce(stack, lineLength);
          return;
        }
      } else {
        HandleCaptures(line, lineLength, isFirstLine, stack, sink, rule.captures, caps);
        if (failed_) return;
        sink.produce(stack, mEnd);
        // A plain match rule has no content, so its entry is dropped as soon as its tokens are
        // out.
        stack = stack->parent;
        if (!advanced) {
          // An empty match would recur at once, so one more level is left, unless that is the
          // root, and the rest of the line is emitted in one piece.
          if (stack->parent) stack = stack->parent;
          sink.produce(stack, lineLength);
          return;
        }
      }
    }
    // Once text has been consumed, patterns bound to the start of the text no longer apply.
    if (static_cast<size_t>(mEnd) > pos) {
      pos = mEnd;
      isFirstLine = false;
    }
  }
}

// The bottom entry takes the theme's default style, refined by a rule for the root scope if the
// grammar names one. Its positions are -1, so it does not count as entered at a position on the
// line.
const Tokenizer::StackEl* Tokenizer::InitialStack() {
  const Rule& root = g_.rule(g_.RootId());
  const StyleMatch& d = theme_.defaults();
  scopes_.push_back(AttrScope{
      nullptr,
      ScopePath{nullptr, root.hasName ? std::string_view(root.name) : std::string_view("unknown")},
      d.foreground, d.fontStyle});
  AttrScope& s = scopes_.back();
  if (root.hasName) {
    if (const StyleMatch* m = theme_.match(s.path)) {
      if (m->fontStyle != kFontNotSet) s.fontStyle = m->fontStyle;
      if (m->foreground) s.foreground = m->foreground;
    }
  }
  return NewEl(nullptr, g_.RootId(), -1, -1, false, nullptr, &s, &s);
}

// Appends one StyledLine per line of text. On false, out may already hold the lines handled before
// the failure.
bool Tokenizer::run(std::string_view code, std::vector<StyledLine>& out) {
  if (code.empty()) return true;
  // Refuse over-long lines before doing any work.
  for (size_t from = 0; from < code.size();) {
    size_t nl = code.find('\n', from);
    size_t end = nl == std::string_view::npos ? code.size() : nl;
    // The extra byte allows for a carriage return; the exact limit is checked after that has been
    // removed.
    if (end - from > limits_.maxLineLength + 1) return false;
    from = end + 1;
  }
  const StackEl* stack = nullptr;
  std::string buf;
  size_t start = 0;
  while (start <= code.size()) {
    size_t nl = code.find('\n', start);
    bool last = nl == std::string_view::npos;
    if (last && start == code.size() && start > 0) break;  // text ends with a line feed
    size_t end = last ? code.size() : nl;
    std::string_view text = code.substr(start, end - start);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    out.push_back(StyledLine{text, {}});
    StyledLine& line = out.back();
    if (text.size() > limits_.maxLineLength) return false;
    if (!text.empty()) {
      // Empty lines skip tokenizing and leave the stack alone, so this is the first line with
      // text, which need not be the first line of the input.
      bool firstLine = stack == nullptr;
      if (firstLine) {
        stack = InitialStack();
      } else {
        // Positions from the previous line could equal positions on this one and trigger the loop
        // checks wrongly.
        for (const StackEl* el = stack; el; el = el->parent) el->enterPos = el->anchorPos = -1;
      }
      buf.assign(text);
      // Grammar patterns may match the line feed itself, so it is added back for the search and
      // clipped from the spans afterwards.
      buf += '\n';
      // A fresh number makes the cached results of earlier lines invalid without clearing them.
      lineSerial_ = NextSubject();
      lineBytes_ = ByteSet::Of(buf);
      searcher_.SetAsciiText(!lineBytes_.HasNonAscii());
      Sink sink{line.spans};
      TokenizeString(buf, buf.size(), firstLine, 0, stack, sink, true);
      if (failed_) return false;
      // Drop the token of the line feed alone; clip spans to the visible text.
      auto& spans = line.spans;
      // For "ab" the buffer has 3 bytes, so a span starting at 2 covers just the line feed.
      if (!spans.empty() && spans.back().start == buf.size() - 1) spans.pop_back();
      if (spans.empty()) {
        int fg = stack->contents ? stack->contents->foreground : 0;
        int fs = stack->contents ? stack->contents->fontStyle : 0;
        spans.push_back({0, text.size(), fg, fs});
      }
      while (!spans.empty() && spans.back().start >= text.size()) spans.pop_back();
      // A last span that ran across the line feed is cut back to the visible text.
      if (!spans.empty()) spans.back().end = text.size();
    }
    if (last) break;
    start = nl + 1;
  }
  return true;
}

}  // namespace kelvara::highlight

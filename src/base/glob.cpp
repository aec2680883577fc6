#include "base/glob.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <span>

namespace kelvara {

namespace {

const char* const kSyntaxError = "syntax error in pattern";
// Brace groups multiply: ten groups of three are 59,049 patterns. No real
// pattern comes near this; a hostile one stops here instead of taking the
// build's time and memory.
constexpr size_t kMaxAlternatives = 1024;
// Nor do the patterns they stand for come near this many bytes in all.
constexpr size_t kMaxExpandedBytes = size_t(1) << 22;

// Index just past the ']' closing the class that starts at `i` ('['), or npos.
size_t ClassEnd(std::string_view p, size_t i) {
  size_t j = i + 1;
  if (j < p.size() && p[j] == '^') ++j;
  bool any = false;
  while (j < p.size() && p[j] != ']') {
    // one item: a char (maybe escaped), optionally "-" and a char
    if (p[j] == '\\') {
      if (++j >= p.size()) return std::string_view::npos;
    } else if (p[j] == '-') {
      return std::string_view::npos;  // a '-' that starts no range
    }
    ++j;
    if (j < p.size() && p[j] == '-') {
      ++j;
      if (j >= p.size() || p[j] == ']') return std::string_view::npos;
      if (p[j] == '\\' && ++j >= p.size()) return std::string_view::npos;
      ++j;
    }
    any = true;
  }
  if (j >= p.size() || !any) return std::string_view::npos;
  return j + 1;
}

// Checks the pattern's syntax outside braces' alternatives handling.
bool Valid(std::string_view p) {
  int depth = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    char c = p[i];
    if (c == '\\') {
      if (++i >= p.size()) return false;
    } else if (c == '[') {
      size_t end = ClassEnd(p, i);
      if (end == std::string_view::npos) return false;
      i = end - 1;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}') {
      if (depth > 0) --depth;
    }
  }
  return depth == 0;
}

// The expansions of one brace group while it is read: those of its
// finished alternatives, and the partial ones of the alternative being read.
struct BraceFrame {
  std::vector<std::string> done;
  std::vector<std::string> current{std::string()};
};

// Expands every brace group of a valid pattern into the brace-free patterns
// it stands for, in one pass over the pattern: no recursion however deep the
// nesting, and a text is copied only when a group of two or more
// alternatives multiplies it. Fails once there would be more than
// kMaxAlternatives patterns or kMaxExpandedBytes of them in all.
Error Expand(std::string_view p, std::vector<std::string>& out) {
  const Error tooMany(
      fmt::format("pattern has more than {} alternatives in braces", kMaxAlternatives));
  const Error tooLong(
      fmt::format("pattern expands to more than {} MiB in braces", kMaxExpandedBytes >> 20));
  std::vector<BraceFrame> stack(1);
  size_t made = 0;  // bytes of every text made so far
  auto append = [&](std::string_view text) {
    std::vector<std::string>& current = stack.back().current;
    made += text.size() * current.size();
    for (std::string& c : current) c.append(text);
    return made <= kMaxExpandedBytes;
  };
  for (size_t i = 0; i < p.size(); ++i) {
    const char c = p[i];
    if (c == '\\') {
      if (!append(p.substr(i, 2))) return tooLong;
      ++i;
    } else if (c == '[') {
      const size_t end = ClassEnd(p, i);
      if (!append(p.substr(i, end - i))) return tooLong;
      i = end - 1;
    } else if (c == '{') {
      stack.emplace_back();
    } else if (c == ',' && stack.size() > 1) {
      BraceFrame& group = stack.back();
      if (group.done.size() + group.current.size() > kMaxAlternatives) return tooMany;
      for (std::string& alt : group.current) group.done.push_back(std::move(alt));
      group.current.assign(1, std::string());
    } else if (c == '}' && stack.size() > 1) {
      std::vector<std::string> alts = std::move(stack.back().done);
      for (std::string& alt : stack.back().current) alts.push_back(std::move(alt));
      stack.pop_back();
      std::vector<std::string>& current = stack.back().current;
      if (alts.size() == 1) {
        if (!append(alts[0])) return tooLong;
        continue;
      }
      if (current.size() * alts.size() > kMaxAlternatives) return tooMany;
      std::vector<std::string> product;
      product.reserve(current.size() * alts.size());
      for (const std::string& head : current) {
        for (const std::string& alt : alts) {
          made += head.size() + alt.size();
          if (made > kMaxExpandedBytes) return tooLong;
          product.push_back(head + alt);
        }
      }
      current = std::move(product);
    } else {
      if (!append(p.substr(i, 1))) return tooLong;
    }
  }
  out = std::move(stack.back().current);
  return Error();
}

std::vector<std::string> SplitElements(const std::string& p) {
  std::vector<std::string> elems;
  std::string cur;
  for (size_t i = 0; i < p.size(); ++i) {
    if (p[i] == '\\' && i + 1 < p.size()) {
      cur.push_back(p[i]);
      cur.push_back(p[++i]);
    } else if (p[i] == '[') {
      size_t end = ClassEnd(p, i);
      cur.append(p, i, end - i);
      i = end - 1;
    } else if (p[i] == '/') {
      elems.push_back(std::move(cur));
      cur.clear();
    } else {
      cur.push_back(p[i]);
    }
  }
  elems.push_back(std::move(cur));
  return elems;
}

// Matches one class at p[i] ('[') against c; sets `next` past the class.
bool MatchClass(std::string_view p, size_t i, char c, size_t& next) {
  size_t j = i + 1;
  bool negate = false;
  if (p[j] == '^') {
    negate = true;
    ++j;
  }
  bool hit = false;
  while (p[j] != ']') {
    char lo = p[j];
    if (lo == '\\') lo = p[++j];
    ++j;
    char hi = lo;
    if (p[j] == '-') {
      ++j;
      hi = p[j];
      if (hi == '\\') hi = p[++j];
      ++j;
    }
    if (lo <= c && c <= hi) hit = true;
  }
  next = j + 1;
  return hit != negate;
}

size_t Utf8Width(std::string_view s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  size_t w = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
  for (size_t k = 1; k < w; ++k) {
    if (i + k >= s.size() || (static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
  }
  return w;
}

// Matches one path element against one pattern element (no '/' in either).
bool MatchElement(std::string_view p, std::string_view s) {
  size_t pi = 0, si = 0;
  size_t starP = std::string_view::npos, starS = 0;
  while (si < s.size()) {
    if (pi < p.size()) {
      char pc = p[pi];
      if (pc == '*') {
        while (pi < p.size() && p[pi] == '*') ++pi;
        starP = pi;
        starS = si;
        continue;
      }
      if (pc == '?') {
        ++pi;
        si += Utf8Width(s, si);
        continue;
      }
      if (pc == '[') {
        size_t next = 0;
        if (MatchClass(p, pi, s[si], next)) {
          pi = next;
          ++si;
          continue;
        }
      } else {
        char lit = pc;
        size_t width = 1;
        if (pc == '\\') {
          lit = p[pi + 1];
          width = 2;
        }
        if (lit == s[si]) {
          pi += width;
          ++si;
          continue;
        }
      }
    }
    if (starP == std::string_view::npos) return false;
    pi = starP;
    si = ++starS;
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

// `failed` marks the (pattern, path) positions already known not to match,
// so several "**" cost the product of the two lengths at most, never the
// number of ways to split the path.
bool MatchElements(const std::vector<std::string>& pat, size_t pi,
                   std::span<const std::string_view> path, size_t si, std::vector<bool>& failed) {
  while (pi < pat.size()) {
    if (pat[pi] == "**") {
      // Collapse consecutive "**" and try every number of elements.
      while (pi + 1 < pat.size() && pat[pi + 1] == "**") ++pi;
      if (pi + 1 == pat.size()) return true;
      for (size_t k = si; k <= path.size(); ++k) {
        size_t at = (pi + 1) * (path.size() + 1) + k;
        if (!failed.empty() && failed[at]) continue;
        if (MatchElements(pat, pi + 1, path, k, failed)) return true;
        if (!failed.empty()) failed[at] = true;
      }
      return false;
    }
    if (si >= path.size() || !MatchElement(pat[pi], path[si])) return false;
    ++pi;
    ++si;
  }
  return si == path.size();
}

}  // namespace

Result<Glob> Glob::Compile(std::string_view pattern) {
  if (!Valid(pattern)) return Error(kSyntaxError);
  std::vector<std::string> expanded;
  if (Error err = Expand(pattern, expanded)) return err;
  Glob g;
  for (const auto& alt : expanded) {
    Alternative& a = g.alternatives_.emplace_back();
    a.elements = SplitElements(alt);
    a.doubleStars = static_cast<int>(std::count(a.elements.begin(), a.elements.end(), "**"));
  }
  return g;
}

bool Glob::Match(std::string_view path) const {
  // The path's elements, in place for the usual few (this is asked once per
  // file and rule).
  constexpr size_t kInPlace = 16;
  const size_t count = 1 + static_cast<size_t>(std::count(path.begin(), path.end(), '/'));
  std::array<std::string_view, kInPlace> inPlace;
  std::vector<std::string_view> many;
  if (count > kInPlace) many.resize(count);
  std::string_view* elems = count > kInPlace ? many.data() : inPlace.data();
  size_t start = 0, n = 0;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      elems[n++] = path.substr(start, i - start);
      start = i + 1;
    }
  }
  const std::span<const std::string_view> parts(elems, count);
  std::vector<bool> failed;
  for (const auto& alt : alternatives_) {
    // Without "**" a pattern matches only as many elements as it has.
    if (alt.doubleStars == 0 && alt.elements.size() != count) continue;
    // One "**" tries each split once anyway; only more need the marks.
    failed.clear();
    if (alt.doubleStars > 1) failed.assign((alt.elements.size() + 1) * (count + 1), false);
    if (MatchElements(alt.elements, 0, parts, 0, failed)) return true;
  }
  return false;
}

Result<bool> GlobMatch(std::string_view pattern, std::string_view path) {
  auto g = Glob::Compile(pattern);
  if (!g) return g.error();
  return g->Match(path);
}

}  // namespace kelvara

#include "markdown/typography.h"

#include <cmark-gfm/utf8.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "base/find_any.h"
#include "markdown/document.h"
#include "markdown/plain_text.h"

namespace kelvara::render {
namespace {

constexpr const char* kLeftSingle = "&lsquo;";
constexpr const char* kRightSingle = "&rsquo;";
constexpr const char* kLeftDouble = "&ldquo;";
constexpr const char* kRightDouble = "&rdquo;";

// Stand-ins in a scope's text. A word stands before something that is not
// text, so that a quote before code or a link opens; after code, raw HTML or
// emphasis stands kClosed: punctuation to a double quote (`x`"y" opens) and a
// letter to a single one (`x`'s is an apostrophe). After a link stands ")"
// and around a footnote reference "[]", as in the source.
constexpr char kWord = 'x';
constexpr char kClosed = '\x01';
constexpr std::string_view kAfterCode = "x\x01";
constexpr std::string_view kFootnote = "[]";

enum class CharKind { kSpace, kPunct, kOther };

// The code point whose encoding starts at s[i] (U+FFFD when malformed).
int32_t DecodeAt(std::string_view s, size_t i) {
  unsigned char c = s[i];
  if (c < 0x80) return c;
  size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
  if (len == 0 || i + len > s.size()) return 0xFFFD;
  int32_t cp = c & (0x3F >> (len - 1));
  for (size_t k = 1; k < len; ++k) {
    unsigned char next = s[i + k];
    if ((next & 0xC0) != 0x80) return 0xFFFD;
    cp = (cp << 6) | (next & 0x3F);
  }
  return cp;
}

CharKind KindOf(int32_t cp, bool single) {
  if (cp == kClosed) return single ? CharKind::kOther : CharKind::kPunct;
  if (cmark_utf8proc_is_space(cp)) return CharKind::kSpace;
  if (cmark_utf8proc_is_punctuation(cp)) return CharKind::kPunct;
  return CharKind::kOther;
}

// The kinds of the characters before and after s[pos]; the scope's ends
// count as line ends.
CharKind KindBefore(std::string_view s, size_t pos, bool single) {
  if (pos == 0) return CharKind::kSpace;
  size_t lead = pos - 1;
  while (lead > 0 && pos - lead < 4 && (static_cast<unsigned char>(s[lead]) & 0xC0) == 0x80) {
    --lead;
  }
  return KindOf(DecodeAt(s, lead), single);
}
CharKind KindAfter(std::string_view s, size_t pos, bool single) {
  if (pos + 1 >= s.size()) return CharKind::kSpace;
  return KindOf(DecodeAt(s, pos + 1), single);
}

using Scope = QuoteScope;

// Drops the openers that were opened from quote number `first` on.
void DropOpenersFrom(std::vector<size_t>& open, size_t first) {
  while (!open.empty() && open.back() >= first) open.pop_back();
}

// Marks every quote of a scope by the flanking rules of emphasis: a closer
// pairs with the nearest earlier opener of its own kind. Openers left inside
// emphasis when it ends are dropped.
void ResolveScope(const Scope& scope, std::vector<const char*>& marks) {
  // Open quotes of each kind waiting for a closer, by index into marks.
  std::vector<size_t> openSingle;
  std::vector<size_t> openDouble;
  std::vector<size_t> emphasis;  // per open emphasis, the first quote inside it
  size_t seen = 0;               // quotes met so far, counted by index
  const std::string& s = scope.flat;
  for (auto [pos, index] : scope.events) {
    if (index == Scope::kEmphasisStart) {
      emphasis.push_back(seen);
      continue;
    }
    if (index == Scope::kEmphasisEnd) {
      if (emphasis.empty()) continue;
      DropOpenersFrom(openSingle, emphasis.back());
      DropOpenersFrom(openDouble, emphasis.back());
      emphasis.pop_back();
      continue;
    }
    seen = index + 1;
    bool single = s[pos] == '\'';
    CharKind before = KindBefore(s, pos, single);
    CharKind after = KindAfter(s, pos, single);
    bool left =
        after != CharKind::kSpace && (after != CharKind::kPunct || before != CharKind::kOther);
    bool right =
        before != CharKind::kSpace && (before != CharKind::kPunct || after != CharKind::kOther);
    char prev = pos > 0 ? s[pos - 1] : '\n';
    bool canOpen = left && !right && prev != ']' && prev != ')';
    std::vector<size_t>& open = single ? openSingle : openDouble;
    if (right) {
      marks[index] = single ? kRightSingle : kRightDouble;
      if (!open.empty()) {
        marks[open.back()] = single ? kLeftSingle : kLeftDouble;
        open.pop_back();
      }
      continue;
    }
    // Unpaired: an apostrophe, or an opening double quote.
    marks[index] = single ? kRightSingle : kLeftDouble;
    if (canOpen) open.push_back(index);
  }
}

void AddText(Scope& scope, std::string_view text, size_t& count) {
  if (text.empty()) return;
  size_t base = scope.flat.size();
  scope.flat.append(text);
  // The next single and double quote, found with memchr.
  const char* begin = text.data();
  const char* end = begin + text.size();
  auto find = [end](const char* from, char c) {
    const void* hit = std::memchr(from, c, end - from);
    return hit == nullptr ? end : static_cast<const char*>(hit);
  };
  const char* single = find(begin, '\'');
  const char* dbl = find(begin, '"');
  while (single != end || dbl != end) {
    const char* at = single < dbl ? single : dbl;
    scope.events.emplace_back(base + (at - begin), count++);
    if (at == single) {
      single = find(at + 1, '\'');
    } else {
      dbl = find(at + 1, '"');
    }
  }
}

// Appends the dashes a run of `n` hyphens becomes: em dashes when three
// divide it, else en dashes when two do, else em dashes and then one en dash
// (n = 3k + 2) or two (n = 3k + 4). A single hyphen stays.
void AppendDashes(std::string& out, size_t n) {
  if (n == 1) {
    out.push_back('-');
    return;
  }
  size_t em = 0;
  size_t en = 0;
  if (n % 3 == 0) {
    em = n / 3;
  } else if (n % 2 == 0) {
    en = n / 2;
  } else if (n % 3 == 2) {
    em = (n - 2) / 3;
    en = 1;
  } else {
    em = (n - 4) / 3;
    en = 2;
  }
  for (size_t k = 0; k < em; ++k) out.append("&mdash;");
  for (size_t k = 0; k < en; ++k) out.append("&ndash;");
}

}  // namespace

void QuoteMarks::Resolve(cmark_node* block) {
  marks_.clear();
  next_ = 0;
  size_t depth = 0;
  if (scopes_.empty()) scopes_.emplace_back();
  scopes_[0].flat.clear();
  scopes_[0].events.clear();
  size_t count = 0;
  const cmark_node_type strikethrough = NodeTypes().strikethrough;
  cmark_node* autolink = nullptr;  // skipped: its text takes no quotes
  Walk(block, [&](cmark_node* node, bool enter) {
    if (node == block) return;
    if (autolink != nullptr) {
      if (node == autolink) autolink = nullptr;
      return;
    }
    Scope& scope = scopes_[depth];
    if (enter && node->type == CMARK_NODE_LINK && IsAutolink(node)) {
      scope.flat.push_back(kWord);
      autolink = node;
      return;
    }
    if (node->type == CMARK_NODE_EMPH || node->type == CMARK_NODE_STRONG ||
        node->type == strikethrough) {
      if (enter) {
        scope.events.emplace_back(scope.flat.size(), Scope::kEmphasisStart);
      } else {
        scope.events.emplace_back(scope.flat.size(), Scope::kEmphasisEnd);
        scope.flat.push_back(kClosed);
      }
      return;
    }
    switch (static_cast<cmark_node_type>(node->type)) {
      case CMARK_NODE_TEXT:
        if (IsPlainText(node)) {
          scope.flat.append(LiteralOf(node));
        } else {
          AddText(scope, LiteralOf(node), count);
        }
        break;
      case CMARK_NODE_SOFTBREAK:
      case CMARK_NODE_LINEBREAK:
        scope.flat.push_back('\n');
        break;
      case CMARK_NODE_LINK:
      case CMARK_NODE_IMAGE:
        if (enter) {
          scope.flat.push_back(kWord);
          if (++depth == scopes_.size()) scopes_.emplace_back();
          scopes_[depth].flat.clear();
          scopes_[depth].events.clear();
        } else {
          marks_.resize(count, kRightSingle);
          ResolveScope(scope, marks_);
          scopes_[--depth].flat.push_back(')');
        }
        break;
      case CMARK_NODE_CODE:
      case CMARK_NODE_HTML_INLINE:
        scope.flat.append(kAfterCode);
        break;
      case CMARK_NODE_FOOTNOTE_REFERENCE:
        if (enter) scope.flat.append(kFootnote);
        break;
      default:
        break;
    }
  });
  marks_.resize(count, kRightSingle);
  ResolveScope(scopes_[0], marks_);
}

bool IsAutolink(cmark_node* link) {
  cmark_node* text = link->first_child;
  if (text == nullptr || text != link->last_child || text->type != CMARK_NODE_TEXT) return false;
  std::string_view url = UrlOf(link);
  std::string_view label = LiteralOf(text);
  if (url == label) return true;
  for (std::string_view scheme : {std::string_view("http://"), std::string_view("mailto:")}) {
    if (url.size() == scheme.size() + label.size() && url.substr(0, scheme.size()) == scheme &&
        url.substr(scheme.size()) == label) {
      return true;
    }
  }
  return false;
}

void QuoteMarks::Begin(cmark_node* block) {
  block_ = block;
  resolved_ = false;
  marks_.clear();
  next_ = 0;
}

const char* QuoteMarks::Next() {
  if (!resolved_ && block_ != nullptr) {
    Resolve(block_);
    resolved_ = true;
  }
  return next_ < marks_.size() ? marks_[next_++] : kRightSingle;
}

void AppendTypographic(std::string& out, std::string_view text, QuoteMarks& quotes) {
  // Runs of text that stays as it is are copied whole: a hyphen or a full
  // stop alone stays too.
  size_t run = 0;
  const size_t n = text.size();
  for (size_t i = 0; (i = FindAny<'&', '<', '>', '"', '\'', '-', '.'>(text, i)) < n;) {
    char c = text[i];
    size_t width = 1;
    if (c == '-') {
      while (i + width < n && text[i + width] == '-') ++width;
      if (width == 1) {
        ++i;
        continue;
      }
    } else if (c == '.') {
      if (text.substr(i, 3) != "...") {
        ++i;
        continue;
      }
      width = 3;
    }
    out.append(text.data() + run, i - run);
    switch (c) {
      case '&':
        out.append("&amp;");
        break;
      case '<':
        if (i + 1 < n && text[i + 1] == '<') {
          out.append("&laquo;");
          width = 2;
        } else {
          out.append("&lt;");
        }
        break;
      case '>':
        if (i + 1 < n && text[i + 1] == '>') {
          out.append("&raquo;");
          width = 2;
        } else {
          out.append("&gt;");
        }
        break;
      case '"':
      case '\'':
        out.append(quotes.Next());
        break;
      case '-':
        AppendDashes(out, width);
        break;
      case '.':
        out.append("&hellip;");
        break;
    }
    i += width;
    run = i;
  }
  out.append(text.data() + run, n - run);
}

}  // namespace kelvara::render

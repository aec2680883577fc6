#include "markdown/typography.h"

#include <array>
#include <cstring>

#include "markdown/document.h"

namespace kelvara::render {
namespace {

constexpr const char* kLeftSingle = "&lsquo;";
constexpr const char* kRightSingle = "&rsquo;";
constexpr const char* kLeftDouble = "&ldquo;";
constexpr const char* kRightDouble = "&rdquo;";

bool IsSpace(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool IsPunct(unsigned char c) {
  return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') ||
         (c >= '{' && c <= '~');
}

using Scope = QuoteScope;

// Marks every quote of a scope by the flanking rules of emphasis: an opener
// pairs with the nearest later closer of its own kind.
void ResolveScope(const Scope& scope, std::vector<const char*>& marks) {
  // Open quotes of each kind waiting for a closer, by index into marks.
  std::vector<size_t> openSingle;
  std::vector<size_t> openDouble;
  const std::string& s = scope.flat;
  for (auto [pos, index] : scope.quotes) {
    bool single = s[pos] == '\'';
    unsigned char before = pos > 0 ? s[pos - 1] : '\n';
    unsigned char after = pos + 1 < s.size() ? s[pos + 1] : '\n';
    bool left = !IsSpace(after) && (!IsPunct(after) || IsSpace(before) || IsPunct(before));
    bool right = !IsSpace(before) && (!IsPunct(before) || IsSpace(after) || IsPunct(after));
    bool canOpen = left && !right && before != ']' && before != ')';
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
    scope.quotes.emplace_back(base + (at - begin), count++);
    if (at == single) {
      single = find(at + 1, '\'');
    } else {
      dbl = find(at + 1, '"');
    }
  }
}

constexpr std::array<bool, 256> Specials() {
  std::array<bool, 256> t{};
  for (unsigned char c : std::string_view("&<>\"'-.")) t[c] = true;
  return t;
}
constexpr std::array<bool, 256> kSpecial = Specials();

}  // namespace

void QuoteMarks::Resolve(cmark_node* block) {
  marks_.clear();
  next_ = 0;
  size_t depth = 0;
  if (scopes_.empty()) scopes_.emplace_back();
  scopes_[0].flat.clear();
  scopes_[0].quotes.clear();
  size_t count = 0;
  cmark_node* autolink = nullptr;  // skipped: its text takes no quotes
  Walk(block, [&](cmark_node* node, bool enter) {
    if (node == block) return;
    if (autolink != nullptr) {
      if (node == autolink) autolink = nullptr;
      return;
    }
    Scope& scope = scopes_[depth];
    if (enter && node->type == CMARK_NODE_LINK && IsAutolink(node)) {
      scope.flat.push_back('x');
      autolink = node;
      return;
    }
    switch (static_cast<cmark_node_type>(node->type)) {
      case CMARK_NODE_TEXT:
        AddText(scope, LiteralOf(node), count);
        break;
      case CMARK_NODE_SOFTBREAK:
      case CMARK_NODE_LINEBREAK:
        scope.flat.push_back('\n');
        break;
      case CMARK_NODE_LINK:
      case CMARK_NODE_IMAGE:
        if (enter) {
          scope.flat.push_back('x');
          if (++depth == scopes_.size()) scopes_.emplace_back();
          scopes_[depth].flat.clear();
          scopes_[depth].quotes.clear();
        } else {
          marks_.resize(count, kRightSingle);
          ResolveScope(scope, marks_);
          --depth;
        }
        break;
      case CMARK_NODE_CODE:
      case CMARK_NODE_HTML_INLINE:
      case CMARK_NODE_FOOTNOTE_REFERENCE:
        if (enter) scope.flat.push_back('x');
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
  size_t run = 0;
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (!kSpecial[c]) {
      ++i;
      continue;
    }
    out.append(text.data() + run, i - run);
    size_t width = 1;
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
        if (text.substr(i, 3) == "---") {
          out.append("&mdash;");
          width = 3;
        } else if (text.substr(i, 2) == "--") {
          out.append("&ndash;");
          width = 2;
        } else {
          out.push_back('-');
        }
        break;
      case '.':
        if (text.substr(i, 3) == "...") {
          out.append("&hellip;");
          width = 3;
        } else {
          out.push_back('.');
        }
        break;
    }
    i += width;
    run = i;
  }
  out.append(text.data() + run, n - run);
}

}  // namespace kelvara::render

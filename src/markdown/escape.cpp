/*
 * Writes text and link destinations into HTML by copying runs of unchanged bytes in one append and
 * stopping at a byte that needs replacing. Both functions look bytes up in 256-entry tables built
 * at compile time, and both append to the caller's string without clearing it. `run` marks the
 * first byte not yet written, so the append after each loop flushes the tail.
 */
#include "markdown/escape.h"

#include <array>

#include "base/find_any.h"

namespace kelvara::render {
namespace {

constexpr std::array<const char*, 256> HtmlEntities() {
  std::array<const char*, 256> table{};
  table['&'] = "&amp;";
  table['<'] = "&lt;";
  table['>'] = "&gt;";
  table['"'] = "&quot;";
  return table;
}
constexpr std::array<const char*, 256> kHtmlEntities = HtmlEntities();

// The characters a link destination keeps as they are.
constexpr std::array<bool, 256> HrefSafe() {
  std::array<bool, 256> safe{};
  for (int c = 'a'; c <= 'z'; ++c) safe[c] = true;
  for (int c = 'A'; c <= 'Z'; ++c) safe[c] = true;
  for (int c = '0'; c <= '9'; ++c) safe[c] = true;
  // '%' is kept, so a destination that is already percent-encoded is not encoded twice: %20 stays
  // %20.
  for (unsigned char c : std::string_view("-_.+!*(),%#@?=;:/,+$~")) safe[c] = true;
  return safe;
}
constexpr std::array<bool, 256> kHrefSafe = HrefSafe();

}  // namespace

void AppendEscapedHtml(std::string& out, std::string_view text) {
  size_t run = 0;
  for (size_t i = 0; (i = FindAny<'&', '<', '>', '"'>(text, i)) < text.size(); run = ++i) {
    out.append(text.data() + run, i - run);
    out.append(kHtmlEntities[static_cast<unsigned char>(text[i])]);
  }
  out.append(text.data() + run, text.size() - run);
}

void AppendEscapedHref(std::string& out, std::string_view url) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  size_t run = 0;
  for (size_t i = 0; i < url.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(url[i]);
    if (kHrefSafe[c]) continue;
    out.append(url.data() + run, i - run);
    run = i + 1;
    if (c == '&') {
      out.append("&amp;");
    } else if (c == '\'') {
      out.append("&#x27;");
    } else {
      // Works byte by byte: é is C3 A9 in UTF-8 and becomes %C3%A9.
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  out.append(url.data() + run, url.size() - run);
}

}  // namespace kelvara::render

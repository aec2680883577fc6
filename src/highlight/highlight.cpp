/*
 * Renders a fenced block by choosing a theme, settling the language by lookup or guess, tokenizing
 * with its grammar and passing the styled lines to RenderBlock. Without a grammar, PlainLines
 * supplies the lines instead, so both routes share the renderer. A std::nullopt comes from nohl,
 * from a missing theme or from a tokenizer run that reports failure.
 */
#include "highlight/highlight.h"

#include "highlight/grammar.h"
#include "highlight/html.h"
#include "highlight/language.h"
#include "highlight/theme.h"
#include "highlight/tokenizer.h"

namespace kelvara::highlight {
namespace {

constexpr std::string_view kFallbackStyle = "swapoff";

// Null only if the fallback theme is missing too, so the caller still checks.
const Theme* StyleFor(std::string_view name) {
  const Theme* t = name.empty() ? nullptr : Theme::ByName(name);
  return t ? t : Theme::ByName(kFallbackStyle);
}

// Every line in the theme's default style.
std::vector<StyledLine> PlainLines(std::string_view code, const Theme& theme) {
  std::vector<StyledLine> lines;
  size_t start = 0;
  while (start < code.size()) {
    size_t nl = code.find('\n', start);
    size_t end = nl == std::string_view::npos ? code.size() : nl;
    std::string_view text = code.substr(start, end - start);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    lines.push_back({text, {}});
    if (!text.empty()) {
      lines.back().spans.push_back({0, text.size(), theme.defaults().foreground, 0});
    }
    if (nl == std::string_view::npos) break;
    // After a final line feed start equals the size and the loop ends: "a\n" gives one line.
    start = nl + 1;
  }
  return lines;
}

}  // namespace

std::optional<std::string> HighlightBlock(std::string_view code, std::string_view lang,
                                          std::string_view style, const BlockAttrs& attrs) {
  if (attrs.nohl) return std::nullopt;
  const Theme* theme = StyleFor(attrs.hlStyle ? std::string_view(*attrs.hlStyle) : style);
  if (!theme) return std::nullopt;
  std::string name = lang.empty() ? std::string() : FindLanguage(lang);
  // A word that FindLanguage does not know is guessed too, not only a missing one.
  if (name.empty()) name = GuessLanguage(code);
  const Grammar* grammar =
      name.empty() || name == kPlainText ? nullptr : Grammar::ForLanguage(name);
  if (!grammar) return RenderBlock(*theme, PlainLines(code, *theme), attrs);
  std::vector<StyledLine> lines;
  Tokenizer tokenizer(*grammar, *theme);
  if (!tokenizer.run(code, lines)) return std::nullopt;
  return RenderBlock(*theme, lines, attrs);
}

}  // namespace kelvara::highlight

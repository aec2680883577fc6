/*
 * Turns tokenized, styled lines into one HTML string whose colours and font styles are inline CSS.
 * RenderBlock drives the work: it takes the block's style attribute and the markup colours from
 * the theme, builds the code text line by line, then wraps it in a pre element, either alone or in
 * a two-column table beside the line numbers. One SpanTags cache lives as long as the block being
 * rendered, so tokens that look alike share an opening tag. The append helpers write straight into
 * the caller's string.
 */
#include "highlight/html.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>

namespace kelvara::highlight {
namespace {

// Compares ASCII letters without regard to case, so "#FFF" equals "#fff". CSS shorthand is not
// expanded: "#fff" and "#ffffff" count as different, which only costs a redundant colour
// declaration.
bool SameColor(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string_view Trim(std::string_view s) {
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// The CSS of one token, empty when it looks like the block's own text.
std::string TokenCss(const Theme& theme, const StyledSpan& span) {
  std::string css;
  const std::string& color = theme.color(span.foreground);
  if (!color.empty() && !SameColor(color, theme.foreground())) css += "color:" + color;
  // A negative font style counts as no style. Tested as it stands, -1 has all its bits set and
  // would turn on every flag below.
  int fs = span.fontStyle < 0 ? 0 : span.fontStyle;
  auto add = [&css](std::string_view decl) {
    if (!css.empty()) css += ';';
    css += decl;
  };
  if (fs & kItalic) add("font-style:italic");
  if (fs & kBold) add("font-weight:bold");
  // In CSS a later text-decoration declaration replaces an earlier one, so both lines have to
  // share a single declaration.
  if ((fs & kUnderline) && (fs & kStrikethrough)) {
    add("text-decoration:underline line-through");
  } else if (fs & kUnderline) {
    add("text-decoration:underline");
  } else if (fs & kStrikethrough) {
    add("text-decoration:line-through");
  }
  return css;
}

// `lineNo` is the position inside the block, counted from 1, not the number printed beside the
// line. With lineNoStart 10, the range 2 to 2 marks the line numbered 11. Both ends of a range are
// included.
bool Highlighted(const BlockAttrs& attrs, int lineNo) {
  for (auto [a, b] : attrs.hlLines) {
    if (lineNo >= a && lineNo <= b) return true;
  }
  return false;
}

struct Colors {
  std::string lineNumber;
  std::string highlight;
};

Colors MarkupColors(const Theme& theme) {
  Colors c;
  c.lineNumber = theme.EditorColor("editorLineNumber.foreground");
  if (c.lineNumber.empty()) c.lineNumber = theme.dark() ? "#858585" : "#7f7f7f";
  c.highlight = theme.EditorColor("editor.lineHighlightBackground");
  // The last two hex digits are alpha: 0x1a is 26 of 255, about 10%, so the fallback tints the
  // background instead of covering it.
  if (c.highlight.empty()) c.highlight = theme.dark() ? "#ffffff1a" : "#0000001a";
  return c;
}

void AppendLineNumber(std::string& out, const Colors& colors, int n, size_t width, bool table) {
  out +=
      "<span style=\"white-space:pre;user-select:none;margin-right:0.4em;padding:0 0.4em 0 "
      "0.4em;color:";
  out += colors.lineNumber;
  out += "\">";
  std::string num = std::to_string(n);
  // Inline numbers are padded on the left so the code starts in the same column: at width 3, 98
  // gets one space and 102 none. In a table the number ends its own row with a newline instead.
  if (!table && num.size() < width) out.append(width - num.size(), ' ');
  out += num;
  if (table) out += '\n';
  out += "</span>";
}

// The opening tag of each token style, built once per block.
class SpanTags {
 public:
  explicit SpanTags(const Theme& theme) : theme_(theme) {}
  // The returned reference stays valid while more styles are added, because unordered_map does not
  // move its elements when it rehashes.
  const std::string& open(const StyledSpan& span) {
    // Packs the colour index above the low eight bits that hold the font style: colour 5 with
    // style 3 gives 5 * 256 + 3 = 1283. Negative styles share the key of style 0, matching
    // TokenCss.
    uint64_t key = (uint64_t(uint32_t(span.foreground)) << 8) |
                   uint8_t(span.fontStyle < 0 ? 0 : span.fontStyle);
    auto it = tags_.find(key);
    if (it != tags_.end()) return it->second;
    std::string css = TokenCss(theme_, span);
    // An empty tag is cached too; it tells AppendTokens to write the text without a span.
    std::string tag = css.empty() ? std::string() : "<span style=\"" + css + "\">";
    return tags_.emplace(key, std::move(tag)).first->second;
  }

 private:
  const Theme& theme_;
  std::unordered_map<uint64_t, std::string> tags_;
};

void AppendTokens(std::string& out, SpanTags& tags, const StyledLine& line) {
  // Only text covered by a span is written, so the spans must cover the whole line for it to
  // appear in full.
  for (const StyledSpan& span : line.spans) {
    if (span.end <= span.start) continue;
    std::string_view text = line.text.substr(span.start, span.end - span.start);
    const std::string& tag = tags.open(span);
    if (tag.empty()) {
      AppendEscaped(out, text);
      continue;
    }
    out += tag;
    AppendEscaped(out, text);
    out += "</span>";
  }
}

}  // namespace

std::string PreWrap::Start(bool, std::string_view styleAttr) {
  std::string_view attr = Trim(styleAttr);
  std::string out = "<pre ";
  // The new declaration is merged into the given attribute, since a second style attribute on the
  // same element would be ignored. Dropping the last character removes the closing quote:
  // style="color:red" becomes style="color:red;overflow-x: auto".
  if (attr.size() >= 7 && attr.substr(0, 7) == "style=\"") {
    out += attr.substr(0, attr.size() - 1);
    out += ";overflow-x: auto\"";
  } else {
    out += "style=\"overflow-x: auto\"";
  }
  out += "><code>";
  return out;
}

std::string PreWrap::End(bool) { return "</code></pre>"; }

void AppendEscaped(std::string& out, std::string_view text) {
  // `run` marks the start of text not yet copied, so plain stretches are appended whole. For a<b,
  // the '<' at index 1 flushes "a", adds the entity and sets `run` to 2; the final append writes
  // "b".
  size_t run = 0;
  for (size_t i = 0; i < text.size(); i++) {
    const char* rep = nullptr;
    switch (text[i]) {
      case '&':
        rep = "&amp;";
        break;
      case '<':
        rep = "&lt;";
        break;
      case '>':
        rep = "&gt;";
        break;
      case '"':
        rep = "&quot;";
        break;
      case '\'':
        rep = "&#39;";
        break;
      default:
        continue;
    }
    out.append(text.substr(run, i - run));
    out += rep;
    run = i + 1;
  }
  out.append(text.substr(run));
}

std::string BackgroundStyleAttr(const Theme& theme) {
  if (!theme.HasBackground()) return {};
  std::string out = " style=\"";
  if (!theme.foreground().empty()) out += "color:" + theme.foreground() + ";";
  out += "background-color:" + theme.background() + "\"";
  return out;
}

std::string RenderBlock(const Theme& theme, const std::vector<StyledLine>& lines,
                        const BlockAttrs& attrs) {
  std::string styleAttr = BackgroundStyleAttr(theme);
  Colors colors = MarkupColors(theme);
  bool numbers = attrs.lineNumbers != LineNumbers::kOff;
  bool table = attrs.lineNumbers == LineNumbers::kTable;
  int last = attrs.lineNoStart + static_cast<int>(lines.size()) - 1;
  // The max covers an empty block, where `last` is one below the start. Five lines from 98 end at
  // 102, giving width 3.
  size_t width = std::to_string(std::max(last, attrs.lineNoStart)).size();
  size_t estimate = 64;
  for (const StyledLine& l : lines) estimate += l.text.size() * 2 + l.spans.size() * 32;

  SpanTags tags(theme);
  std::string code;
  code.reserve(estimate);
  for (size_t i = 0; i < lines.size(); i++) {
    int lineNo = attrs.lineNoStart + static_cast<int>(i);
    bool marked = Highlighted(attrs, static_cast<int>(i) + 1);
    if (marked) code += "<span style=\"display:block;background-color:" + colors.highlight + "\">";
    if (numbers && !table) AppendLineNumber(code, colors, lineNo, width, false);
    AppendTokens(code, tags, lines[i]);
    // The newline stays inside a marked line's block span: it gives an empty line its height, and
    // outside the span it would show as an extra blank row.
    code += '\n';
    if (marked) code += "</span>";
  }

  std::string out;
  if (!table) {
    out.reserve(code.size() + 128);
    out += PreWrap::Start(true, styleAttr);
    out += code;
    out += PreWrap::End(true);
    return out;
  }
  std::string nums;
  for (size_t i = 0; i < lines.size(); i++) {
    // Marks are repeated in the number column so that the stripe runs across both table cells.
    bool marked = Highlighted(attrs, static_cast<int>(i) + 1);
    if (marked) nums += "<span style=\"display:block;background-color:" + colors.highlight + "\">";
    AppendLineNumber(nums, colors, attrs.lineNoStart + static_cast<int>(i), width, true);
    if (marked) nums += "</span>";
  }
  out += "<div";
  out += styleAttr;
  out +=
      "><table style=\"border-spacing:0;padding:0;margin:0;border:0;\"><tr>"
      "<td style=\"vertical-align:top;padding:0;margin:0;border:0;\">";
  out += PreWrap::Start(false, styleAttr);
  out += nums;
  out += PreWrap::End(false);
  out += "</td><td style=\"vertical-align:top;padding:0;margin:0;border:0;width:100%\">";
  out += PreWrap::Start(true, styleAttr);
  out += code;
  out += PreWrap::End(true);
  out += "</td></tr></table></div>";
  return out;
}

}  // namespace kelvara::highlight

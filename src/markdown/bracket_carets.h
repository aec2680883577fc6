// Carets written escaped ("\^") or as character references ("&#94;",
// "&#x5E;", "&Hat;", ...) right after an opening bracket. Such a caret is a
// plain caret: it starts no footnote reference. cmark-gfm, when no link
// matches the bracket, takes it for one all the same and copies its label
// from the caret's text onwards for as many bytes as the bracket has in the
// source: past the end of that text, which for a character reference is a
// one-byte string freed before it is read. The parser is kept from seeing
// either form (see CaretStandIns).
#pragma once

#include <cmark-gfm.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvara::render {

// What one scan over the brackets of a text finds.
struct BracketScan {
  // A '[' before '^', '\' or '&': a footnote reference or definition may be
  // written there. Without, footnotes can be left out of the parse.
  bool footnotes = false;
  // A '[' right before "\^" or a character reference to '^'.
  bool caret = false;
};
BracketScan ScanBrackets(std::string_view text);

// Every escaped caret and character reference to '^' in the text is
// replaced by a stand-in of the same length and shape (an escape, a numeric
// or a named reference, hex digits' case kept, so that link labels match as
// before) for a character the text does not hold in any form and no rule of
// the parser treats unlike the caret; after the parse, the stand-ins and the
// characters they stand for are put back wherever the tree holds them.
class CaretStandIns {
 public:
  // std::nullopt when the text holds every character a stand-in for one of
  // its forms could be.
  static std::optional<CaretStandIns> Replace(std::string_view text);
  const std::string& text() const { return text_; }
  // Escaped carets left as they are, the text holding every character a
  // stand-in for them could be: the parser is then to be told that '^'
  // cannot be escaped (EscapableExceptCaret), and shows "\^" as written.
  bool escapesLeft() const { return escapesLeft_; }
  void Restore(cmark_node* root) const;

 private:
  std::string text_;
  // Each stand-in as written and the reference it replaced.
  std::vector<std::pair<std::string, std::string>> spellings_;
  // The characters the stand-ins decode to, in UTF-8.
  std::vector<std::string> decoded_;
  bool escapesLeft_ = false;
};

// The parser's test for characters a backslash escapes, less the caret.
int EscapableExceptCaret(char c);

}  // namespace kelvara::render

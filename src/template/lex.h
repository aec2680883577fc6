// The lexer: turns template text into items, one at a time, driven by state
// functions (text, left delimiter, inside an action, ...).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kelvara::tmpl {

enum class ItemType : uint8_t {
  Error,  // value is the message
  Bool,
  Char,  // printable ASCII character not otherwise handled: ',' and so on
  CharConstant,
  Complex,
  Assign,   // =
  Declare,  // :=
  EndOfFile,
  Field,  // .Alnum
  Identifier,
  LeftDelim,
  LeftParen,
  Number,
  Pipe,
  RawString,
  RightDelim,
  RightParen,
  Space,
  String,
  Text,
  Variable,  // $ or $Alnum
  // Keywords follow.
  Keyword,
  Block,
  Break,
  Continue,
  Dot,
  Define,
  Else,
  End,
  If,
  Range,
  Nil,
  Template,
  With,
};

struct Item {
  ItemType type = ItemType::EndOfFile;
  uint32_t pos = 0;  // byte offset in the input
  std::string_view val;
  int line = 1;
  std::string message;  // for Error items
};

class Lexer {
 public:
  Lexer(std::string_view input, std::string_view left, std::string_view right);
  Item Next();

 private:
  using StateFn = bool (Lexer::*)();  // true when an item was emitted

  bool LexText();
  bool LexLeftDelim();
  bool LexComment();
  bool LexRightDelim();
  bool LexInsideAction();
  bool LexSpace();
  bool LexIdentifier();
  bool LexFieldOrVariable(ItemType type);
  bool LexChar();
  bool LexNumber();
  bool LexStrayParen();
  bool LexQuote();
  bool LexRawQuote();

  char32_t NextRune();
  void Backup();
  char32_t Peek();
  bool Accept(std::string_view valid);
  void AcceptRun(std::string_view valid);
  bool AtTerminator();
  bool AtRightDelim(bool& trim);
  bool ScanNumber();
  bool Emit(ItemType t);
  bool EmitItem(Item item);
  Item ThisItem(ItemType t);
  void Ignore();
  bool Errorf(std::string message);

  std::string_view input_;
  std::string_view left_, right_;
  size_t pos_ = 0;
  size_t start_ = 0;
  size_t lastWidth_ = 0;
  int line_ = 1;
  int startLine_ = 1;
  int parenDepth_ = 0;
  bool insideAction_ = false;
  bool done_ = false;
  StateFn state_ = &Lexer::LexText;
  Item item_;
};

}  // namespace kelvara::tmpl

// The parse tree. Trees are immutable once parsed; execution keeps its state
// elsewhere, so one tree may run in several executions at once.
#pragma once

#include <complex>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "template/value.h"

namespace kelvara::tmpl {

enum class NodeType : uint8_t {
  Text,
  Action,
  Bool,
  Chain,
  Command,
  Dot,
  Field,
  Identifier,
  If,
  List,
  Nil,
  Number,
  Pipe,
  Range,
  String,
  Template,
  Variable,
  With,
  Break,
  Continue,
  Comment,
  End,   // only while parsing
  Else,  // only while parsing
};

struct Node {
  Node(NodeType t, uint32_t p) : type(t), pos(p) {}
  virtual ~Node() = default;
  // The node written back as template text, as error contexts show it.
  virtual void Write(std::string& out) const = 0;
  std::string String() const {
    std::string s;
    Write(s);
    return s;
  }
  NodeType type;
  uint32_t pos;  // byte offset in the parsed text
};

using NodePtr = std::unique_ptr<Node>;

struct ListNode : Node {
  explicit ListNode(uint32_t p) : Node(NodeType::List, p) {}
  void Write(std::string& out) const override;
  std::vector<NodePtr> nodes;
};

struct TextNode : Node {
  TextNode(uint32_t p, std::string t) : Node(NodeType::Text, p), text(std::move(t)) {}
  void Write(std::string& out) const override { out += text; }
  std::string text;
};

struct CommandNode : Node {
  explicit CommandNode(uint32_t p) : Node(NodeType::Command, p) {}
  void Write(std::string& out) const override;
  std::vector<NodePtr> args;
};

struct VariableNode;

struct PipeNode : Node {
  PipeNode(uint32_t p, int l) : Node(NodeType::Pipe, p), line(l) {}
  void Write(std::string& out) const override;
  int line;
  bool isAssign = false;
  std::vector<std::unique_ptr<VariableNode>> decl;
  std::vector<std::unique_ptr<CommandNode>> cmds;
};

struct ActionNode : Node {
  ActionNode(uint32_t p, int l, std::unique_ptr<PipeNode> pp)
      : Node(NodeType::Action, p), line(l), pipe(std::move(pp)) {}
  void Write(std::string& out) const override;
  int line;
  std::unique_ptr<PipeNode> pipe;
};

struct IdentifierNode : Node {
  IdentifierNode(uint32_t p, std::string id)
      : Node(NodeType::Identifier, p), ident(std::move(id)) {}
  void Write(std::string& out) const override { out += ident; }
  std::string ident;
};

// $x or $x.Field.Chain: ident[0] is the variable's name with its '$'.
struct VariableNode : Node {
  VariableNode(uint32_t p, std::vector<std::string> id)
      : Node(NodeType::Variable, p), ident(std::move(id)) {}
  void Write(std::string& out) const override;
  std::vector<std::string> ident;
  std::vector<uint64_t> hash;  // ObjectType::HashName of each ident
};

struct DotNode : Node {
  explicit DotNode(uint32_t p) : Node(NodeType::Dot, p) {}
  void Write(std::string& out) const override { out += '.'; }
};

struct NilNode : Node {
  explicit NilNode(uint32_t p) : Node(NodeType::Nil, p) {}
  void Write(std::string& out) const override { out += "nil"; }
};

// .Field.Chain
struct FieldNode : Node {
  FieldNode(uint32_t p, std::vector<std::string> id)
      : Node(NodeType::Field, p), ident(std::move(id)) {}
  void Write(std::string& out) const override;
  std::vector<std::string> ident;
  std::vector<uint64_t> hash;  // ObjectType::HashName of each ident
};

// (pipeline).Field.Chain, or a field chain on another term.
struct ChainNode : Node {
  ChainNode(uint32_t p, NodePtr n) : Node(NodeType::Chain, p), node(std::move(n)) {}
  void Write(std::string& out) const override;
  NodePtr node;
  std::vector<std::string> field;
  std::vector<uint64_t> hash;
};

struct BoolNode : Node {
  BoolNode(uint32_t p, bool t) : Node(NodeType::Bool, p), truth(t) {}
  void Write(std::string& out) const override { out += truth ? "true" : "false"; }
  bool truth;
};

struct NumberNode : Node {
  NumberNode(uint32_t p, std::string t) : Node(NodeType::Number, p), text(std::move(t)) {}
  void Write(std::string& out) const override { out += text; }
  // A complex constant with no imaginary part also counts as a float, and as
  // an int when it is whole.
  void SimplifyComplex();
  bool isInt = false;
  bool isFloat = false;
  bool isChar = false;
  bool isComplex = false;
  int64_t intValue = 0;
  double floatValue = 0;
  std::complex<double> complexValue;
  std::string text;
};

struct StringNode : Node {
  StringNode(uint32_t p, std::string quoted, std::string unquoted)
      : Node(NodeType::String, p),
        quoted(std::move(quoted)),
        text(std::move(unquoted)),
        value(Value::View(text)) {}
  StringNode(const StringNode&) = delete;
  StringNode& operator=(const StringNode&) = delete;
  void Write(std::string& out) const override { out += quoted; }
  std::string quoted;
  std::string text;  // the unquoted text
  // A view of it, ready to use: a constant copied for every call in a loop
  // costs nothing. Nodes stay where they were made while their tree lives,
  // and what keeps a value past an execution takes Value::Owned().
  Value value;
};

// if, range and with share one shape.
struct BranchNode : Node {
  BranchNode(NodeType t, uint32_t p, int l) : Node(t, p), line(l) {}
  void Write(std::string& out) const override;
  int line;
  std::unique_ptr<PipeNode> pipe;
  std::unique_ptr<ListNode> list;
  std::unique_ptr<ListNode> elseList;  // may be null
};

struct TemplateNode : Node {
  TemplateNode(uint32_t p, int l, std::string n, std::unique_ptr<PipeNode> pp)
      : Node(NodeType::Template, p), line(l), name(std::move(n)), pipe(std::move(pp)) {}
  void Write(std::string& out) const override;
  int line;
  std::string name;
  std::unique_ptr<PipeNode> pipe;  // may be null
};

// break, continue, and the end and else markers of the parser.
struct MarkerNode : Node {
  MarkerNode(NodeType t, uint32_t p, int l) : Node(t, p), line(l) {}
  void Write(std::string& out) const override;
  int line;
};

// One parsed template: its name, the name of the text it was parsed from
// (a file's base name, for error locations) and that text.
struct Tree {
  std::string name;
  std::string parseName;
  std::shared_ptr<const std::string> text;
  std::unique_ptr<ListNode> root;
};

// Whether the list holds nothing but blank text (an empty definition).
bool IsEmptyTree(const Node* n);

}  // namespace kelvara::tmpl

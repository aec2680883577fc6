/*
 * Writes parse trees back as template text by walking them and appending to one string, which
 * error messages then show. The output is rebuilt from the nodes with fixed spacing and the
 * default delimiters, so it can differ from the source. Two helpers serve the parser: one tells
 * blank definitions from real ones, the other reduces complex constants to simpler kinds.
 */
#include "template/node.h"

namespace kelvara::tmpl {

namespace {

// A parenthesized argument is stored as a bare PipeNode, so its parentheses have to be put back
// here.
void WriteArg(std::string& out, const Node& n) {
  if (n.type == NodeType::Pipe) {
    out += '(';
    n.Write(out);
    out += ')';
  } else {
    n.Write(out);
  }
}

// A variable's first name carries its own $, so {"$x", "Y"} without the leading dot gives $x.Y,
// while {"X", "Y"} with it gives .X.Y.
void WriteIdents(std::string& out, const std::vector<std::string>& ident, bool leadingDot) {
  for (size_t i = 0; i < ident.size(); i++) {
    if (i > 0 || leadingDot) out += '.';
    out += ident[i];
  }
}

}  // namespace

void ListNode::Write(std::string& out) const {
  for (const auto& n : nodes) n->Write(out);
}

void CommandNode::Write(std::string& out) const {
  for (size_t i = 0; i < args.size(); i++) {
    if (i > 0) out += ' ';
    WriteArg(out, *args[i]);
  }
}

void PipeNode::Write(std::string& out) const {
  if (!decl.empty()) {
    for (size_t i = 0; i < decl.size(); i++) {
      if (i > 0) out += ", ";
      decl[i]->Write(out);
    }
    out += isAssign ? " = " : " := ";
  }
  for (size_t i = 0; i < cmds.size(); i++) {
    if (i > 0) out += " | ";
    cmds[i]->Write(out);
  }
}

void ActionNode::Write(std::string& out) const {
  out += "{{";
  pipe->Write(out);
  out += "}}";
}

void VariableNode::Write(std::string& out) const { WriteIdents(out, ident, false); }

void FieldNode::Write(std::string& out) const { WriteIdents(out, ident, true); }

void ChainNode::Write(std::string& out) const {
  WriteArg(out, *node);
  WriteIdents(out, field, true);
}

void BranchNode::Write(std::string& out) const {
  out += type == NodeType::If ? "{{if " : type == NodeType::Range ? "{{range " : "{{with ";
  pipe->Write(out);
  out += "}}";
  list->Write(out);
  // An else-if chain was parsed into a branch nested in the else list, so it comes out as
  // {{else}}{{if ...}} with an {{end}} for both branches.
  if (elseList) {
    out += "{{else}}";
    elseList->Write(out);
  }
  out += "{{end}}";
}

void TemplateNode::Write(std::string& out) const {
  out += "{{template \"";
  out += name;
  out += '"';
  if (pipe) {
    out += ' ';
    pipe->Write(out);
  }
  out += "}}";
}

void MarkerNode::Write(std::string& out) const {
  switch (type) {
    case NodeType::Break:
      out += "{{break}}";
      break;
    case NodeType::Continue:
      out += "{{continue}}";
      break;
    case NodeType::End:
      out += "{{end}}";
      break;
    case NodeType::Else:
      out += "{{else}}";
      break;
    default:
      break;
  }
}

// A missing tree counts as empty, and a list does when all its members do. A single action is
// enough to make it non-empty, even one that prints nothing.
bool IsEmptyTree(const Node* n) {
  if (n == nullptr) return true;
  switch (n->type) {
    case NodeType::Comment:
      return true;
    case NodeType::List:
      for (const auto& c : static_cast<const ListNode*>(n)->nodes) {
        if (!IsEmptyTree(c.get())) return false;
      }
      return true;
    case NodeType::Text: {
      for (char c : static_cast<const TextNode*>(n)->text) {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f') return false;
      }
      return true;
    }
    default:
      return false;
  }
}

// 3+0i becomes float and int 3, 1.5+0i becomes a float only, and 2i stays complex only.
void NumberNode::SimplifyComplex() {
  isComplex = true;
  isFloat = complexValue.imag() == 0;
  if (!isFloat) return;
  floatValue = complexValue.real();
  // The range runs from -2^63 up to, but not including, 2^63. It is tested first because casting a
  // double outside it to int64_t is undefined.
  isInt = floatValue >= -9.2233720368547758e18 && floatValue < 9.2233720368547758e18 &&
          static_cast<double>(static_cast<int64_t>(floatValue)) == floatValue;
  if (isInt) intValue = static_cast<int64_t>(floatValue);
}

}  // namespace kelvara::tmpl

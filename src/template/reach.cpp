/*
 * Walks parse trees recursively, collecting the names a template may use without evaluating
 * anything. Two flags travel with the walk: whether dot is still the original data, passed down as
 * an argument, and whether $ is, held in the walker and switched on entering a called template.
 * Together they decide which set a field name goes into. Both arms of a conditional are followed,
 * so the result can include names that a given run never asks for.
 */
#include "template/reach.h"

#include <utility>

#include "template/node.h"
#include "template/set.h"

namespace kelvara::tmpl {

namespace {

class Walker {
 public:
  Walker(const Set& set, Reach& reach) : set_(set), reach_(reach) {}

  void Template(std::string_view name, bool dotIsData) {
    const Tree* tree = set_.Lookup(name);
    if (tree == nullptr) {
      reach_.unknown = true;
      return;
    }
    // Inserting before the visit ends recursion between templates. The flag is part of the key
    // because the same tree files its names differently when called with other data, so a tree is
    // walked at most twice.
    if (!seen_.insert({tree, dotIsData}).second) return;
    bool savedDollar = dollarIsData_;
    // In a called template $ starts as the value passed in, so it matches dot; the caller's
    // setting returns afterwards.
    dollarIsData_ = dotIsData;
    Visit(tree->root.get(), dotIsData);
    dollarIsData_ = savedDollar;
  }

  void Body(const BranchNode& range) {
    // Only the assignment flag is read from the range's own pipeline; its functions and fields,
    // and the else list, are not collected.
    if (range.pipe && range.pipe->isAssign) reach_.carries = true;
    dollarIsData_ = false;
    Visit(range.list.get(), false);
  }

 private:
  void Visit(const Node* n, bool dotIsData) {
    if (n == nullptr) return;
    switch (n->type) {
      case NodeType::List:
        for (const NodePtr& child : static_cast<const ListNode*>(n)->nodes) {
          Visit(child.get(), dotIsData);
        }
        return;
      case NodeType::Action:
        Pipe(static_cast<const ActionNode*>(n)->pipe.get(), dotIsData);
        return;
      case NodeType::If:
      case NodeType::With:
      case NodeType::Range: {
        const auto* b = static_cast<const BranchNode*>(n);
        Pipe(b->pipe.get(), dotIsData);
        // Inside with and range, dot is the pipeline's value.
        Visit(b->list.get(), n->type == NodeType::If && dotIsData);
        Visit(b->elseList.get(), dotIsData);
        return;
      }
      case NodeType::Template: {
        const auto* t = static_cast<const TemplateNode*>(n);
        Pipe(t->pipe.get(), dotIsData);
        Template(t->name, t->pipe && PassesData(*t->pipe, dotIsData));
        return;
      }
      case NodeType::Pipe:
        Pipe(static_cast<const PipeNode*>(n), dotIsData);
        return;
      case NodeType::Identifier:
        reach_.functions.insert(static_cast<const IdentifierNode*>(n)->ident);
        return;
      case NodeType::Field: {
        const auto& ident = static_cast<const FieldNode*>(n)->ident;
        // Only the first name is asked of dot: with dot as the data, .A.B puts A in ofData and B
        // in ofOthers.
        for (size_t i = 0; i < ident.size(); i++) Ask(ident[i], i == 0 && dotIsData);
        return;
      }
      case NodeType::Variable: {
        const auto& ident = static_cast<const VariableNode*>(n)->ident;
        bool data = ident[0] == "$" && dollarIsData_;
        // ident[0] is the variable itself, so field names start at 1.
        for (size_t i = 1; i < ident.size(); i++) Ask(ident[i], i == 1 && data);
        return;
      }
      case NodeType::Chain: {
        const auto* c = static_cast<const ChainNode*>(n);
        Visit(c->node.get(), dotIsData);
        for (const std::string& name : c->field) Ask(name, false);
        return;
      }
      case NodeType::Break:
        // A break inside a nested range sets this too.
        reach_.carries = true;
        return;
      default:
        return;
    }
  }

  void Pipe(const PipeNode* pipe, bool dotIsData) {
    if (pipe == nullptr) return;
    if (pipe->isAssign) reach_.carries = true;
    for (const auto& v : pipe->decl) {
      if (v->ident[0] == "$") reach_.unknown = true;  // $ no longer the data
    }
    for (const auto& cmd : pipe->cmds) {
      for (const NodePtr& arg : cmd->args) Visit(arg.get(), dotIsData);
    }
  }

  // Whether a {{template}} pipeline hands on the data itself (. or $).
  bool PassesData(const PipeNode& pipe, bool dotIsData) const {
    // Only a lone . or $ can qualify; a declaration, a second command or an extra argument gives
    // false.
    if (!pipe.decl.empty() || pipe.cmds.size() != 1 || pipe.cmds[0]->args.size() != 1) {
      return false;
    }
    const Node* arg = pipe.cmds[0]->args[0].get();
    if (arg->type == NodeType::Dot) return dotIsData;
    if (arg->type == NodeType::Variable) {
      const auto& ident = static_cast<const VariableNode*>(arg)->ident;
      return ident.size() == 1 && ident[0] == "$" && dollarIsData_;
    }
    return false;
  }

  void Ask(const std::string& name, bool ofData) {
    (ofData ? reach_.ofData : reach_.ofOthers).insert(name);
  }

  const Set& set_;
  Reach& reach_;
  bool dollarIsData_ = true;
  std::set<std::pair<const Tree*, bool>> seen_;
};

}  // namespace

Reach ReachOfBody(const Set& set, const BranchNode& range) {
  Reach reach;
  Walker(set, reach).Body(range);
  return reach;
}

Reach ReachOf(const Set& set, std::string_view name) {
  Reach reach;
  Walker(set, reach).Template(name, true);
  return reach;
}

}  // namespace kelvara::tmpl

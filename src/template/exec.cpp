/*
 * Runs a parsed template: it walks the tree, appends text and printed values to the output string,
 * and evaluates pipelines on the way. ExecuteTree creates an Exec, whose walking methods handle
 * the control structures and call the evaluation methods, which pass from pipelines to commands to
 * fields, functions and arguments. Variables of nested scopes and called templates share one
 * stack, cut back when a scope ends. Errors travel as a thrown ExecFailure until ExecuteTree turns
 * them into an Error. Nesting depth, stack start and range splitter are kept per thread, so
 * executions started from within a method share them.
 */
#include "template/exec.h"

#include <fmt/format.h>

#include <boost/container/small_vector.hpp>
#include <exception>
#include <functional>
#include <span>
#include <utility>

#include "template/builtins.h"
#include "template/format.h"
#include "template/reach.h"
#include "template/set.h"
#include "template/time_value.h"
#include "template/utf8.h"

namespace kelvara::tmpl {

namespace {

// Nesting depth on this thread, across executions started from methods, and
// the stack address where the outermost execution began.
thread_local int tDepth = 0;
// Set by ExecuteTree when the depth is zero and by SplitRange for each chunk, because an address
// is only comparable with others on the same thread's stack.
thread_local uintptr_t tStackStart = 0;

// Long ranges are split on this thread's executions (SplitScope).
thread_local const RangeSplitter* tSplitter = nullptr;

// A range over this many items or more is worth splitting, in chunks of
// about this many.
constexpr size_t kSplitAt = 2048;
// The smallest range that is split, 2048 items, makes 8 chunks.
constexpr size_t kChunk = 256;

// Stack an execution may use, whatever the depth count says (a method that
// executes templates nests deeper frames per level).
constexpr uintptr_t kMaxStackBytes = 4u << 20;

// An approximate position on the current stack, good enough for measuring distance. Nested
// subtracts it from the start address, which assumes a stack growing downwards; the start must
// come from an outer frame, or the unsigned difference would wrap to a huge value.
uintptr_t StackAddress() { return reinterpret_cast<uintptr_t>(__builtin_frame_address(0)); }

// Thrown from deep inside the walk so that the methods in between need no error returns. It must
// not leave ExecuteTree, which catches it by this type; other exceptions pass through there.
struct ExecFailure {
  std::string message;
  bool fatal = false;  // an error that ends the build, passed on unchanged
};

// What a walked node tells its parent. Break and Continue pass up through lists, if and with until
// RangePass consumes them.
enum class Flow { Normal, Break, Continue };

using NodeArgs = std::span<const NodePtr>;
using ArgBuffer = boost::container::small_vector<Value, 4>;

std::string Quote(std::string_view s) {
  std::string q;
  AppendQuoted(q, s);
  return q;
}

// Type names as they appear in messages, spelled the way Go spells them. An object parameter must
// have its type set.
std::string ParamName(const Param& p) {
  switch (p.kind) {
    case ParamKind::Any:
      return "interface {}";
    case ParamKind::Bool:
      return "bool";
    case ParamKind::Int:
      return "int";
    case ParamKind::Float:
      return "float64";
    case ParamKind::String:
      return "string";
    case ParamKind::Time:
      return "time.Time";
    case ParamKind::Object:
      return p.type->name();
  }
  return "?";
}

// Compares kinds exactly and converts nothing, so an integer value is refused for a float
// parameter. Object types are compared by the address of their descriptor. Callers deal with nil
// values first, since nil would pass here only for Any.
bool Accepts(const Param& p, const Value& v) {
  switch (p.kind) {
    case ParamKind::Any:
      return true;
    case ParamKind::Bool:
      return v.kind() == Kind::Bool;
    case ParamKind::Int:
      return v.kind() == Kind::Int;
    case ParamKind::Float:
      return v.kind() == Kind::Float;
    case ParamKind::String:
      return v.kind() == Kind::String;
    case ParamKind::Time:
      return v.kind() == Kind::Time;
    case ParamKind::Object:
      return v.kind() == Kind::Object && v.TypeOfObject() == p.type;
  }
  return false;
}

// Recognizes hexadecimal integers, whose digits may include an E that looks like an exponent: 0x1E
// is one, while 0x1p4 is not because of its p. The | 0x20 turns X into x.
bool IsHexInt(std::string_view text) {
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) text.remove_prefix(1);
  return text.size() > 1 && text[0] == '0' && (text[1] | 0x20) == 'x' &&
         text.find_first_of("pP") == std::string_view::npos;
}

// The state of one execution. It keeps references to the set and the output, and variable names
// are views into the trees, so these have to outlive it. A split range creates further instances
// that work on copies of the variables.
class Exec {
 public:
  Exec(const Set& set, std::string& out) : set_(set), out_(out) {}

  // The root data is stored as "$" at the bottom of the stack, where base_ 0 makes it visible to
  // the whole main template.
  void Run(const Tree& tree, const Value& data) {
    tree_ = &tree;
    vars_.push_back({"$", data});
    WalkList(data, tree.root.get());
  }

 private:
  struct Var {
    std::string_view name;
    Value value;
  };

  // Counts one level of nesting for the lifetime of the object.
  class Nested {
   public:
    explicit Nested(Exec& e) {
      // The check comes before the increment. When it throws, the object was not constructed and
      // its destructor will not run, so the count stays balanced.
      if (tDepth >= kMaxExecDepth || tStackStart - StackAddress() > kMaxStackBytes) {
        e.Errorf(fmt::format("exceeded maximum template depth ({})", kMaxExecDepth));
      }
      tDepth++;
    }
    ~Nested() { tDepth--; }
    Nested(const Nested&) = delete;
    Nested& operator=(const Nested&) = delete;
  };

  // Marked noreturn, and callers depend on it: several switch cases end in a call to it with no
  // break or return after it.
  [[noreturn]] void Errorf(const std::string& message) const;

  // ---- walking ----
  Flow Walk(const Value& dot, const Node* node);
  Flow WalkList(const Value& dot, const ListNode* list);
  Flow WalkIfOrWith(const Value& dot, const BranchNode* node);
  void WalkRange(const Value& dot, const BranchNode* node);
  // One pass of a range's body; false ends the loop ({{break}}).
  bool RangePass(const BranchNode* r, size_t mark, const Value& index, const Value& elem);
  // Runs the passes over `n` items side by side when that is safe; false
  // when they are left to run in order.
  bool SplitRange(const BranchNode* r, size_t mark, size_t n,
                  const std::function<Value(size_t)>& at);
  void WalkTemplate(const Value& dot, const TemplateNode* node);
  void PrintValue(const Node* node, const Value& v);

  // ---- evaluation ----
  Value EvalPipeline(const Value& dot, const PipeNode* pipe);
  // For pipelines in parentheses. Each level recurses on the native stack, so it counts towards
  // the nesting limit just as lists do.
  Value EvalNestedPipeline(const Value& dot, const PipeNode* pipe) {
    Nested nested(*this);
    return EvalPipeline(dot, pipe);
  }
  // In the evaluation methods, final is the result of the previous command in the pipeline, passed
  // as the last argument, or null if there is none. args holds the command word itself at index 0,
  // so real arguments start at 1; it is empty when a node is evaluated as an argument.
  Value EvalCommand(const Value& dot, const CommandNode* cmd, const Value* final);
  void NotAFunction(NodeArgs args, const Value* final) const;
  Value IdealConstant(const NumberNode* n);
  Value EvalFieldNode(const Value& dot, const FieldNode* field, NodeArgs args, const Value* final);
  Value EvalChainNode(const Value& dot, const ChainNode* chain, NodeArgs args, const Value* final);
  Value EvalVariableNode(const Value& dot, const VariableNode* v, NodeArgs args,
                         const Value* final);
  // ident and hash run in parallel: hash[i] belongs to ident[i] and is handed to the type's member
  // lookup.
  Value EvalFieldChain(const Value& dot, Value receiver, const Node* node,
                       std::span<const std::string> ident, std::span<const uint64_t> hash,
                       NodeArgs args, const Value* final);
  Value EvalField(const Value& dot, const std::string& name, uint64_t hash, const Node* node,
                  NodeArgs args, const Value* final, const Value& receiver);
  Value EvalFunction(const Value& dot, const IdentifierNode* ident, const Node* cmd, NodeArgs args,
                     const Value* final);
  template <class Invoke>
  Value EvalCall(const Value& dot, const Signature& sig, const Node* node, std::string_view name,
                 NodeArgs args, const Value* final, const Invoke& invoke);
  // With keepInvalid, an invalid value stays invalid for a parameter of kind Any instead of
  // becoming nil. EvalField treats the two differently: invalid passes through, nil is an error.
  Value EvalArg(const Value& dot, const Param& p, const Node* n, bool keepInvalid = false);
  Value ValidateType(const Value& v, const Param& p, bool keepInvalid = false);

  // ---- variables ----
  Value& VarRef(std::string_view name);
  // Counts from the top of the stack, with 1 as the newest variable; n must lie between 1 and the
  // stack size.
  void SetTopVar(size_t n, const Value& v) { vars_[vars_.size() - n].value = v; }

  const Set& set_;
  std::string& out_;
  // The tree that node_ belongs to. Errorf reads its name and text, so both have to change
  // together when another template is entered or left.
  const Tree* tree_ = nullptr;
  // The node last worked on, used to give errors a position. Methods set it before anything that
  // can fail, and again when evaluating a child has moved it.
  const Node* node_ = nullptr;
  // One stack for all running templates, newest last. Lookups go down as far as base_.
  std::vector<Var> vars_;
  size_t base_ = 0;                         // first variable of the running template
  const TemplateNode* lastCall_ = nullptr;  // the last template call, and what it found
  const Tree* lastCalled_ = nullptr;
};

void Exec::Errorf(const std::string& message) const {
  // No node has been reached yet, for instance when the nesting check fails in the first WalkList,
  // so the message carries no position.
  if (node_ == nullptr) {
    throw ExecFailure{fmt::format("template: {}: {}", tree_->name, message)};
  }
  std::string_view text = *tree_->text;
  // Clamped so that a position past the end still gives a valid substring.
  size_t pos = node_->pos < text.size() ? node_->pos : text.size();
  std::string_view before = text.substr(0, pos);
  size_t nl = before.rfind('\n');
  size_t col = nl == std::string_view::npos ? pos : pos - (nl + 1);
  size_t line = 1;
  for (char c : before) line += c == '\n';
  std::string context = node_->String();
  // Long nodes are shortened to about 20 bytes; utf8::Prefix picks the cut with regard to
  // character boundaries.
  if (context.size() > 20) context = context.substr(0, utf8::Prefix(context, 20)) + "...";
  throw ExecFailure{fmt::format("template: {}:{}:{}: executing {} at <{}>: {}", tree_->parseName,
                                line, col, Quote(tree_->name), context, message)};
}

Flow Exec::Walk(const Value& dot, const Node* node) {
  switch (node->type) {
    case NodeType::Text:
      out_ += static_cast<const TextNode*>(node)->text;
      return Flow::Normal;
    case NodeType::Action: {
      const auto* a = static_cast<const ActionNode*>(node);
      node_ = a;
      Value v = EvalPipeline(dot, a->pipe.get());
      // A pipeline that declares or assigns variables prints nothing, so {{$x := 1}} leaves no
      // output.
      if (a->pipe->decl.empty()) PrintValue(a, v);
      return Flow::Normal;
    }
    case NodeType::Break:
      return Flow::Break;
    case NodeType::Continue:
      return Flow::Continue;
    case NodeType::If:
    case NodeType::With:
      return WalkIfOrWith(dot, static_cast<const BranchNode*>(node));
    case NodeType::Range:
      WalkRange(dot, static_cast<const BranchNode*>(node));
      return Flow::Normal;
    case NodeType::Template:
      WalkTemplate(dot, static_cast<const TemplateNode*>(node));
      return Flow::Normal;
    case NodeType::List:
      return WalkList(dot, static_cast<const ListNode*>(node));
    default:
      return Flow::Normal;
  }
}

// Stops at the first break or continue and hands it up, which skips the remaining nodes. Variables
// declared in the list are left on the stack; the enclosing if, with, range or template call
// removes them.
Flow Exec::WalkList(const Value& dot, const ListNode* list) {
  Nested nested(*this);
  for (const NodePtr& n : list->nodes) {
    Flow f = Walk(dot, n.get());
    if (f != Flow::Normal) return f;
  }
  return Flow::Normal;
}

// The mark is taken before the pipeline runs, so a variable declared in the condition is visible
// in both branches and gone afterwards. Only the main branch of a with gets the new dot; its else
// branch keeps the old one.
Flow Exec::WalkIfOrWith(const Value& dot, const BranchNode* node) {
  node_ = node;
  size_t mark = vars_.size();
  Value val = EvalPipeline(dot, node->pipe.get());
  Flow f = Flow::Normal;
  if (val.Truth()) {
    f = WalkList(node->type == NodeType::With ? val : dot, node->list.get());
  } else if (node->elseList) {
    f = WalkList(dot, node->elseList.get());
  }
  vars_.resize(mark);
  return f;
}

// Uses two marks. outer, taken before the pipeline, removes everything at the end; mark, taken
// after it, lets the loop variables survive from pass to pass while those of the body are dropped.
// The else branch runs if there was no pass at all, with the original dot.
void Exec::WalkRange(const Value& dot, const BranchNode* r) {
  node_ = r;
  size_t outer = vars_.size();
  Value val = EvalPipeline(dot, r->pipe.get());
  size_t mark = vars_.size();
  const PipeNode& pipe = *r->pipe;
  auto one = [&](const Value& index, const Value& elem) { return RangePass(r, mark, index, elem); };
  bool ran = false;
  auto overList = [&](size_t n, const std::function<Value(size_t)>& at) {
    // A split range has done all its passes by now, so only whether there were any is left to
    // record.
    if (SplitRange(r, mark, n, at)) {
      ran = n > 0;
      return;
    }
    for (size_t i = 0; i < n; i++) {
      ran = true;
      if (!one(Value(static_cast<int64_t>(i)), at(i))) return;
    }
  };
  auto overEntries = [&](const std::vector<std::pair<std::string_view, Value>>& entries) {
    for (const auto& [k, v] : entries) {
      ran = true;
      if (!one(Value::View(k), v)) return;
    }
  };
  const ObjectType* type = val.TypeOfObject();
  switch (val.kind()) {
    // An invalid value, such as a missing map entry, counts as empty and leads to the else branch,
    // whereas an explicit nil falls to the default case and is an error.
    case Kind::Invalid:
      break;
    case Kind::List: {
      // A reference into val, which stays alive until the loop is over.
      const ValueList& items = val.AsList();
      overList(items.size(), [&](size_t i) { return items[i]; });
      break;
    }
    case Kind::Map: {
      for (const auto& [k, v] : val.AsMap()) {
        ran = true;
        if (!one(Value::View(k), v)) break;
      }
      break;
    }
    case Kind::Int: {
      if (pipe.decl.size() > 1) {
        Errorf(fmt::format("can't use {} to iterate over more than one variable", val.AsInt()));
      }
      // Counts from 0 up to but not including the value: 3 gives passes for 0, 1 and 2. Zero and
      // negative numbers give none, so the else branch runs.
      for (int64_t i = 0; i < val.AsInt(); i++) {
        ran = true;
        if (!one(Value(i), Value(i))) break;
      }
      break;
    }
    case Kind::Object:
      if (type->list()) {
        // A null list or map object is treated as empty, not as an error.
        if (val.object() == nullptr) break;
        const ListOps* ops = type->list();
        void* self = val.object();
        overList(ops->len(self), [&](size_t i) { return ops->at(self, i); });
        break;
      }
      if (type->map()) {
        if (val.object() == nullptr) break;
        std::vector<std::pair<std::string_view, Value>> entries;
        std::vector<std::string> keys;
        // The entries are collected first and the body runs after forEach has returned, so a break
        // merely ends the loop in overEntries.
        type->map()->forEach(
            val.object(), [&](std::string_view k, const Value& v) { entries.emplace_back(k, v); });
        overEntries(entries);
        break;
      }
      // An object with neither list nor map operations is reported like other values that cannot
      // be iterated.
      [[fallthrough]];
    default:
      Errorf("range can't iterate over " + ToString(val));
  }
  if (!ran && r->elseList) WalkList(dot, r->elseList.get());
  vars_.resize(outer);
}

// Sets the loop variables, walks the body with the element as dot, and drops what the body
// declared. A continue ends just this pass, so it returns true as a normal end does.
bool Exec::RangePass(const BranchNode* r, size_t mark, const Value& index, const Value& elem) {
  const PipeNode& pipe = *r->pipe;
  if (!pipe.decl.empty()) {
    if (pipe.isAssign) {
      // A single variable receives the element; with two, the first receives the index or key and
      // the second the element.
      VarRef(pipe.decl[0]->ident[0]) = pipe.decl.size() > 1 ? index : elem;
    } else {
      // EvalPipeline pushed the variables in the order written, so the last one, which takes the
      // element, is on top whether there is one or two. The index is then second from the top.
      SetTopVar(1, elem);
    }
  }
  if (pipe.decl.size() > 1) {
    if (pipe.isAssign) {
      VarRef(pipe.decl[1]->ident[0]) = elem;
    } else {
      SetTopVar(2, index);
    }
  }
  Flow f = WalkList(elem, r->list.get());
  vars_.resize(mark);
  return f != Flow::Break;
}

// Needs a splitter installed on this thread, at least kSplitAt items, and a body whose reach is
// known, carries nothing and is accepted by the splitter. Until then nothing has been written, so
// returning false lets the caller run the loop normally. at may be called from several threads at
// once and must allow that.
bool Exec::SplitRange(const BranchNode* r, size_t mark, size_t n,
                      const std::function<Value(size_t)>& at) {
  const RangeSplitter* splitter = tSplitter;
  if (splitter == nullptr || n < kSplitAt) return false;
  Reach reach = ReachOfBody(set_, *r);
  if (reach.carries || reach.unknown || !splitter->Safe(reach)) return false;
  // Rounds up: 2100 items give (2100 + 255) / 256 = 9 chunks, the last one with 52 items.
  const size_t chunks = (n + kChunk - 1) / kChunk;
  struct Chunk {
    std::string out;
    std::exception_ptr failure;  // what stopped it, thrown again in order
  };
  std::vector<Chunk> done(chunks);
  const int depth = tDepth;
  splitter->ForEach(chunks, [&](size_t k) {
    // A thread of its own, or this one between two chunks: each chunk
    // counts its nesting from where the range is.
    const int savedDepth = std::exchange(tDepth, depth);
    // Measures this chunk's stack use from here, as it may be running on another thread's stack.
    const uintptr_t savedStart = std::exchange(tStackStart, StackAddress());
    // Ranges inside a chunk find no splitter and run in order, so splitting does not nest.
    const RangeSplitter* savedSplitter = std::exchange(tSplitter, nullptr);
    // Written here, not in place: the chunks' strings lie side by side,
    // and a thread appending to one would keep taking the others' cache
    // lines away.
    std::string out;
    Exec chunk(set_, out);
    chunk.tree_ = tree_;
    chunk.node_ = r;
    // Copies the variables up to mark, which includes the loop variables RangePass is about to
    // set. Assignments inside the chunk change this copy alone. base_ is copied too, so lookups
    // stop at the same place.
    chunk.vars_.assign(vars_.begin(), vars_.begin() + static_cast<ptrdiff_t>(mark));
    chunk.base_ = base_;
    try {
      // Chunk k covers the items from k * 256 up to the next multiple or n, whichever is smaller.
      // Indexes are those of the whole range, so the template sees the same numbers as in an
      // unsplit loop.
      for (size_t i = k * kChunk, end = std::min(n, i + kChunk); i < end; ++i) {
        chunk.RangePass(r, mark, Value(static_cast<int64_t>(i)), at(i));
      }
    } catch (...) {
      // The failure is stored rather than thrown, which keeps it out of ForEach and lets the
      // thread's saved values be restored below.
      done[k].failure = std::current_exception();
    }
    done[k].out = std::move(out);
    tDepth = savedDepth;
    tStackStart = savedStart;
    tSplitter = savedSplitter;
    // False tells the splitter that this chunk failed.
    return done[k].failure == nullptr;
  });
  size_t joined = 0;
  for (const Chunk& c : done) joined += c.out.size();
  out_.reserve(out_.size() + joined);
  // Joins the chunks in item order, whatever order they finished in. A failed chunk's partial
  // output is added before its exception is thrown again, so the text ahead of the failure is kept
  // and the earliest stored failure is the one reported.
  for (Chunk& c : done) {
    out_ += c.out;
    if (c.failure) std::rethrow_exception(c.failure);
  }
  return true;
}

void Exec::WalkTemplate(const Value& dot, const TemplateNode* t) {
  node_ = t;
  // A loop calls the same template for every element: the last one found is
  // kept (the set does not change while it runs).
  if (t != lastCall_) {
    // Compared by node address, so one lookup serves all consecutive calls from the same place. A
    // template that was not found is remembered as null and reported below.
    lastCall_ = t;
    lastCalled_ = set_.Lookup(t->name);
  }
  const Tree* tmpl = lastCalled_;
  if (tmpl == nullptr) Errorf(fmt::format("template {} not defined", Quote(t->name)));
  // Checked here as well as in WalkList while node_ is still the call, so the error points at the
  // caller's template.
  if (tDepth >= kMaxExecDepth) {
    Errorf(fmt::format("exceeded maximum template depth ({})", kMaxExecDepth));
  }
  // Variables declared by the pipeline persist; the called template sees
  // none of the caller's.
  Value newDot = t->pipe ? EvalPipeline(dot, t->pipe.get()) : Value();
  // The pipeline has been evaluated by now, in the caller's scope. Raising base_ afterwards hides
  // the caller's variables, and the new "$" is the value passed in. Nothing is restored if the
  // walk throws, because the execution is abandoned then.
  const Tree* savedTree = tree_;
  size_t savedBase = base_;
  base_ = vars_.size();
  vars_.push_back({"$", newDot});
  tree_ = tmpl;
  WalkList(newDot, tmpl->root.get());
  // Has to precede restoring base_, which still marks where the called template's variables begin.
  vars_.resize(base_);
  base_ = savedBase;
  tree_ = savedTree;
  // Without this, a later error would combine the caller's tree with a node of the called one.
  node_ = t;
}

void Exec::PrintValue(const Node* node, const Value& v) {
  // Evaluating the pipeline has moved node_ to some inner node; errors in printing should name the
  // whole action.
  node_ = node;
  if (v.kind() == Kind::Func) {
    Errorf(fmt::format("can't print {} of type {}", node->String(), v.TypeName()));
  }
  AppendValue(out_, v);
}

// Runs the commands from left to right, feeding each result to the next as its last argument.
// Variables are set after the last command, so in $x := $x the right side still finds the outer
// variable. New ones stay on the stack for the caller to remove.
Value Exec::EvalPipeline(const Value& dot, const PipeNode* pipe) {
  node_ = pipe;
  Value value;
  bool have = false;
  for (const auto& cmd : pipe->cmds) {
    // The first command gets null instead of an empty value, since a non-null pointer counts as an
    // argument.
    value = EvalCommand(dot, cmd.get(), have ? &value : nullptr);
    have = true;
  }
  // When two variables are declared, as in a range, both first get the whole value; RangePass then
  // overwrites them on each pass.
  for (const auto& v : pipe->decl) {
    if (pipe->isAssign) {
      VarRef(v->ident[0]) = value;
    } else {
      vars_.push_back({v->ident[0], value});
    }
  }
  return value;
}

// The first word decides what the command is. The forms in the first switch evaluate themselves
// and mostly accept arguments; those in the second are constants or the dot, for which
// NotAFunction rejects arguments beforehand.
Value Exec::EvalCommand(const Value& dot, const CommandNode* cmd, const Value* final) {
  const Node* first = cmd->args[0].get();
  NodeArgs args(cmd->args);
  switch (first->type) {
    case NodeType::Field:
      return EvalFieldNode(dot, static_cast<const FieldNode*>(first), args, final);
    case NodeType::Chain:
      return EvalChainNode(dot, static_cast<const ChainNode*>(first), args, final);
    case NodeType::Identifier:
      return EvalFunction(dot, static_cast<const IdentifierNode*>(first), cmd, args, final);
    case NodeType::Pipe:
      NotAFunction(args, final);
      return EvalNestedPipeline(dot, static_cast<const PipeNode*>(first));
    case NodeType::Variable:
      return EvalVariableNode(dot, static_cast<const VariableNode*>(first), args, final);
    default:
      break;
  }
  node_ = first;
  NotAFunction(args, final);
  switch (first->type) {
    case NodeType::Bool:
      return Value(static_cast<const BoolNode*>(first)->truth);
    case NodeType::Dot:
      return dot;
    case NodeType::Nil:
      Errorf("nil is not a command");
    case NodeType::Number:
      return IdealConstant(static_cast<const NumberNode*>(first));
    case NodeType::String:
      return static_cast<const StringNode*>(first)->value;
    default:
      Errorf(fmt::format("can't evaluate command {}", Quote(first->String())));
  }
}

void Exec::NotAFunction(NodeArgs args, const Value* final) const {
  if (args.size() > 1 || final != nullptr) {
    Errorf("can't give argument to non-function " + args[0]->String());
  }
}

// A number constant with nothing to say its type: complex when written like
// one, float when written like one, int otherwise.
Value Exec::IdealConstant(const NumberNode* n) {
  node_ = n;
  if (n->isComplex) return Value::Complex(n->complexValue);
  // Tells 1.0 and 1e3, which become floats, from 1 and 0x1E, which become integers. Characters are
  // excluded because the text of 'e' would otherwise look like an exponent.
  if (n->isFloat && !n->isChar && !IsHexInt(n->text) &&
      n->text.find_first_of(".eEpP") != std::string::npos) {
    return Value(n->floatValue);
  }
  // A whole number that does not fit the integer type has isInt unset and reaches the overflow
  // error.
  if (n->isInt) return Value(n->intValue);
  Errorf(n->text + " overflows int");
}

Value Exec::EvalFieldNode(const Value& dot, const FieldNode* field, NodeArgs args,
                          const Value* final) {
  node_ = field;
  return EvalFieldChain(dot, dot, field, field->ident, field->hash, args, final);
}

// Handles fields that follow something other than the dot or a variable, such as a parenthesized
// pipeline.
Value Exec::EvalChainNode(const Value& dot, const ChainNode* chain, NodeArgs args,
                          const Value* final) {
  node_ = chain;
  if (chain->node->type == NodeType::Nil) {
    Errorf("indirection through explicit nil in " + chain->String());
  }
  // Keeping an invalid result invalid lets the fields after it yield nothing; turned into nil, it
  // would make EvalField fail.
  Value pipe = EvalArg(dot, Param(), chain->node.get(), true);
  return EvalFieldChain(dot, pipe, chain, chain->field, chain->hash, args, final);
}

Value Exec::EvalVariableNode(const Value& dot, const VariableNode* v, NodeArgs args,
                             const Value* final) {
  node_ = v;
  Value value = VarRef(v->ident[0]);
  if (v->ident.size() == 1) {
    NotAFunction(args, final);
    return value;
  }
  // The first identifier is the variable's name, so the field chain starts at the second one and
  // the hashes are shifted to match.
  return EvalFieldChain(dot, value, v, std::span(v->ident).subspan(1),
                        std::span(v->hash).subspan(1), args, final);
}

// Only the last name gets the arguments: for .A.B.C 1, A and B are evaluated without any and C
// with 1. ident must not be empty.
Value Exec::EvalFieldChain(const Value& dot, Value receiver, const Node* node,
                           std::span<const std::string> ident, std::span<const uint64_t> hash,
                           NodeArgs args, const Value* final) {
  size_t n = ident.size();
  for (size_t i = 0; i + 1 < n; i++) {
    receiver = EvalField(dot, ident[i], hash[i], node, {}, nullptr, receiver);
  }
  return EvalField(dot, ident[n - 1], hash[n - 1], node, args, final, receiver);
}

Value Exec::EvalField(const Value& dot, const std::string& name, uint64_t hash, const Node* node,
                      NodeArgs args, const Value* final, const Value& receiver) {
  // An invalid receiver gives an invalid result without an error, so .missing.x on a map stays
  // quiet although missing has no entry.
  if (!receiver.IsValid()) return Value();
  bool hasArgs = args.size() > 1 || final != nullptr;
  switch (receiver.kind()) {
    case Kind::Nil:
      Errorf("nil pointer evaluating interface {}." + name);
    case Kind::Object:
    case Kind::Time: {
      bool isTime = receiver.kind() == Kind::Time;
      // A time carries no object type of its own, so its members come from TimeType. The cast
      // removes const because members take a plain void pointer.
      const ObjectType* type = isTime ? &TimeType() : receiver.TypeOfObject();
      void* self = isTime ? const_cast<Time*>(&receiver.AsTime()) : receiver.object();
      if (const Member* m = type->Find(name, hash, self)) {
        if (m->method) {
          // A method runs on a null object only if it is marked as accepting one. Fields have no
          // such exception, as the check further down shows.
          if (self == nullptr && !m->nilReceiver) {
            Errorf("error calling " + name +
                   ": runtime error: invalid memory address or nil pointer dereference");
          }
          return EvalCall(dot, m->sig, node, name, args, final,
                          [&](Args a, Context& c) { return m->method(self, a, c); });
        }
        if (hasArgs) Errorf(name + " has arguments but cannot be invoked as function");
        if (self == nullptr) Errorf("nil pointer evaluating " + type->name() + "." + name);
        return m->field(self);
      }
      // Declared members win over map keys of the same name. A null map object skips this and ends
      // in the error at the bottom.
      if (!isTime && type->map() && receiver.object() != nullptr) {
        if (hasArgs) Errorf(name + " is not a method but has arguments");
        auto found = type->map()->get(receiver.object(), name);
        return found ? *found : Value();
      }
      break;
    }
    case Kind::Map: {
      if (hasArgs) Errorf(name + " is not a method but has arguments");
      auto it = receiver.AsMap().find(name);
      // A missing key gives an invalid value, unlike the index function, which gives nil for a
      // plain map.
      return it == receiver.AsMap().end() ? Value() : it->second;
    }
    default:
      break;
  }
  Errorf("can't evaluate field " + name + " in type " + receiver.TypeName());
}

Value Exec::EvalFunction(const Value& dot, const IdentifierNode* ident, const Node* cmd,
                         NodeArgs args, const Value* final) {
  node_ = ident;
  const std::string& name = ident->ident;
  // The set's own functions are searched first and may replace a built-in. The kind is then None,
  // so even a function named and is called the ordinary way, with its arguments evaluated
  // beforehand.
  const Function* fn = set_.funcs() ? set_.funcs()->Find(name) : nullptr;
  const BuiltinFunction* builtin = nullptr;
  if (fn == nullptr) {
    builtin = FindBuiltin(name);
    if (builtin == nullptr) Errorf(Quote(name) + " is not a defined function");
    fn = &builtin->fn;
  }
  Builtin kind = builtin ? builtin->kind : Builtin::None;
  if (kind == Builtin::And || kind == Builtin::Or) {
    // args is empty when the name stands as an argument itself, and subspan(1) of an empty span
    // would be out of range.
    NodeArgs rest = args.empty() ? args : args.subspan(1);
    if (rest.empty() && final == nullptr) {
      Errorf(fmt::format("wrong number of args for {}: want at least 1 got 0", name));
    }
    Value v;
    for (const NodePtr& arg : rest) {
      v = EvalArg(dot, Param(), arg.get(), true);
      // Stops at the first operand that decides the result, leaving the rest unevaluated: and ends
      // at a false operand, or at a true one. If none decides, the last value is the result.
      if (v.Truth() == (kind == Builtin::Or)) return v;
    }
    // The piped value is the last operand. It has been evaluated already, so it needs no truth
    // test.
    if (final != nullptr) v = *final;
    return v;
  }
  if (kind == Builtin::Call) {
    NodeArgs rest = args.empty() ? args : args.subspan(1);
    // The callee as written in the template, for use in messages. When the function is piped in
    // there is no such text.
    std::string callee = rest.empty() ? "<func>" : rest[0]->String();
    return EvalCall(dot, fn->sig, cmd, name, args, final, [&](Args a, Context& c) -> Result<Value> {
      const Value& f = a[0];
      if (f.kind() != Kind::Func) {
        if (!f.IsValid() || f.IsNil()) return Error("call of nil");
        return Error("non-function " + callee + " of type " + f.TypeName());
      }
      return CallFunction(*f.AsFunc(), callee, a.subspan(1), c);
    });
  }
  return EvalCall(dot, fn->sig, cmd, name, args, final, fn->body);
}

// Checks the argument count, evaluates the arguments from left to right against their parameters,
// adds the piped value last and then invokes. Shared by functions and methods; invoke receives the
// finished arguments and a fresh context.
template <class Invoke>
Value Exec::EvalCall(const Value& dot, const Signature& sig, const Node* node,
                     std::string_view name, NodeArgs args, const Value* final,
                     const Invoke& invoke) {
  NodeArgs rest = args.empty() ? args : args.subspan(1);
  size_t numIn = rest.size() + (final ? 1 : 0);
  size_t numParams = sig.params.size();
  size_t numFixed = rest.size();
  if (sig.variadic) {
    // The last parameter of a variadic signature may be matched zero or more times, so it is not
    // counted as fixed. For printf, with two parameters, numFixed is 1.
    numFixed = numParams - 1;
    if (numIn < numFixed) {
      Errorf(fmt::format("wrong number of args for {}: want at least {} got {}", name, numFixed,
                         rest.size()));
    }
  } else if (numIn != numParams) {
    Errorf(fmt::format("wrong number of args for {}: want {} got {}", name, numParams, numIn));
  }
  ArgBuffer argv;
  size_t i = 0;
  for (; i < numFixed && i < rest.size(); i++)
    argv.push_back(EvalArg(dot, sig.params[i], rest[i].get()));
  if (sig.variadic) {
    for (; i < rest.size(); i++) argv.push_back(EvalArg(dot, sig.params.back(), rest[i].get()));
  }
  if (final != nullptr) {
    const Param* p = &sig.params.back();
    // A piped value may still land on a fixed parameter. In "%d" | printf numIn is 1, so 0 < 1
    // selects parameter 0, a string. In 5 | printf "%d" numIn is 2, and the value goes to the
    // variadic parameter.
    if (sig.variadic && numIn - 1 < numFixed) p = &sig.params[numIn - 1];
    argv.push_back(ValidateType(*final, *p));
  }
  Context ctx;
  Result<Value> r = invoke(Args(argv.data(), argv.size()), ctx);
  if (!r) {
    // A fatal error keeps its message without the template position and call name that Errorf
    // would add.
    if (r.error().fatal()) throw ExecFailure{r.error().message(), true};
    // Evaluating the arguments has moved node_, so it is set back to the call before reporting.
    node_ = node;
    Errorf(fmt::format("error calling {}: {}", name, r.error().message()));
  }
  return std::move(*r);
}

// The first switch handles nodes whose value is known only at run time and checks the result
// against the parameter. Literals come after it and are judged by the parameter's type: the flags
// on a number node let one literal serve as an integer or as a float.
Value Exec::EvalArg(const Value& dot, const Param& p, const Node* n, bool keepInvalid) {
  node_ = n;
  switch (n->type) {
    case NodeType::Dot:
      return ValidateType(dot, p, keepInvalid);
    case NodeType::Nil:
      if (p.kind == ParamKind::Any) return keepInvalid ? Value() : Value::Nil();
      // A nil given for an object parameter becomes a null object of that type, so the callee
      // still sees the type it expects.
      if (p.kind == ParamKind::Object) return Value::Object(static_cast<void*>(nullptr), *p.type);
      Errorf("cannot assign nil to " + ParamName(p));
    case NodeType::Field:
      return ValidateType(EvalFieldNode(dot, static_cast<const FieldNode*>(n), {}, nullptr), p,
                          keepInvalid);
    case NodeType::Variable:
      return ValidateType(EvalVariableNode(dot, static_cast<const VariableNode*>(n), {}, nullptr),
                          p, keepInvalid);
    case NodeType::Pipe:
      return ValidateType(EvalNestedPipeline(dot, static_cast<const PipeNode*>(n)), p, keepInvalid);
    case NodeType::Identifier: {
      const auto* id = static_cast<const IdentifierNode*>(n);
      return ValidateType(EvalFunction(dot, id, id, {}, nullptr), p, keepInvalid);
    }
    case NodeType::Chain:
      return ValidateType(EvalChainNode(dot, static_cast<const ChainNode*>(n), {}, nullptr), p,
                          keepInvalid);
    default:
      break;
  }
  node_ = n;
  switch (p.kind) {
    case ParamKind::Bool:
      if (n->type == NodeType::Bool) return Value(static_cast<const BoolNode*>(n)->truth);
      Errorf("expected bool; found " + n->String());
    case ParamKind::Float:
      if (n->type == NodeType::Number && static_cast<const NumberNode*>(n)->isFloat) {
        return Value(static_cast<const NumberNode*>(n)->floatValue);
      }
      Errorf("expected float; found " + n->String());
    case ParamKind::Int:
      if (n->type == NodeType::Number && static_cast<const NumberNode*>(n)->isInt) {
        return Value(static_cast<const NumberNode*>(n)->intValue);
      }
      Errorf("expected integer; found " + n->String());
    case ParamKind::String:
      if (n->type == NodeType::String) return static_cast<const StringNode*>(n)->value;
      Errorf("expected string; found " + n->String());
    case ParamKind::Any:
      switch (n->type) {
        case NodeType::Bool:
          return Value(static_cast<const BoolNode*>(n)->truth);
        case NodeType::Number:
          return IdealConstant(static_cast<const NumberNode*>(n));
        case NodeType::String:
          return static_cast<const StringNode*>(n)->value;
        default:
          break;
      }
      break;
    default:
      break;
  }
  Errorf(fmt::format("can't handle {} for arg of type {}", n->String(), ParamName(p)));
}

// Settles nil before calling Accepts: for Any it stays nil, for an object it becomes a typed null,
// and for other parameters it is an error. Other values are returned unconverted.
Value Exec::ValidateType(const Value& v, const Param& p, bool keepInvalid) {
  if (!v.IsValid() || v.kind() == Kind::Nil) {
    if (p.kind == ParamKind::Any) return keepInvalid || v.IsValid() ? v : Value::Nil();
    if (p.kind == ParamKind::Object) return Value::Object(static_cast<void*>(nullptr), *p.type);
    Errorf("invalid value; expected " + ParamName(p));
  }
  if (!Accepts(p, v)) {
    Errorf("wrong type for value; expected " + ParamName(p) + "; got " + v.TypeName());
  }
  return v;
}

// Searches from the newest variable down, so an inner declaration hides an outer one of the same
// name, and stops at base_, out of reach of the calling template's variables. The reference is
// valid only until the stack next grows or shrinks, so use it at once.
Value& Exec::VarRef(std::string_view name) {
  for (size_t i = vars_.size(); i > base_; i--) {
    if (vars_[i - 1].name == name) return vars_[i - 1].value;
  }
  Errorf("undefined variable: " + std::string(name));
}

}  // namespace

// Installs a splitter for the current thread and remembers the one before it; null turns splitting
// off. Scopes must end in reverse order and on the thread that created them, because the pointer
// is thread-local.
SplitScope::SplitScope(const RangeSplitter* splitter)
    : previous_(std::exchange(tSplitter, splitter)) {}

SplitScope::~SplitScope() { tSplitter = previous_; }

// Appends to out and leaves what was written before a failure in place.
Error ExecuteTree(const Set& set, const Tree& tree, const Value& data, std::string& out) {
  // An execution started from a method finds a depth above zero and keeps the outer start, so its
  // stack use is counted together with that of its caller.
  if (tDepth == 0) tStackStart = StackAddress();
  Exec exec(set, out);
  try {
    exec.Run(tree, data);
  } catch (const ExecFailure& failure) {
    return failure.fatal ? Error::Fatal(failure.message) : Error(failure.message);
  }
  return Error();
}

// Calls a function with values that are already evaluated. It applies the same rules for counts,
// nil and types as EvalCall, but returns errors instead of throwing, so function bodies can use
// it. A variadic signature must have at least one parameter, or numIn - 1 would wrap.
Result<Value> CallFunction(const Function& fn, std::string_view name, Args args, Context& ctx) {
  const std::vector<Param>& params = fn.sig.params;
  size_t numIn = params.size();
  if (fn.sig.variadic) {
    if (args.size() < numIn - 1) {
      return Error(fmt::format("wrong number of args for {}: got {} want at least {}", name,
                               args.size(), numIn - 1));
    }
  } else if (args.size() != numIn) {
    return Error(
        fmt::format("wrong number of args for {}: got {} want {}", name, args.size(), numIn));
  }
  // Arguments are copied because nil ones may have to be replaced by a typed null object.
  ArgBuffer argv;
  for (size_t i = 0; i < args.size(); i++) {
    // With parameters (string, any...) and three arguments, argument 0 is checked against the
    // string and arguments 1 and 2 against the last parameter.
    const Param& p = fn.sig.variadic && i >= numIn - 1 ? params.back() : params[i];
    const Value& a = args[i];
    if (!a.IsValid() || a.kind() == Kind::Nil) {
      if (p.kind == ParamKind::Any) {
        argv.push_back(Value::Nil());
      } else if (p.kind == ParamKind::Object) {
        argv.push_back(Value::Object(static_cast<void*>(nullptr), *p.type));
      } else {
        return Error(fmt::format("arg {}: value is nil; should be of type {}", i, ParamName(p)));
      }
      continue;
    }
    if (!Accepts(p, a)) {
      return Error(
          fmt::format("arg {}: value has type {}; should be {}", i, a.TypeName(), ParamName(p)));
    }
    argv.push_back(a);
  }
  return fn.body(Args(argv.data(), argv.size()), ctx);
}

// Lets a function body call a function value it was given. Messages use the function's own name,
// since the expression in the template is not known here.
Result<Value> Context::Call(const Value& fn, Args args) {
  if (fn.kind() != Kind::Func) {
    if (!fn.IsValid() || fn.IsNil()) return Error("call of nil");
    return Error("non-function of type " + fn.TypeName());
  }
  return CallFunction(*fn.AsFunc(), fn.AsFunc()->name, args, *this);
}

}  // namespace kelvara::tmpl

// Execution of parsed templates. The state of one execution (variables, the
// current template, the node being evaluated) lives here, never in the tree.
#pragma once

#include <functional>
#include <string>

#include "base/error.h"
#include "template/node.h"
#include "template/value.h"

namespace kelvara::tmpl {

class Set;

// Nested template calls, blocks and parenthesised pipelines deeper than this
// stop the execution with "exceeded maximum template depth (N)". The count
// goes on across executions started from inside a method on the same thread,
// so it bounds the stack as a whole.
constexpr int kMaxExecDepth = 5000;

struct Reach;

// Runs the passes of a long range on several threads, for executions whose
// result cannot depend on the order anything runs in (see SplitScope).
class RangeSplitter {
 public:
  virtual ~RangeSplitter() = default;
  // Whether passes of a body that reaches `reach` (and neither breaks nor
  // assigns variables) give the same whichever runs first, on any thread.
  virtual bool Safe(const Reach& reach) const = 0;
  // Calls run(k) for every k in [0, count), side by side, each with what it
  // prints and the error lines it notes kept apart; then passes those on in
  // order, up to the first k for which run returned false.
  virtual void ForEach(size_t count, const std::function<bool(size_t)>& run) const = 0;
};

// While alive, executions on this thread run the passes of a range over
// thousands of items whose body `splitter` finds safe in chunks side by
// side, each chunk with its own copy of the variables, and join their
// output in order; the first error in item order is the one returned, as
// one pass after another would return it. Null runs everything in order.
class SplitScope {
 public:
  explicit SplitScope(const RangeSplitter* splitter);
  ~SplitScope();
  SplitScope(const SplitScope&) = delete;
  SplitScope& operator=(const SplitScope&) = delete;

 private:
  const RangeSplitter* previous_;
};

// Runs `tree` of `set` with `data` as dot and $, appending to `out`.
Error ExecuteTree(const Set& set, const Tree& tree, const Value& data, std::string& out);

// Calls `fn` with `args`, checked against its signature; `name` is how
// error texts name the function.
Result<Value> CallFunction(const Function& fn, std::string_view name, Args args, Context& ctx);

}  // namespace kelvara::tmpl

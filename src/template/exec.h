// Execution of parsed templates. The state of one execution (variables, the
// current template, the node being evaluated) lives here, never in the tree.
#pragma once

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

// Runs `tree` of `set` with `data` as dot and $, appending to `out`.
Error ExecuteTree(const Set& set, const Tree& tree, const Value& data, std::string& out);

// Calls `fn` with `args`, checked against its signature; `name` is how
// error texts name the function.
Result<Value> CallFunction(const Function& fn, std::string_view name, Args args, Context& ctx);

}  // namespace kelvara::tmpl

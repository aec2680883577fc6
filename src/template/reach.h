// What running a template can reach, read from its parse trees without
// running it: the functions it calls and the fields or methods it asks for,
// told apart by whether they are asked of the value the template was run
// with (dot at the top, or $) or of anything else.
#pragma once

#include <set>
#include <string>
#include <string_view>

namespace kelvara::tmpl {

class Set;

struct Reach {
  std::set<std::string, std::less<>> functions;
  // Names asked directly of the value the template runs with.
  std::set<std::string, std::less<>> ofData;
  // Names asked of anything else (a range element, a variable, a result).
  std::set<std::string, std::less<>> ofOthers;
  // A template called that is not in the set: nothing is known of it.
  bool unknown = false;
  // A {{break}} or an assignment to a variable: one pass of a range's body
  // can change what the passes after it do.
  bool carries = false;
};

struct BranchNode;

// The reach of member `name` of `set` and of every template it calls.
Reach ReachOf(const Set& set, std::string_view name);

// The reach of one pass of the body of `range`, a range node of a tree of
// `set`, and of every template it calls. Names asked of $ count as asked of
// others (the body may run in a template that $ is not the data of).
Reach ReachOfBody(const Set& set, const BranchNode& range);

}  // namespace kelvara::tmpl

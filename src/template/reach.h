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
};

// The reach of member `name` of `set` and of every template it calls.
Reach ReachOf(const Set& set, std::string_view name);

}  // namespace kelvara::tmpl

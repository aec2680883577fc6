// Fuzzes the lexer and parser, and runs whatever parses on a small data
// value: no input may crash, hang or overflow the stack.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "template/set.h"

using kelvara::tmpl::Set;
using kelvara::tmpl::Value;
using kelvara::tmpl::ValueList;
using kelvara::tmpl::ValueMap;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Value dot = [] {
    ValueMap m;
    m["A"] = Value::List({1, "x", 2.5});
    m["M"] = Value::Map({{"k", "v"}});
    m["S"] = "text";
    m["N"] = 3;
    return Value::Map(std::move(m));
  }();
  std::string_view text(reinterpret_cast<const char*>(data), size);
  Set set("fuzz");
  if (set.Parse("t", text)) return 0;
  // {{range N}} with a large N is a legitimate long loop, not a fault:
  // texts with numbers of four or more digits are only parsed.
  int run = 0;
  for (char c : text) {
    run = (c >= '0' && c <= '9') ? run + 1 : 0;
    if (run >= 4) return 0;
  }
  std::string out;
  for (const std::string& name : set.Names()) {
    out.clear();
    (void)set.Execute(name, dot, out);
  }
  return 0;
}

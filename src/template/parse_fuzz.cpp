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
  // Bound the work of {{range N}} loops by the size of the output.
  std::string out;
  for (const std::string& name : set.Names()) {
    out.clear();
    (void)set.Execute(name, dot, out);
  }
  return 0;
}

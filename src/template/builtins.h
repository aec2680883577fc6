// The functions every template has: and or not len index slice print printf
// println html js urlquery eq ne lt le gt ge call.
#pragma once

#include <string>
#include <string_view>

#include "template/value.h"

namespace kelvara::tmpl {

enum class Builtin : uint8_t { None, And, Or, Call, Other };

struct BuiltinFunction {
  Builtin kind;
  Function fn;
};

// The builtin named `name`, or null.
const BuiltinFunction* FindBuiltin(std::string_view name);
inline bool IsBuiltin(std::string_view name) { return FindBuiltin(name) != nullptr; }

// Go's comparison rules, shared by eq and the ordering functions.
Result<bool> Equal(const Value& a, const Value& b);
Result<bool> Less(const Value& a, const Value& b);

// The escapers behind html, js and urlquery.
void AppendHtmlEscaped(std::string& out, std::string_view s);
void AppendJsEscaped(std::string& out, std::string_view s);
void AppendQueryEscaped(std::string& out, std::string_view s);

}  // namespace kelvara::tmpl

// Printing of values with the rules and verbs of Go's fmt package: what
// {{.}}, print, println and printf write.
#pragma once

#include <string>
#include <string_view>

#include "template/value.h"

namespace kelvara::tmpl {

// fmt.Sprint: operands in their %v form, a blank between two operands when
// neither is a text.
void AppendSprint(std::string& out, Args args);
// fmt.Sprintln: blanks between all operands, a line feed at the end.
void AppendSprintln(std::string& out, Args args);
// fmt.Sprintf, with Go's verbs, flags, widths and precisions, and its
// "%!d(string=x)", "%!d(MISSING)" and "%!(EXTRA ...)" forms.
void AppendSprintf(std::string& out, std::string_view format, Args args);

// strconv.Quote: a double-quoted Go string literal.
void AppendQuoted(std::string& out, std::string_view s);
// strconv.FormatFloat(f, 'g', -1, 64): the shortest form that reads back.
void AppendFloat(std::string& out, double f);
// Time.String(): "2006-01-02 15:04:05.999999999 -0700 MST".
std::string TimeString(const Time& t);

}  // namespace kelvara::tmpl

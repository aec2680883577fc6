// The manual page and the bash completion, both made from the option table.
#pragma once

#include <string>

namespace kelvara::cli {

// kelvara(1) in roff (man macros).
std::string ManualPage();

// A bash completion script for kelvara: options, their values, the
// configuration path.
std::string BashCompletion();

}  // namespace kelvara::cli

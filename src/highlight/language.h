// Finding the grammar for a fence's language word, or guessing it from the code.
#pragma once

#include <string>
#include <string_view>

namespace kelvara::highlight {

// The name under which plain text is known (also txt, plain, plaintext):
// a block in it is written without token colours and never guessed.
inline constexpr std::string_view kPlainText = "text";

// The registry name of the language the word names: exact name or alias, then
// lower-cased, then as a file extension, then as a file name. Empty if none.
std::string FindLanguage(std::string_view word);

// The language whose detector scores the code highest (strictly positive);
// empty when none does.
std::string GuessLanguage(std::string_view code);

}  // namespace kelvara::highlight

#include "highlight/language.h"

namespace kelvara::highlight {

std::string GuessLanguage(std::string_view) { return {}; }

}  // namespace kelvara::highlight

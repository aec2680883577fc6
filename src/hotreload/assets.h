// Script texts built into the program; generated from client.js and the
// DOM-morphing library at build time.
#pragma once

#include <string_view>

namespace kelvara::hotreload {

// The morphdom library, which defines the global function `morphdom`.
extern const std::string_view kMorphdomScript;
// The hot-reload client.
extern const std::string_view kClientScript;

}  // namespace kelvara::hotreload

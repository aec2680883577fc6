// The media type of a served file: from its extension, else from its first
// bytes.
#pragma once

#include <string>
#include <string_view>

namespace kelvara::hotreload {

// The type for a file name's extension (ASCII case ignored); empty when the
// extension is unknown.
std::string_view TypeByExtension(std::string_view name);
// Guesses the type of content from (at most) its first 512 bytes.
std::string_view SniffContentType(std::string_view head);

}  // namespace kelvara::hotreload

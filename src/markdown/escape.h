// Escaping of text, attribute values and link destinations in written HTML.
#pragma once

#include <string>
#include <string_view>

namespace kelvara::render {

// Appends `text` with &, <, > and " written as entities.
void AppendEscapedHtml(std::string& out, std::string_view text);
// Appends a link destination: bytes outside the URL-safe set are
// percent-encoded, & and ' written as entities.
void AppendEscapedHref(std::string& out, std::string_view url);

}  // namespace kelvara::render

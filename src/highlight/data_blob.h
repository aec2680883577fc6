// Access to the embedded grammar and theme blob.
#pragma once

#include <string_view>

namespace kelvara::highlight {

// The whole blob as gen/make_data.js wrote it.
std::string_view DataBlob();

}  // namespace kelvara::highlight

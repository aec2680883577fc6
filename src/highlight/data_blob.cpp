// The grammar and theme blob, built by gen/make_data.js, linked in as is.
#include "highlight/data_blob.h"

asm(".section .rodata\n"
    ".balign 16\n"
    ".global kh_blob_begin\n"
    "kh_blob_begin:\n"
    ".incbin \"" KH_BLOB_PATH
    "\"\n"
    ".global kh_blob_end\n"
    "kh_blob_end:\n"
    ".byte 0\n"
    ".previous\n");

extern "C" const char kh_blob_begin[];
extern "C" const char kh_blob_end[];

namespace kelvara::highlight {

std::string_view DataBlob() {
  return std::string_view(kh_blob_begin, static_cast<size_t>(kh_blob_end - kh_blob_begin));
}

}  // namespace kelvara::highlight

# Markdown rendering links cmark-gfm and its extensions.
pkg_check_modules(CMARKGFM REQUIRED IMPORTED_TARGET libcmark-gfm)
list(APPEND KELVARA_EXTRA_LIBS PkgConfig::CMARKGFM)

# Markdown rendering links cmark-gfm and its extensions.
pkg_check_modules(CMARKGFM REQUIRED IMPORTED_TARGET libcmark-gfm)
target_link_libraries(kelvara_markdown PUBLIC PkgConfig::CMARKGFM)

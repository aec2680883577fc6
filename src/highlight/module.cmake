# Syntax highlighting: Oniguruma for the grammars' regular expressions, zlib
# for the embedded grammar and theme blob, which is generated at build time
# from the pinned npm packages and pulled into the library with .incbin.
pkg_check_modules(ONIGURUMA REQUIRED IMPORTED_TARGET oniguruma)
pkg_check_modules(ZLIB_PC REQUIRED IMPORTED_TARGET zlib)
find_program(NODE_EXECUTABLE node REQUIRED)

set(KH_DIR ${CMAKE_SOURCE_DIR}/src/highlight)
set(KH_MODULES ${CMAKE_SOURCE_DIR}/deps/node_modules)
set(KH_BLOB ${CMAKE_BINARY_DIR}/highlight/highlight_data.bin)
file(GLOB KH_STYLES CONFIGURE_DEPENDS ${KH_DIR}/styles/*.json)
add_custom_command(
  OUTPUT ${KH_BLOB}
  COMMAND ${NODE_EXECUTABLE} ${KH_DIR}/gen/make_data.js ${KH_MODULES} ${KH_DIR}/styles ${KH_BLOB}
  DEPENDS ${KH_DIR}/gen/make_data.js ${KH_STYLES}
          ${KH_MODULES}/tm-grammars/package.json ${KH_MODULES}/tm-themes/package.json
  COMMENT "Packing grammars and themes"
  VERBATIM)
list(APPEND KELVARA_EXTRA_SOURCES ${KH_BLOB})
set_source_files_properties(${KH_DIR}/data_blob.cpp PROPERTIES
  OBJECT_DEPENDS ${KH_BLOB}
  COMPILE_DEFINITIONS "KH_BLOB_PATH=\"${KH_BLOB}\"")
list(APPEND KELVARA_EXTRA_LIBS PkgConfig::ONIGURUMA PkgConfig::ZLIB_PC)

# Dumps our themed tokens as JSON for the comparison with Shiki.
add_executable(highlight_dump ${KH_DIR}/tools/highlight_dump.cc)
target_link_libraries(highlight_dump PRIVATE kelvara_core)

add_test(NAME highlight_shiki_agreement
  COMMAND ${NODE_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/highlight/shiki_compare.js
          $<TARGET_FILE:highlight_dump> ${CMAKE_SOURCE_DIR}/tests/highlight/samples)
set_tests_properties(highlight_shiki_agreement PROPERTIES TIMEOUT 600)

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
target_sources(kelvara_highlight PRIVATE ${KH_BLOB})
set_source_files_properties(${KH_DIR}/data_blob.cpp PROPERTIES
  OBJECT_DEPENDS ${KH_BLOB}
  COMPILE_DEFINITIONS "KH_BLOB_PATH=\"${KH_BLOB}\"")
# Oniguruma is opened at run time with its symbols kept local (see regex.cpp),
# so only its headers are used here.
target_include_directories(kelvara_highlight PRIVATE ${ONIGURUMA_INCLUDE_DIRS})
target_link_libraries(kelvara_highlight PUBLIC PkgConfig::ZLIB_PC ${CMAKE_DL_LIBS})

# Dumps our themed tokens as JSON for the comparison with Shiki.
add_executable(highlight_dump ${KH_DIR}/tools/highlight_dump.cc)
target_link_libraries(highlight_dump PRIVATE kelvara_core)

add_test(NAME highlight_shiki_agreement
  COMMAND ${NODE_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/highlight/shiki_compare.js
          $<TARGET_FILE:highlight_dump> ${CMAKE_SOURCE_DIR}/tests/highlight/samples)
set_tests_properties(highlight_shiki_agreement PROPERTIES TIMEOUT 600)

# Sanitizer builds are Debug builds; the tokenizer and grammar loader are hot
# enough that they are optimised there too, to keep test times sane.
if(KELVARA_SANITIZE)
  file(GLOB KH_SOURCES ${KH_DIR}/*.cpp)
  list(FILTER KH_SOURCES EXCLUDE REGEX "_(test|fuzz|bench)\\.cpp$")
  set_source_files_properties(${KH_SOURCES} PROPERTIES COMPILE_OPTIONS "-O1")
endif()

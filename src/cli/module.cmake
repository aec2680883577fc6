# The version comes from the project; the manual page and the bash completion
# are written at build time from the option table by kelvara_docgen.
target_compile_definitions(kelvara_cli PRIVATE KELVARA_VERSION="${PROJECT_VERSION}")

add_executable(kelvara_docgen ${CMAKE_SOURCE_DIR}/src/cli/docgen.cpp)
target_include_directories(kelvara_docgen PRIVATE ${CMAKE_BINARY_DIR}/layers/cli)
target_link_libraries(kelvara_docgen PRIVATE kelvara_cli)

find_program(KELVARA_GZIP gzip REQUIRED)
set(KELVARA_MAN ${CMAKE_BINARY_DIR}/kelvara.1)
set(KELVARA_COMPLETION ${CMAKE_BINARY_DIR}/kelvara.bash-completion)
add_custom_command(
  OUTPUT ${KELVARA_MAN} ${KELVARA_MAN}.gz ${KELVARA_COMPLETION}
  COMMAND kelvara_docgen man ${KELVARA_MAN}
  # -n: no name or time in the header, so the file is the same on every build.
  COMMAND ${KELVARA_GZIP} -9nkf ${KELVARA_MAN}
  COMMAND kelvara_docgen bash-completion ${KELVARA_COMPLETION}
  DEPENDS kelvara_docgen
  COMMENT "Writing the manual page and the bash completion"
  VERBATIM)
add_custom_target(kelvara_manual ALL DEPENDS ${KELVARA_MAN}.gz ${KELVARA_COMPLETION})

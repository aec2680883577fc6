# Page headers in YAML form are read with yaml-cpp.
pkg_check_modules(YAMLCPP REQUIRED IMPORTED_TARGET yaml-cpp)
list(APPEND KELVARA_EXTRA_LIBS PkgConfig::YAMLCPP)

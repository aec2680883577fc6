# Page headers in YAML form are read with yaml-cpp.
pkg_check_modules(YAMLCPP REQUIRED IMPORTED_TARGET yaml-cpp)
target_link_libraries(kelvara_site PUBLIC PkgConfig::YAMLCPP)

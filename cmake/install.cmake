# Where Debian expects things: the binary in bin, the manual page compressed in
# man1, the bash completion where bash-completion loads it on demand, the
# licence as the package's copyright file and the user guide beside it.
# `make install PREFIX=... DESTDIR=...`; `make package` builds a .deb.
include(GNUInstallDirs)
install(TARGETS kelvara RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${KELVARA_MAN}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${KELVARA_COMPLETION} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME kelvara)
install(FILES ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)
if(EXISTS ${CMAKE_SOURCE_DIR}/docs)
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelvara)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "static site generator with incremental builds and live reload")
set(CPACK_PACKAGE_DESCRIPTION "kelvara builds a site from one configuration file, a source \
tree and templates: rules send files through processors (Markdown, templates, tags, \
pagination, external programs), builds are incremental, and watch mode serves the site and \
reloads open pages in the browser.")
set(CPACK_PACKAGE_CONTACT "kelvara developers <kelvara@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
# The libraries the binary links come from dpkg-shlibdeps; Oniguruma is opened
# at run time, so no linker entry names it.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libonig5")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "bash-completion")
set(CPACK_STRIP_FILES ON)
include(CPack)

# Watch mode and the development server: Boost.Beast/Asio (header-only), the
# hot-reload client and morphdom built into the binary, and the browser test.
set(KELVARA_MORPHDOM_JS ${CMAKE_SOURCE_DIR}/deps/node_modules/morphdom/dist/morphdom-umd.min.js)
if(NOT EXISTS ${KELVARA_MORPHDOM_JS})
  message(FATAL_ERROR "morphdom is missing: run scripts/install-deps.sh")
endif()
set(KELVARA_HOTRELOAD_ASSETS ${CMAKE_BINARY_DIR}/generated/hotreload/assets.cpp)
add_custom_command(
  OUTPUT ${KELVARA_HOTRELOAD_ASSETS}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated/hotreload
  COMMAND ${CMAKE_COMMAND} "-DOUT=${KELVARA_HOTRELOAD_ASSETS}"
          "-DNAMES=kMorphdomScript|kClientScript"
          "-DFILES=${KELVARA_MORPHDOM_JS}|${CMAKE_SOURCE_DIR}/src/hotreload/client.js"
          -P ${CMAKE_SOURCE_DIR}/src/hotreload/embed.cmake
  DEPENDS ${KELVARA_MORPHDOM_JS} ${CMAKE_SOURCE_DIR}/src/hotreload/client.js
          ${CMAKE_SOURCE_DIR}/src/hotreload/embed.cmake
  COMMENT "Embedding the hot-reload scripts"
  VERBATIM)
target_sources(kelvara_hotreload PRIVATE ${KELVARA_HOTRELOAD_ASSETS})

# A small watch-mode program for the browser test: copies a source tree into
# an output tree on every change and serves it.
add_executable(hotreload_driver ${CMAKE_SOURCE_DIR}/tests/hotreload/hotreload_driver.cpp)
target_link_libraries(hotreload_driver PRIVATE kelvara_core)

find_program(KELVARA_NODE node)
find_program(KELVARA_CHROMIUM chromium)
# ON runs the end-to-end browser test against `kelvara -w` instead of the
# driver, once the command line has its build cycle.
option(KELVARA_BROWSER_WITH_KELVARA "Run the browser test against kelvara -w" OFF)
if(KELVARA_BROWSER_WITH_KELVARA)
  set(KELVARA_BROWSER_SERVER --kelvara $<TARGET_FILE:kelvara>)
else()
  set(KELVARA_BROWSER_SERVER --driver $<TARGET_FILE:hotreload_driver>)
endif()
if(KELVARA_NODE AND KELVARA_CHROMIUM)
  add_test(NAME hotreload_browser
           COMMAND ${KELVARA_NODE} ${CMAKE_SOURCE_DIR}/tests/browser/hotreload_browser.js
                   ${KELVARA_BROWSER_SERVER})
  # The same browser test against the real command line in watch mode.
  add_test(NAME hotreload_browser_kelvara
           COMMAND ${KELVARA_NODE} ${CMAKE_SOURCE_DIR}/tests/browser/hotreload_browser.js
                   --kelvara $<TARGET_FILE:kelvara>)
  add_test(NAME hotreload_client
           COMMAND ${KELVARA_NODE} ${CMAKE_SOURCE_DIR}/tests/browser/hotreload_client.js
                   --driver $<TARGET_FILE:hotreload_driver>)
  # Build errors over the page, a fatal error in a rebuild, a vanished page.
  add_test(NAME watch_overlay
           COMMAND ${KELVARA_NODE} ${CMAKE_SOURCE_DIR}/tests/browser/watch_overlay.js
                   $<TARGET_FILE:kelvara>)
  set_tests_properties(hotreload_browser hotreload_browser_kelvara hotreload_client watch_overlay
                       PROPERTIES TIMEOUT 180)
endif()

# Fails when a parameterised test shows its parameter as raw bytes in the
# test list (and so in every CTest line): such a case needs a PrintTo that
# prints its name.
#   cmake -DTESTS=path/to/kelvara_tests -P readable_names.cmake
execute_process(COMMAND ${TESTS} --gtest_list_tests OUTPUT_VARIABLE list RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${TESTS} --gtest_list_tests failed: ${rc}")
endif()
string(REGEX MATCHALL "[^\n]*-byte object <[^\n]*" raw "${list}")
if(raw)
  string(REPLACE ";" "\n" raw "${raw}")
  message(FATAL_ERROR "parameters printed as bytes; give their type a PrintTo:\n${raw}")
endif()

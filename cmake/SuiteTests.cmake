# kv_add_suite_tests(<target> LABEL <label> ENVIRONMENT <var=value>...): one test per test suite of a
# GoogleTest binary, each a run of the binary filtered to that suite, instead of one per test.
# The sanitizer builds use it: a sanitized binary spends about half a second starting (relocations,
# the sanitizer's own set-up, the tests' static tables) whatever it runs, which one process per test
# pays thousands of times. A failing suite's output names the failing tests.
set(KV_LIST_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/ListTestSuites.cmake)

function(kv_add_suite_tests target)
  cmake_parse_arguments(arg "" "LABEL" "ENVIRONMENT" ${ARGN})
  set(list_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.txt)
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
  # The suites are listed when the binary is linked, as gtest_discover_tests lists its tests.
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D exe=$<TARGET_FILE:${target}> -D out=${list_file} -P ${KV_LIST_SUITES_SCRIPT}
    VERBATIM)
  # ctest reads this file when it starts and adds a test per listed suite.
  file(GENERATE OUTPUT ${include_file} CONTENT "\
if(NOT EXISTS [==[${list_file}]==])
  add_test([==[${target}_NOT_BUILT]==] [==[${target}_NOT_BUILT]==])
  return()
endif()
file(STRINGS [==[${list_file}]==] kv_suites)
foreach(kv_suite IN LISTS kv_suites)
  add_test(\"\${kv_suite}\" [==[$<TARGET_FILE:${target}>]==] \"--gtest_filter=\${kv_suite}.*\")
  set_tests_properties(\"\${kv_suite}\" PROPERTIES LABELS [==[${arg_LABEL}]==]
    ENVIRONMENT [==[${arg_ENVIRONMENT}]==])
endforeach()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()

# kv_add_suite_tests(<target> LABEL <label> ENVIRONMENT <var=value>...): the suites of a GoogleTest
# binary run a few at a time, KV_SUITES_PER_TEST suites in each run of the binary (filtered to them),
# instead of one run per test. The sanitizer builds use it: a sanitized binary spends most of a
# second starting and ending (relocations, the sanitizer's own set-up and leak check, the tests'
# static tables) whatever it runs, which one process per test pays thousands of times, and one per
# suite still hundreds. A test is named by its suites joined with "+" (ctest -R finds a suite by its
# name); a failing run's output names the failing tests. A group takes every n-th suite of the list
# rather than n neighbours: the suites of one file, which are neighbours, are often alike in speed,
# and slow ones in one group would make the longest test of the stage.
set(KV_LIST_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/ListTestSuites.cmake)
set(KV_SUITES_PER_TEST 6 CACHE STRING "GoogleTest suites run by one test of the sanitizer builds")

function(kv_add_suite_tests target)
  cmake_parse_arguments(arg "" "LABEL" "ENVIRONMENT" ${ARGN})
  set(list_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.txt)
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
  # The suites are listed when the binary is linked, as gtest_discover_tests lists its tests.
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D exe=$<TARGET_FILE:${target}> -D out=${list_file} -P ${KV_LIST_SUITES_SCRIPT}
    VERBATIM)
  # ctest reads this file when it starts and adds a test per group of listed suites.
  file(GENERATE OUTPUT ${include_file} CONTENT "\
if(NOT EXISTS [==[${list_file}]==])
  add_test([==[${target}_NOT_BUILT]==] [==[${target}_NOT_BUILT]==])
  return()
endif()
file(STRINGS [==[${list_file}]==] kv_suites)
list(LENGTH kv_suites kv_count)
math(EXPR kv_groups \"(\${kv_count} + ${KV_SUITES_PER_TEST} - 1) / ${KV_SUITES_PER_TEST}\")
set(kv_group_index 0)
while(kv_group_index LESS kv_groups)
  set(kv_group \"\")
  set(kv_index \${kv_group_index})
  while(kv_index LESS kv_count)
    list(GET kv_suites \${kv_index} kv_suite)
    list(APPEND kv_group \${kv_suite})
    math(EXPR kv_index \"\${kv_index} + \${kv_groups}\")
  endwhile()
  list(JOIN kv_group + kv_name)
  list(JOIN kv_group .*: kv_filter)
  add_test(\"\${kv_name}\" [==[$<TARGET_FILE:${target}>]==] \"--gtest_filter=\${kv_filter}.*\")
  set_tests_properties(\"\${kv_name}\" PROPERTIES LABELS [==[${arg_LABEL}]==]
    ENVIRONMENT [==[${arg_ENVIRONMENT}]==])
  math(EXPR kv_group_index \"\${kv_group_index} + 1\")
endwhile()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()

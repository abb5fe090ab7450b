# cmake -D exe=<GoogleTest binary> -D out=<file> -P ListTestSuites.cmake
# Writes the names of the binary's test suites, one per line (typed and value-parameterised suites
# with their prefix and index, as --gtest_filter takes them).
execute_process(COMMAND ${exe} --gtest_list_tests OUTPUT_VARIABLE listing RESULT_VARIABLE rc
  TIMEOUT 120)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${exe} --gtest_list_tests failed (${rc}):\n${listing}")
endif()
# A suite's line starts in the first column and ends with a dot, before any "# TypeParam" comment.
# Matched on the whole text: the tests' lines may hold brackets, which would merge a CMake list's items.
string(REGEX MATCHALL "\n[^ \n#][^ \n]*\\.[ \n]" found "\n${listing}\n")
set(suites "")
foreach(match IN LISTS found)
  string(REGEX REPLACE "^\n(.*)\\.[ \n]$" "\\1" suite "${match}")
  string(APPEND suites "${suite}\n")
endforeach()
file(WRITE ${out}.tmp "${suites}")
file(RENAME ${out}.tmp ${out})

# Warnings are errors in our own code; third-party and generated code is compiled without them.
add_library(kv_warnings INTERFACE)
target_compile_options(kv_warnings INTERFACE
  -Wall -Wextra -Werror -Wno-unused-parameter -Wno-missing-field-initializers)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # RapidJSON 1.1's member iterators declare operator== in a way C++20 finds ambiguous with its
  # reversed form; the comparison itself is well defined, and the fix belongs in that library.
  target_compile_options(kv_warnings INTERFACE -Wno-ambiguous-reversed-operator)
endif()

# Test code (the tests, their support and the fuzz harnesses, not the code they test) is compiled
# with less optimisation: its compile is most of a build, and what it does takes little time at
# run time next to the engine it drives, which keeps the build type's level. GCC keeps -O1 (its
# warnings that need data-flow analysis stay on); clang's -O1 costs as much as -O2, so -O0.
option(KV_TEST_CODE_LOW_OPT "Compile test code with less optimisation than the code it tests" ON)
add_library(kv_test_code INTERFACE)
if(KV_TEST_CODE_LOW_OPT AND CMAKE_BUILD_TYPE MATCHES "^(RelWithDebInfo|Release)$")
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(kv_test_code INTERFACE -O1)
  else()
    target_compile_options(kv_test_code INTERFACE -O0)
  endif()
endif()

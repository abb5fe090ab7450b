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
# by GCC at -O1: its compile is most of the main build, and what it does takes little time next to
# the engine it drives, which keeps the build type's level. Clang's -O1 costs as much as its -O2,
# and with its -O0 for all test code (the support library's relays and peers too) the sanitizer
# builds' tests ran markedly slower on a loaded two-core machine (one missed a login timer): clang
# builds keep the build type's level for test support. Either compiler takes the test programs'
# own files at -O0 (kv_test_program_code in tests/CMakeLists.txt).
option(KV_TEST_CODE_LOW_OPT "Compile test code with less optimisation than the code it tests" ON)
add_library(kv_test_code INTERFACE)
if(KV_TEST_CODE_LOW_OPT AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_BUILD_TYPE MATCHES "^(RelWithDebInfo|Release)$")
  # Not for a test program's own files, which kv_test_program_code marks (the options of what a
  # target links come after its own, so an -O1 here would win over its -O0).
  target_compile_options(kv_test_code INTERFACE $<$<NOT:$<BOOL:$<TARGET_PROPERTY:KV_TEST_PROGRAM>>>:-O1>)
endif()

# Warnings are errors in our own code; third-party and generated code is compiled without them.
add_library(kv_warnings INTERFACE)
target_compile_options(kv_warnings INTERFACE
  -Wall -Wextra -Werror -Wno-unused-parameter -Wno-missing-field-initializers)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # RapidJSON 1.1's member iterators declare operator== in a way C++20 finds ambiguous with its
  # reversed form; the comparison itself is well defined, and the fix belongs in that library.
  target_compile_options(kv_warnings INTERFACE -Wno-ambiguous-reversed-operator)
endif()

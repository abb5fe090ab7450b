# cmake -D program=<test program> -D classes=<A,B,...> -P CheckClassChoice.cmake
# A program holding several QtTest classes runs the one its first argument names: the first, a
# middle and the last class of its list, each asked for by name, list their own functions (every
# line QtTest's -datatags writes starts with the class that ran), and a name the program does not
# hold is refused. (Each class's own test fails if the class is missing.)
set(ENV{QT_QPA_PLATFORM} offscreen)
string(REPLACE "," ";" classes "${classes}")
list(LENGTH classes count)
math(EXPR middle "${count} / 2")
math(EXPR last "${count} - 1")
list(GET classes 0 ${middle} ${last} chosen)
foreach(class IN LISTS chosen)
  execute_process(COMMAND ${program} ${class} -datatags RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${class}: the program exited with ${rc}\n${err}")
  endif()
  # What is left once the class's own lines go: another class's.
  string(REGEX REPLACE "(^|\n)${class} [^\n]*" "" rest "${out}")
  string(STRIP "${rest}" rest)
  if(NOT out MATCHES "^${class} " OR NOT rest STREQUAL "")
    string(SUBSTRING "${rest}" 0 200 rest)
    message(FATAL_ERROR "${class} was asked for, but the program ran another class:\n${rest}")
  endif()
endforeach()
execute_process(COMMAND ${program} NoSuchTestClass RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT rc EQUAL 2)
  message(FATAL_ERROR "an unknown class gave ${rc}, not the refusal (2)\n${err}")
endif()

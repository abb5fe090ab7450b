# Unity builds: a target's sources are compiled in batches of up to KV_UNITY_BATCH files, each batch
# one translation unit, so the headers they share (the standard library, Asio, GoogleTest, Qt, the
# engine's own) are parsed once per batch instead of once per file. Parsing them is most of what a
# cold build costs. KV_UNITY=OFF compiles each file on its own (an edit then rebuilds that file alone);
# scripts/standalone-check.py checks that the files of the batches still do.
#
# In a batch the file-local names of its files meet. cmake/unity_groups.py forms the batches at
# configure time from the files' text, so that files added later are placed too: two files share a
# batch only when neither declares at file scope, in an anonymous namespace or as static, a name
# the other declares or uses, neither defines a macro the other defines, both open the same
# namespaces with `using namespace` at namespace scope, and both or neither include the stack core's
# headers themselves. A file that defines a macro before an include, or includes a kernel header
# that clashes with the C library's (<linux/tcp.h>), compiles on its own. What it cannot see: two
# headers that declare the same name differently (that breaks the one-definition rule anyway), and
# forms it does not parse. Such a file is renamed apart, or listed in KV_UNITY_SKIP.
option(KV_UNITY "Compile each target's sources in batches (unity build)" ON)
# 16 files: fewer batches parse the same headers. Many batches stay smaller, kept apart by the rules
# above rather than by their size, so a cold main build gained only a little over batches of 8.
set(KV_UNITY_BATCH 16 CACHE STRING "Source files per unity batch")

# Files compiled on their own, relative to the source root.
set(KV_UNITY_SKIP
)

find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(KV_UNITY_GROUPS_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/unity_groups.py)

# The batch preamble: two of the C library's headers whose order with others matters. <linux/if.h>
# leaves out what <net/if.h> already defined, not the other way round; the stack core's TCP_MSS
# replaces the one of <netinet/tcp.h> (which Asio includes), not the other way round. So a file that
# includes the kernel's or the stack's header may follow one that includes the C library's.
set(KV_UNITY_PREAMBLE "#include <net/if.h>\n#include <netinet/tcp.h>")

# kv_unity_assign(<name> <out_var> <source>...): cmake/unity_groups.py's batches for the sources
# (absolute paths), as a list of "<batch> <path>" entries; a source not listed compiles on its own.
function(kv_unity_assign name out_var)
  set(batchable "")
  foreach(path ${ARGN})
    cmake_path(RELATIVE_PATH path BASE_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE rel)
    if(NOT rel IN_LIST KV_UNITY_SKIP)
      list(APPEND batchable ${path})
    endif()
  endforeach()
  set(list_file ${CMAKE_BINARY_DIR}/unity/${name}.sources)
  string(REPLACE ";" "\n" lines "${batchable}")
  file(WRITE ${list_file} "${lines}\n")
  execute_process(COMMAND ${Python3_EXECUTABLE} ${KV_UNITY_GROUPS_SCRIPT} ${KV_UNITY_BATCH} ${list_file}
    OUTPUT_VARIABLE assignment RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cmake/unity_groups.py failed for ${name}")
  endif()
  string(REPLACE "\n" ";" assignment "${assignment}")
  list(FILTER assignment INCLUDE REGEX "^[0-9]+ ")
  set(${out_var} ${assignment} PARENT_SCOPE)
endfunction()

# kv_unity(<target>...): the targets compile in batches. cmake/unity_groups.py makes the batches, so
# that no two files of one batch declare the same file-local name.
function(kv_unity)
  if(NOT KV_UNITY)
    return()
  endif()
  foreach(target ${ARGN})
    get_target_property(sources ${target} SOURCES)
    get_target_property(target_dir ${target} SOURCE_DIR)
    set(paths "")
    foreach(source ${sources})
      if(source MATCHES "\\.(cpp|c)$" AND NOT source MATCHES "^\\$<")
        cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${target_dir} NORMALIZE OUTPUT_VARIABLE path)
        list(APPEND paths ${path})
      endif()
    endforeach()
    kv_unity_assign(${target} assignment ${paths})
    foreach(line ${assignment})
      if(line MATCHES "^([0-9]+) (.+)$")
        set_property(SOURCE ${CMAKE_MATCH_2} TARGET_DIRECTORY ${target} PROPERTY UNITY_GROUP ${CMAKE_MATCH_1})
      endif()
    endforeach()
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP
      UNITY_BUILD_CODE_BEFORE_INCLUDE "${KV_UNITY_PREAMBLE}")
  endforeach()
endfunction()

# Fuzz targets of the app's readers of outside input (web API and update answers, the encrypted
# launch configuration, the sign-in page's messages): <parser>_fuzz.cpp with its seeds in
# <parser>_fuzz_corpus/ beside it. They link the app's core only (no widgets, no web engine), so the
# sanitizer build, which leaves the app out, builds them too (KV_APP_FUZZ): there they are libFuzzer
# binaries that scripts/fuzz.sh runs for a bounded time. Every build that builds them replays the
# corpus as a test (label "unit").
file(GLOB_RECURSE CORVANE_FUZZ_TARGETS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*_fuzz.cpp)
foreach(source ${CORVANE_FUZZ_TARGETS})
  get_filename_component(name ${source} NAME_WE)
  get_filename_component(dir ${source} DIRECTORY)
  set(corpus ${dir}/${name}_corpus)
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE corvane_core kv_warnings)
  if(KV_FUZZ)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    # Given -runs=0, libFuzzer replays the corpus and exits.
    add_test(NAME fuzz_corpus.${name} COMMAND ${name} -runs=0 ${corpus})
    if(TARGET fuzz_targets)
      add_dependencies(fuzz_targets ${name})
    endif()
    file(APPEND ${CMAKE_BINARY_DIR}/fuzz_targets.txt "${name} ${corpus}\n")
  else()
    # The corpus replay's main(), compiled once in tests/CMakeLists.txt.
    target_link_libraries(${name} PRIVATE kvfuzzcorpusmain)
    add_test(NAME fuzz_corpus.${name} COMMAND ${name} ${corpus})
  endif()
  set_tests_properties(fuzz_corpus.${name} PROPERTIES LABELS unit)
endforeach()

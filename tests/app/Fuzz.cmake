# Fuzz targets of the app's readers of outside input (web API and update answers, the encrypted
# launch configuration, the sign-in page's messages): <parser>_fuzz.cpp with its seeds in
# <parser>_fuzz_corpus/ beside it. They link the app's core only (no widgets, no web engine), so the
# sanitizer build, which leaves the app out, builds them too (KV_APP_FUZZ): there they are libFuzzer
# targets that scripts/fuzz.sh runs for a bounded time. Every build that builds them replays the
# corpus as a test (label "unit"). They are linked into one program (cmake/FuzzTargets.cmake).
file(GLOB_RECURSE CORVANE_FUZZ_TARGETS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*_fuzz.cpp)
include(${PROJECT_SOURCE_DIR}/cmake/FuzzTargets.cmake)
kv_fuzz_program(corvane_fuzz SOURCES ${CORVANE_FUZZ_TARGETS} LIBRARIES corvane_core)

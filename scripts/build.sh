#!/usr/bin/env bash
# Configures and builds one build tree.
#   scripts/build.sh            main build (gcc) in build/: everything
#   scripts/build.sh main T...  ... only the targets named (scripts/run.sh builds what the demonstration runs)
#   scripts/build.sh asan       clang with ASan, UBSan and the libFuzzer targets in build-asan/ (without the
#                               app: Qt WebEngine, not built with the sanitizers, trips them in its own code;
#                               the fuzz targets of the app's core are built, as they need no widgets)
#   scripts/build.sh tsan       clang with ThreadSanitizer in build-tsan/: the unit and namespace
#                               tests that run more than one thread (no fuzz targets, benchmarks,
#                               daemon or app)
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:-main}
[ $# -gt 0 ] && shift
jobs=${KV_JOBS:-$(nproc)}
# Let ccache share results between clones of the repository (paths are hashed relative to it).
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
# ... and cache the precompiled headers and the units built on them (ccache hashes the header's
# content; the compiler's own timestamp check and the definitions it records are what it would refuse).
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
# KV_LINE_TABLES=1 (scripts/test.sh sets it) builds with line tables only: stack traces keep their lines,
# the compile is a fifth shorter.
lines="-DKV_LINE_TABLES=$([ "${KV_LINE_TABLES:-0}" = 1 ] && echo ON || echo OFF)"
# KV_UNIT_TESTS=0 leaves the unit-test program out of the main build (scripts/test.sh runs the unit
# tests in the sanitizer build).
unit="-DKV_BUILD_UNIT_TESTS=$([ "${KV_UNIT_TESTS:-1}" = 0 ] && echo OFF || echo ON)"
case "$kind" in
  main)
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$lines" "$unit" >/dev/null
    targets=()
    for target in "$@"; do targets+=(--target "$target"); done
    cmake --build build -j "$jobs" "${targets[@]}"
    ;;
  asan)
    CC=clang CXX=clang++ cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DKV_SANITIZE=ON -DKV_FUZZ=ON -DKV_BUILD_BENCH=OFF -DKV_BUILD_APP=OFF -DKV_APP_FUZZ=ON "$lines" >/dev/null
    # What its stage runs: the unit tests and the fuzz targets (the namespace tests run in the other builds).
    cmake --build build-asan -j "$jobs" --target unit_tests fuzz_targets
    ;;
  tsan)
    CC=clang CXX=clang++ cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DKV_TSAN=ON -DKV_BUILD_BENCH=OFF -DKV_BUILD_APP=OFF "$lines" >/dev/null
    cmake --build build-tsan -j "$jobs" --target unit_tests netns_tests
    ;;
  *)
    echo "usage: $0 [main|asan|tsan]" >&2
    exit 2
    ;;
esac

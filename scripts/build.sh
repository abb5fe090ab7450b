#!/usr/bin/env bash
# Configures and builds one build tree.
#   scripts/build.sh            main build (gcc) in build/
#   scripts/build.sh asan       clang with ASan, UBSan and the libFuzzer targets in build-asan/ (without the
#                               app: Qt WebEngine, not built with the sanitizers, trips them in its own code)
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:-main}
jobs=${KV_JOBS:-$(nproc)}
# Let ccache share results between clones of the repository (paths are hashed relative to it).
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
case "$kind" in
  main)
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build build -j "$jobs"
    ;;
  asan)
    CC=clang CXX=clang++ cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DKV_SANITIZE=ON -DKV_FUZZ=ON -DKV_BUILD_BENCH=OFF -DKV_BUILD_APP=OFF >/dev/null
    cmake --build build-asan -j "$jobs"
    ;;
  *)
    echo "usage: $0 [main|asan]" >&2
    exit 2
    ;;
esac

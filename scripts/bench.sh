#!/usr/bin/env bash
# Builds and runs the benchmarks, printing their figures. Extra arguments go to Google Benchmark.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh main
exec ./build/bench/kvbench "$@"

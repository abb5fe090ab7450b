#!/usr/bin/env bash
# Builds and runs the benchmarks, printing their figures.
#   scripts/bench.sh [GOOGLE BENCHMARK OPTIONS]   the micro benchmarks (kvbench, then kvrelaybench: the
#                                                 figures against the tests' relay), then, as root, the
#                                                 whole path beside the kernel's (scripts/demo/bench_path.sh)
#   scripts/bench.sh --path [--seconds S] [--flows N] [--no-build]   the whole path only (kernel, engine
#                                                 straight out, engine through the relay)
#   scripts/bench.sh --micro [OPTIONS]            the micro benchmarks only
#   scripts/bench.sh --loss [--datagrams N] [--rate HZ] [--repetitions R] [--loss P] [--deadline MS] [--no-build]
#                                                 the game stream's loss through a lossy engine-relay hop,
#                                                 without and with duplication from measured loss (kvlossbench)
#   scripts/bench.sh --status [--repetitions N] [--no-build]   as root: start to "CONNECTED" and the
#                                                 engine's event to the app's read of it (scripts/demo/bench_status.sh)
#   scripts/bench.sh --handover [--rate HZ] [--seconds S] [--repetitions R] [--no-build]
#                                                 as root: the hand-over UDP listener straight out, the daemon's
#                                                 CPU per datagram and the datagrams carried (kvhandoverbench)
set -euo pipefail
cd "$(dirname "$0")/.."
what=all
case "${1:-}" in
  --path | --micro | --loss | --status | --handover)
    what=${1#--}
    shift
    ;;
esac
build=1
args=()
for arg in "$@"; do
  if [ "$arg" = "--no-build" ]; then build=0; else args+=("$arg"); fi
done
if [ $build -eq 1 ]; then
  bash scripts/install-deps.sh
  bash scripts/build.sh main
fi
if [ "$what" = loss ]; then
  exec ./build/bench/kvlossbench "${args[@]}"
fi
if [ "$what" = handover ]; then
  exec ./build/bench/kvhandoverbench "${args[@]}"
fi
if [ "$what" = status ]; then
  exec bash scripts/demo/bench_status.sh "${args[@]}"
fi
if [ "$what" != path ]; then
  ./build/bench/kvbench "${args[@]}"
  ./build/bench/kvrelaybench "${args[@]}"
  args=()
fi
if [ "$what" = all ]; then
  ./build/bench/kvlossbench
  if [ "$(id -u)" -eq 0 ]; then ./build/bench/kvhandoverbench; fi
fi
if [ "$what" != micro ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "bench: the whole-path benchmark makes network namespaces: run as root" >&2
    exit 1
  fi
  bash scripts/demo/bench_path.sh "${args[@]}"
fi

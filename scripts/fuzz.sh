#!/usr/bin/env bash
# Runs every fuzz target of a libFuzzer build for a bounded time, several at once.
#   scripts/fuzz.sh BUILD_DIR SECONDS JOBS
# BUILD_DIR/fuzz_targets.txt lists the targets, a line "PROGRAM NAME CORPUS" each (one program holds
# several targets and runs the one KV_FUZZ_TARGET names). Each target fuzzes from its corpus into a
# scratch folder for SECONDS; JOBS targets run side by side (each is one process on one core). Prints one line per target and the tail of a failing target's log;
# exits non-zero when any target failed. A failing input is kept in BUILD_DIR/fuzz-artifacts/.
set -euo pipefail
build=${1:?build folder}
seconds=${2:?seconds per target}
jobs=${3:?parallel targets}
list=$build/fuzz_targets.txt
[ -s "$list" ] || exit 0

run_one() {
  local build=$1 seconds=$2 program=$3 name=$4 corpus=$5 work
  work=$(mktemp -d)
  mkdir -p "$build/fuzz-artifacts"
  if [ -x "$program" ] && KV_FUZZ_TARGET=$name "$program" -max_total_time="$seconds" -print_final_stats=0 \
      -artifact_prefix="$build/fuzz-artifacts/$name-" "$work" "$corpus" \
      >"$work.log" 2>&1; then
    echo "fuzz target $name: ok"
    rm -rf "$work" "$work.log"
    return 0
  fi
  # One block per failure, so lines of targets running beside it do not interleave with it.
  { echo "fuzz target $name FAILED:"; tail -n 40 "$work.log" 2>/dev/null || echo "(no program $program)"; } | cat
  rm -rf "$work" "$work.log"
  return 1
}
export -f run_one

grep -v '^[[:space:]]*$' "$list" |
  xargs -P "$jobs" -L 1 bash -c 'run_one "$0" "$1" "$2" "$3" "$4"' "$build" "$seconds"

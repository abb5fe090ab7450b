#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test:
#   0. the format check: every C and C++ file as the repository's .clang-format writes it;
#   1. the main build (gcc, without the unit-test program, which the sanitizer build runs): the corpus
#      replays, the app tests (headless, each in a D-Bus session of its own), then (as root) the
#      network-namespace tests, then a short benchmark smoke run; beside them, in the background, the
#      files a unity batch could hide a missing include from are compiled alone, syntax only, by
#      clang with the build's flags (scripts/standalone-check.py; for the app's libraries a missing
#      Qt or standard include too), so that -DKV_UNITY=OFF keeps building;
#   2. the sanitizer build (ASan + UBSan, clang): unit tests and corpus replays, then each fuzz
#      target, the engine's and the app core's, for a bounded time (KV_FUZZ_SECONDS, default 10);
#   3. the thread sanitizer build (clang): the unit and (as root) network-namespace tests that run
#      more than one thread (KV_THREAD_TESTS in tests/CMakeLists.txt).
set -euo pipefail
cd "$(dirname "$0")/.."
# Each stage's heading; the one before it is closed with the minutes and seconds it took, so a
# slow run says where its time went.
stage_started=$SECONDS
stage() {
  local took=$((SECONDS - stage_started))
  [ "$took" -gt 0 ] && echo "   ($((took / 60)) min $((took % 60)) s)"
  stage_started=$SECONDS
  echo "== $1"
}

# As root, what only the tests need is installed beside the main build (sudo, asked from a job in the
# background, could not ask for a password).
if [ "$(id -u)" -eq 0 ]; then
  stage "installing what building needs (the rest is installed beside the main build)"
  bash scripts/install-deps.sh build
else
  stage "installing what is needed"
  bash scripts/install-deps.sh
fi
jobs=${KV_JOBS:-$(nproc)}
# Line tables are all a failing test's stack trace needs; full debug information costs a fifth more compile.
export KV_LINE_TABLES=${KV_LINE_TABLES:-1}
fuzz_seconds=${KV_FUZZ_SECONDS:-10}
status=0
failures=()

# Runs one ctest stage; a failing stage is remembered with its failed tests, which the summary at
# the end repeats (a long log's tail then still says what failed).
run_ctest() {
  local stage=$1; shift
  if ! ctest "$@"; then
    status=1
    local failed="$2/Testing/Temporary/LastTestsFailed.log" names=""
    if [ -f "$failed" ]; then names=$(tr '\n' ' ' <"$failed"); fi
    failures+=("$stage: $names")
  fi
}

cleanup_namespaces() {
  # Namespaces a crashed test run left behind; the tests name theirs "kvt...". Only those older
  # than an hour go, so a test run beside this one keeps its own.
  if [ "$(id -u)" -eq 0 ] && [ -d /run/netns ]; then
    for ns in $(find /run/netns -maxdepth 1 -name 'kvt*' -mmin +60 -printf '%f\n' 2>/dev/null); do
      ip netns del "$ns" 2>/dev/null || true
    done
  fi
}
cleanup_namespaces

# The packages only the tests need are installed in the background while the main build runs.
# The sanitizer builds start in the background at a low priority while the stages before them run:
# those tests wait on timers and peers much of the time, and the builds take what they leave idle
# without slowing them. The ASan build starts after the main build. On a few cores the thread
# sanitizer build, needed last, starts with it at the lowest priority, so it takes what the other
# build leaves (its links, its last units); on more, the ASan build alone fills what the tests leave,
# and a second build beside it would only delay the stage that waits for it, so the thread
# sanitizer build starts when the ASan build is done and goes on beside its tests and the fuzzing.
# The file-by-file check, needed only at the end, starts with the ASan build on more cores; on a few it
# waits for the thread sanitizer build and goes on beside its tests.
# finish_job waits for one (a failed job ends the run, as in the foreground) and prints the end of
# its output. A run that ends early stops the builds (each is a process group of its own) and waits
# for the install, which a signal could leave half done.
# Each job is a session of its own, and where the kernel groups the scheduling of each session (its
# autogroup), a process's own nice value only ranks it within that session: the session's nice value
# is set too, or every job would take an equal share beside the tests whatever its priority (without
# root the kernel takes one such change a second; a refused one leaves the job at the normal share).
declare -A job_pid job_log
start_job() {
  local name=$1 niceness=$2
  shift 2
  job_log[$name]=$(mktemp)
  setsid --wait bash -c '{ [ ! -w /proc/self/autogroup ] || echo "$0" >/proc/self/autogroup; } 2>/dev/null
    exec nice -n "$0" "$@"' "$niceness" "$@" >"${job_log[$name]}" 2>&1 &
  job_pid[$name]=$!
}
# The app's libraries are checked for a missing outside include too: a Qt class a header of ours only
# declares ahead is the usual one there.
start_standalone() {
  start_job standalone 10 python3 scripts/standalone-check.py build --jobs "$jobs" --compiler clang++ \
    --outside corvane_core --outside corvane_gui
}
start_build() { start_job "$1" "$2" bash scripts/build.sh "$1"; }
finish_job() {
  if ! wait "${job_pid[$1]}"; then
    cat "${job_log[$1]}"
    echo "== $1 (in the background) FAILED"
    exit 1
  fi
  unset "job_pid[$1]"
  tail -n 2 "${job_log[$1]}"
  rm -f "${job_log[$1]}"
}
stop_jobs() {
  local name
  for name in "${!job_pid[@]}"; do
    if [ "$name" = install ]; then
      wait "${job_pid[$name]}" 2>/dev/null || true
    else
      kill -TERM -- "-${job_pid[$name]}" 2>/dev/null || true
    fi
    rm -f "${job_log[$name]}"
  done
}
trap 'stop_jobs; cleanup_namespaces' EXIT

stage "format check"
# Fails fast, before any build: the tree is kept formatted (clang-format -i on what you change).
# The source folders are listed rather than asked of git, which a fresh machine does not have.
find app bench helper platform tests -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) -print0 |
  xargs -0 clang-format --dry-run -Werror

stage "main build"
[ "$(id -u)" -eq 0 ] && start_job install 0 bash scripts/install-deps.sh
KV_UNIT_TESTS=0 bash scripts/build.sh main
[ "$(id -u)" -eq 0 ] && finish_job install
start_build asan 10
tsan_early=$([ "$jobs" -le 4 ] && echo 1 || echo 0)
[ "$tsan_early" = 1 ] && start_build tsan 19
# The files of the main build's batches (the unit-test program, not in this build, is not checked).
[ "$tsan_early" = 1 ] || start_standalone
stage "corpus replays (the sanitizer builds go on beside the stages up to their own)"
run_ctest "corpus replays" --test-dir build -L unit --output-on-failure -j "$jobs" --timeout 300
stage "app tests"
run_ctest "app tests" --test-dir build -L app --output-on-failure -j "$jobs" --timeout 300
if [ "$(id -u)" -eq 0 ]; then
  stage "network-namespace tests"
  run_ctest "network-namespace tests" --test-dir build -L netns --output-on-failure -j "$jobs" --timeout 600
else
  stage "network-namespace tests skipped: they need root"
fi
stage "benchmark smoke run"
./build/bench/kvbench --benchmark_min_time=0.01 >/dev/null || { status=1; failures+=("benchmark smoke run"); }
./build/bench/kvrelaybench >/dev/null || { status=1; failures+=("benchmark smoke run (kvrelaybench)"); }

stage "sanitizer build (what is left of it)"
finish_job asan
[ "$tsan_early" = 1 ] || start_build tsan 19
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
stage "unit tests under sanitizers (the thread sanitizer build goes on beside them and the fuzzing)"
run_ctest "unit tests under sanitizers" --test-dir build-asan -L unit --output-on-failure -j "$jobs" --timeout 600

stage "fuzzing, ${fuzz_seconds}s per target, ${jobs} at a time"
bash scripts/fuzz.sh build-asan "$fuzz_seconds" "$jobs" || { status=1; failures+=("fuzzing (see the FAILED targets above)"); }

stage "thread sanitizer build (what is left of it)"
finish_job tsan
[ "$tsan_early" = 0 ] || start_standalone
stage "threaded unit tests under the thread sanitizer"
run_ctest "threaded unit tests under the thread sanitizer" --test-dir build-tsan -L unit --output-on-failure \
  -j "$jobs" --timeout 600
if [ "$(id -u)" -eq 0 ]; then
  stage "threaded network-namespace tests under the thread sanitizer"
  run_ctest "threaded network-namespace tests under the thread sanitizer" --test-dir build-tsan -L netns \
    --output-on-failure -j "$jobs" --timeout 900
fi

stage "each batched file compiled on its own (what is left of it)"
if wait "${job_pid[standalone]}"; then
  tail -n 1 "${job_log[standalone]}"
else
  cat "${job_log[standalone]}"
  status=1
  failures+=("a file that compiles only in its unity batch (see FAILED on its own above)")
fi
rm -f "${job_log[standalone]}"
unset "job_pid[standalone]"

stage "done in $((SECONDS / 60)) min $((SECONDS % 60)) s"
if [ "$status" -eq 0 ]; then
  echo "== all tests passed"
else
  echo "== some tests FAILED"
  for failure in "${failures[@]}"; do echo "   $failure"; done
fi
exit "$status"

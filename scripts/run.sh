#!/usr/bin/env bash
# Installs what is needed, builds, and runs the demonstration: a game's traffic accelerated through a
# test relay, in network namespaces made for the run and removed after (Ctrl-C stops it cleanly).
#   scripts/run.sh                 the demonstration (needs root)
#   scripts/run.sh --keep          ... and leave it running for your own commands until Ctrl-C
#   scripts/run.sh --mode N        ... with client mode N in the start document (default 0, tun device)
#   scripts/run.sh --no-build      ... without installing and building first
#   scripts/run.sh --app           the app's own window against the same namespaces, relay and a test
#                                  web API: sign in, pick a game, accelerate it (needs root)
#   scripts/run.sh --foreground [HELPER OPTIONS]   the helper alone in the foreground, as before
set -euo pipefail
cd "$(dirname "$0")/.."
build=1
if [ "${1:-}" = "--foreground" ]; then
  bash scripts/install-deps.sh
  bash scripts/build.sh main com.palvik.Quillmoor.helper
  exec ./build/helper/com.palvik.Quillmoor.helper "$@"
fi
args=()
app=0
for arg in "$@"; do
  if [ "$arg" = "--no-build" ]; then build=0; elif [ "$arg" = "--app" ]; then app=1; else args+=("$arg"); fi
done
if [ $build -eq 1 ]; then
  bash scripts/install-deps.sh
  # Only what the demonstration runs: the helper (the relay, game server and service client are
  # Python), and the app for --app. scripts/test.sh builds the rest.
  if [ $app -eq 1 ]; then
    bash scripts/build.sh main com.palvik.Quillmoor.helper Corvane
  else
    bash scripts/build.sh main com.palvik.Quillmoor.helper
  fi
fi
if [ $app -eq 1 ]; then
  exec bash scripts/demo/app.sh
fi
exec bash scripts/demo/demo.sh "${args[@]}"

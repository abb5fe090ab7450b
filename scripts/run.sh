#!/usr/bin/env bash
# Installs what is needed, builds, and runs the helper in the foreground (Ctrl-C stops it).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh main
exec ./build/helper/com.palvik.Quillmoor.helper --foreground "$@"

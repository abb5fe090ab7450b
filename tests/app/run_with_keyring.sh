#!/usr/bin/env bash
# Runs one app test with a private home, a D-Bus session of its own and an unlocked Secret Service
# keyring in it, so the app's keyring code runs for real without touching the machine's keyring.
# The bus and the keyring daemon end with the test. Its temporary files go to a folder of its own
# (TMPDIR): a test removes what it made there, however it ends, so anything still in that folder
# after a test that passed fails it (and is removed with the home all the same).
set -euo pipefail
# A test that draws on a real X display (screenshots) runs under a virtual one of its own.
if [ "${CORVANE_TEST_XVFB:-}" = 1 ] && [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$@"
fi
home=$(mktemp -d /tmp/corvane-test.XXXXXX)
# Open to all as /tmp is (sticky): some tests run a part as another user.
TMPDIR=$(mktemp -d /tmp/corvane-test-tmp.XXXXXX)
chmod 1777 "$TMPDIR"
export TMPDIR
trap 'rm -rf "$home" "$TMPDIR"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config"
export XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_RUNTIME_DIR" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME"
chmod 700 "$XDG_RUNTIME_DIR"
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
# Chromium's sandbox cannot start as root; the tests' pages are our own.
export QTWEBENGINE_DISABLE_SANDBOX=1
export QTWEBENGINE_CHROMIUM_FLAGS=${QTWEBENGINE_CHROMIUM_FLAGS:-"--no-sandbox --disable-gpu"}
status=0
dbus-run-session -- bash -c '
  printf "corvane-test" | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
  keyring=$!
  for _ in $(seq 50); do
    if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"; then
      break
    fi
    sleep 0.1
  done
  status=0
  "$@" || status=$?
  kill "$keyring" 2>/dev/null || true
  wait "$keyring" 2>/dev/null || true
  exit $status
' keyring "$@" || status=$?
left=$(find "$TMPDIR" -mindepth 1 -maxdepth 1 -printf '%f\n' | sort)
if [ -n "$left" ]; then
  echo "FAIL: the test left these in its temporary folder:" >&2
  find "$TMPDIR" -mindepth 1 -maxdepth 2 -printf '  %P\n' | sort >&2
  [ "$status" -ne 0 ] || status=1
fi
exit "$status"

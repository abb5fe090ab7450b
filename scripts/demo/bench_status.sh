#!/usr/bin/env bash
# The status benchmark (not a timed test): how soon the app learns that the acceleration is up. On
# the demonstration's namespaces (netns.sh) the helper daemon is started and sent the start
# document over its service channel, as the app does, by a client that also reads the status as
# the app does (it watches the message folder and pulls each status with "getMessage"). Each
# repetition starts a new daemon and measures, on the one wall clock of the machine:
#   start to CONNECTED   from just before "startConfig" is sent to the client's pull that answers
#                        with "CONNECTED" (goal: at most 350 ms);
#   event to app         from the daemon's log line of the engine's "CONNECTED" event (written just
#                        after the event is handed to the message channel; millisecond stamps) to
#                        that pull (goal: at most 50 ms);
#   start to event       the engine's own part: from "startConfig" to that log line (no goal).
#   bench_status.sh [--repetitions N]
set -uo pipefail
# shellcheck source=netns.sh
. "$(dirname "$0")/netns.sh"

repetitions=10
while [ $# -gt 0 ]; do
  case "$1" in
    --repetitions)
      repetitions=${2:?}
      shift
      ;;
    *) fail "unknown option $1" ;;
  esac
  shift
done
[ -x "$HELPER" ] || fail "no helper binary at $HELPER (build first: scripts/build.sh main)"

trap netns_down EXIT
netns_up
start_relay
export DEMO_WATCH=1 DEMO_LOG_LEVEL=${DEMO_LOG_LEVEL:-INFO}
results="$DEMO_DIR/status.results"
: >"$results"
for ((r = 1; r <= repetitions; r++)); do
  start_helper 0
  for ((i = 0; i < 300; i++)); do
    grep -q '^status .*"eventName":"CONNECTED"' "$DEMO_DIR/client.log" && break
    kill -0 "$helper_pid" 2>/dev/null || break
    sleep 0.1
  done
  /usr/bin/python3 - "$DEMO_DIR/client.log" "$DEMO_DIR/helper.log" "$r" >>"$results" <<'PY'
import datetime, sys
client = open(sys.argv[1]).read().splitlines()
helper = open(sys.argv[2], errors="replace").read().splitlines()
start = next((float(l.split()[1]) for l in client if l.startswith("start ")), None)
seen = next((float(l.split()[1]) for l in client if l.startswith("status ") and '"eventName":"CONNECTED"' in l), None)
event = None
for line in helper:
    if "eventName = CONNECTED," in line:
        event = datetime.datetime.strptime(line[:23], "%Y-%m-%d %H:%M:%S.%f").timestamp()
        break
if start is None or seen is None or event is None:
    print("%s failed" % sys.argv[3])
else:
    print("%s %.1f %.1f %.1f" % (sys.argv[3], (seen - start) * 1000, max(0.0, seen - event) * 1000,
                                 (event - start) * 1000))
PY
  say "   run $r (start to CONNECTED, event to app, start to event, ms): $(tail -1 "$results" | cut -d' ' -f2-)"
  stop_helper || say "   the helper did not leave within 15 s"
  DEMO_PIDS=("${DEMO_PIDS[@]:0:${#DEMO_PIDS[@]}-2}")
done
/usr/bin/python3 - "$results" <<'PY'
import statistics, sys
rows = [l.split() for l in open(sys.argv[1]) if l.strip()]
ok = [(float(r[1]), float(r[2]), float(r[3])) for r in rows if len(r) == 4]
failed = len(rows) - len(ok)
print("== status benchmark: %d runs, %d without CONNECTED" % (len(rows), failed))
for name, index, goal in (("start to CONNECTED", 0, 350.0), ("event to app", 1, 50.0), ("start to event", 2, None)):
    values = sorted(v[index] for v in ok)
    if not values:
        continue
    verdict = "" if goal is None else "   goal <= %.0f ms: %s" % (goal, "met" if values[-1] <= goal else "short (max)")
    print("   %-20s min %7.1f  median %7.1f  max %7.1f ms%s" % (
        name, values[0], statistics.median(values), values[-1], verdict))
PY

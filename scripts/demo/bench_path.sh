#!/usr/bin/env bash
# The whole-path benchmark (not a timed test): the same namespaces as the demonstration (netns.sh),
# first routed by the kernel alone (no engine), then with the helper's engine capturing the game
# namespace's flows and carrying them through the test relay. Each figure is printed beside the
# kernel's with the ratio and the goal for the engine's share of the path.
#   bench_path.sh [--seconds S] [--flows N]
# Tools: iperf3 (TCP, MTU 1500 veth links), sockperf ping-pong (64-byte UDP request/answer, round
# trip), our game_client.py (new TCP flows per second: four Python clients at once, so the figure is
# bounded by the clients too; both paths use the same ones), the helper's resident memory (memory per live flow).
set -uo pipefail
# shellcheck source=netns.sh
. "$(dirname "$0")/netns.sh"

seconds=5
hold=1000
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds)
      seconds=${2:?}
      shift
      ;;
    --flows)
      hold=${2:?}
      shift
      ;;
    *) fail "unknown option $1" ;;
  esac
  shift
done
command -v iperf3 >/dev/null || fail "iperf3 is missing (scripts/install-deps.sh installs it)"
command -v sockperf >/dev/null || fail "sockperf is missing (scripts/install-deps.sh installs it)"
[ -x "$HELPER" ] || fail "no helper binary at $HELPER (build first: scripts/build.sh main)"

declare -A kernel engine

iperf_rate() { # streams -> Mbit/s received, or empty
  in_game timeout $((seconds + 15)) iperf3 -c "$SERVER_ADDR" -t "$seconds" -P "$1" -J 2>/dev/null |
    /usr/bin/python3 -c 'import json,sys
try: print("%.0f" % (json.load(sys.stdin)["end"]["sum_received"]["bits_per_second"] / 1e6))
except Exception: pass'
}

udp_latency() { # -> "p50 p99 p99.9" in microseconds, or empty
  in_game timeout $((seconds + 15)) sockperf ping-pong -i "$SERVER_ADDR" -p 11111 -m 64 -t "$seconds" --full-rtt \
    2>&1 | /usr/bin/python3 -c 'import re,sys
p = dict(re.findall(r"percentile (\d+\.\d+) =\s+([\d.]+)", sys.stdin.read()))
if all(k in p for k in ("50.000", "99.000", "99.900")): print(p["50.000"], p["99.000"], p["99.900"])'
}

# Four clients at once (one Python client tops out near 10,000 connections a second), summed.
flow_rate() {
  local i
  for i in 1 2 3 4; do
    in_game timeout 30 /usr/bin/python3 "$DEMO_SCRIPTS/game_client.py" flows "$SERVER_ADDR" 7002 --seconds 2 \
      >"$DEMO_DIR/flows.$i" 2>&1 &
  done
  wait
  cat "$DEMO_DIR"/flows.? | sed -n 's/^OK flows .*: \([0-9]*\) new TCP.*/\1/p' | awk '{s += $1} END {if (NR == 4) print s}'
}

# Bytes per held idle TCP flow: the growth of $1's memory (a function printing KiB) while $hold
# connections stay open.
memory_per_flow() {
  local before after pid
  before=$($1)
  in_game /usr/bin/python3 "$DEMO_SCRIPTS/game_client.py" hold "$SERVER_ADDR" 7000 --count "$hold" \
    >"$DEMO_DIR/hold.log" 2>&1 &
  pid=$!
  if ! wait_for_text "$DEMO_DIR/hold.log" 30 HELD; then
    kill -TERM "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    return
  fi
  sleep 1
  after=$($1)
  kill -TERM "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  /usr/bin/python3 -c "print('%.1f' % (($after - $before) / $hold))"
}
kernel_slab_kib() { awk '/^Slab:/ {print $2}' /proc/meminfo; }
helper_rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$(pgrep -f -n "$HELPER --foreground --socket $DEMO_DIR")/status"; }

measure() { # name of the associative array to fill; $2: memory probe
  local -n out=$1
  local latency
  out[tcp1]=$(iperf_rate 1)
  out[tcp16]=$(iperf_rate 16)
  latency=$(udp_latency)
  read -r "out[p50]" "out[p99]" "out[p999]" <<<"$latency"
  out[flows]=$(flow_rate)
  out[memory]=$(memory_per_flow "$2")
}

trap 'netns_down' EXIT
trap 'say "interrupted: stopping"; exit 130' INT TERM
netns_up
start_game_server
spawn in_server iperf3 -s -B "$SERVER_ADDR" >"$DEMO_DIR/iperf3.log" 2>&1
spawn in_server sockperf server -i "$SERVER_ADDR" -p 11111 >"$DEMO_DIR/sockperf.log" 2>&1
sleep 1

say "== kernel path (no engine): game -> relay namespace (forwarding) -> server, ${seconds}s per figure"
measure kernel kernel_slab_kib

say "== engine path: the helper's engine in the game namespace, through the test relay"
start_relay
# The engine logs at the level a user's run has (every log line also goes to the app through the
# message folder, stored by a thread of the daemon's shell, not by the engine thread). The
# engine-wide rate limit (a user setting; 384 KB/s by default once its 50 MB burst is spent) is set
# far above the links: with the default, every TCP figure after the first 50 MB measures the limit.
DEMO_RATE_LIMIT=10000000 DEMO_LOG_LEVEL=INFO start_helper 0
engine_note=""
if ! DEMO_QUIET=1 wait_connected 30; then
  engine_note="the helper did not reach \"CONNECTED\" (last status: ${last_status:-none})"
else
  probe=$(in_game timeout 10 /usr/bin/python3 "$DEMO_SCRIPTS/game_client.py" tcp "$SERVER_ADDR" 7000 --timeout 5)
  case "$probe" in
    OK*) measure engine helper_rss_kib ;;
    *)
      engine_note="a TCP echo through the engine did not come back ($probe)"
      grep -q 'no user-space gateway is built into this engine' "$DEMO_DIR/helper.log" &&
        engine_note="$engine_note: this build has no user-space gateway, so captured packets end at the tun device"
      ;;
  esac
fi
stop_helper || say "   the helper did not exit within 15 s of the disconnect; killed"

row() { # label, kernel, engine, kind (higher|lower), goal text, goal test (python expression over k, e, r)
  /usr/bin/python3 - "$@" <<'PY'
import sys
label, k, e, kind, goal, test = sys.argv[1:7]
def num(text):
    try:
        return float(text)
    except ValueError:
        return None
kv, ev = num(k), num(e)
ratio = "-"
verdict = "not measured" if ev is None else ""
if kv and ev is not None:
    r = ev / kv
    ratio = "%.2f" % r
    verdict = "met" if eval(test, {"k": kv, "e": ev, "r": r}) else "SHORT"
elif ev is not None:
    verdict = "met" if eval(test, {"k": 0, "e": ev, "r": 0}) else "SHORT"
print("%-32s %12s %12s %7s   %-28s %s" % (label, k or "-", e or "-", ratio, goal, verdict))
PY
}
say ""
say "== figures ($(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, veth links at MTU 1500)"
printf '%-32s %12s %12s %7s   %-28s %s\n' "figure" "kernel" "engine" "ratio" "goal (engine's share)" "verdict"
row "TCP 1 stream (Mbit/s)" "${kernel[tcp1]}" "${engine[tcp1]:-}" higher "-" "True"
row "TCP 16 streams (Mbit/s)" "${kernel[tcp16]}" "${engine[tcp16]:-}" higher ">= 0.35 x kernel" "r >= 0.35"
row "UDP 64 B rtt p50 (us)" "${kernel[p50]}" "${engine[p50]:-}" lower "-" "True"
row "UDP 64 B rtt p99 (us)" "${kernel[p99]}" "${engine[p99]:-}" lower "<= 2 x kernel" "r <= 2"
row "UDP 64 B rtt p99.9 (us)" "${kernel[p999]}" "${engine[p999]:-}" lower "-" "True"
row "new TCP flows/s" "${kernel[flows]}" "${engine[flows]:-}" higher ">= 20000/s" "e >= 20000"
row "KiB per idle flow ($hold held)" "${kernel[memory]}" "${engine[memory]:-}" lower "<= 20 KiB" "e <= 20"
say "   kernel memory: growth of the kernel's slab (both ends' sockets; the machine is shared, so approximate)"
say "   engine memory: growth of the helper's resident memory"
[ -z "$engine_note" ] || say "   engine path not measured: $engine_note"
exit 0

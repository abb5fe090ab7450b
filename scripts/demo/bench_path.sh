#!/usr/bin/env bash
# The whole-path benchmark (not a timed test): the same namespaces as the demonstration (netns.sh),
# first routed by the kernel alone (no engine), then with the helper's engine capturing the game
# namespace's flows twice: sending the measured flows straight out (divert rules "local"), and
# carrying every flow through the test relay. Each figure is printed beside the kernel's with the
# ratio and the goal for the engine's share of the path; for the straight-out TCP runs also the
# helper's CPU time and system calls per segment carried (perf stat on the helper's threads).
#   bench_path.sh [--seconds S] [--flows N]
# With BENCH_PROFILE=DIR, each straight-out TCP run also samples the helper's stacks (perf record)
# and leaves the report by symbol in DIR/<up|down><streams>.txt.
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

declare -A kernel straight relay
# One full-sized TCP segment on the MTU 1500 links: what "per segment" counts.
SEGMENT_BYTES=1460

# iperf3 from the game namespace: streams, then "up" (the game sends) or "down" (-R, the server
# sends) -> "Mbit/s bytes" received, or empty.
iperf_run() {
  local reverse=()
  [ "$2" = down ] && reverse=(-R)
  in_game timeout $((seconds + 15)) iperf3 -c "$SERVER_ADDR" -t "$seconds" -P "$1" "${reverse[@]}" -J 2>/dev/null |
    /usr/bin/python3 -c 'import json,sys
try:
    s = json.load(sys.stdin)["end"]["sum_received"]
    print("%.0f %d" % (s["bits_per_second"] / 1e6, s["bytes"]))
except Exception: pass'
}
iperf_rate() { iperf_run "$@" | awk '{print $1}'; }

# The helper's CPU time and system calls while iperf3 runs (perf stat on all its threads):
# streams, direction -> "Mbit/s cpu_us_per_segment syscalls_per_segment".
iperf_costed() {
  local pid perf_pid result rate bytes
  pid=$(helper_pid)
  perf stat -x, -o "$DEMO_DIR/perf.csv" -e task-clock,raw_syscalls:sys_enter -p "$pid" >/dev/null 2>&1 &
  perf_pid=$!
  local record_pid=""
  if [ -n "${BENCH_PROFILE:-}" ]; then
    mkdir -p "$BENCH_PROFILE"
    perf record -F 499 -g -o "$DEMO_DIR/perf.data" -p "$pid" >/dev/null 2>&1 &
    record_pid=$!
  fi
  sleep 0.3
  result=$(iperf_run "$1" "$2")
  kill -INT "$perf_pid" 2>/dev/null
  wait "$perf_pid" 2>/dev/null
  if [ -n "$record_pid" ]; then
    kill -INT "$record_pid" 2>/dev/null
    wait "$record_pid" 2>/dev/null
    perf report -i "$DEMO_DIR/perf.data" --stdio --no-children --sort dso,sym --percent-limit 1 -g none \
      >"$BENCH_PROFILE/$2$1.txt" 2>/dev/null || true
  fi
  read -r rate bytes <<<"$result"
  [ -n "$rate" ] || return 0
  /usr/bin/python3 - "$DEMO_DIR/perf.csv" "$rate" "$bytes" "$SEGMENT_BYTES" <<'PY'
import sys
path, rate, total, segment = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
values = {}
for line in open(path):
    fields = line.strip().split(",")
    if len(fields) > 2 and fields[0] not in ("", "<not counted>", "<not supported>"):
        values[fields[2]] = float(fields[0])
segments = max(total / segment, 1)
cpu = values.get("task-clock")  # milliseconds
calls = values.get("raw_syscalls:sys_enter")
print(rate, "%.2f" % (cpu * 1000 / segments) if cpu is not None else "-",
      "%.3f" % (calls / segments) if calls is not None else "-")
PY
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
helper_pid() { pgrep -f -n "$HELPER --foreground --socket $DEMO_DIR"; }
helper_rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$(helper_pid)/status"; }

# The TCP figures: 1 and 4 streams each way, and 16 streams up. $2 "costed": with the helper's CPU
# and system calls per segment.
measure_tcp() {
  local -n into=$1
  local streams direction values
  for streams in 1 4; do
    for direction in up down; do
      if [ "${2:-}" = costed ]; then
        read -r "into[$direction$streams]" "into[cpu_$direction$streams]" "into[calls_$direction$streams]" \
          <<<"$(iperf_costed "$streams" "$direction")"
      else
        into[$direction$streams]=$(iperf_rate "$streams" "$direction")
      fi
    done
  done
  into[up16]=$(iperf_rate 16 up)
}

measure_udp() {
  local -n into=$1
  local latency
  latency=$(udp_latency)
  read -r "into[p50]" "into[p99]" "into[p999]" <<<"$latency"
}

measure_flows() { # name of the array; memory probe
  local -n into=$1
  into[flows]=$(flow_rate)
  into[memory]=$(memory_per_flow "$2")
}

# Starts the helper (with the divert document DEMO_DIVERT names, when set), waits for "CONNECTED"
# and checks a TCP echo; sets engine_note to why not, if not.
engine_up() {
  engine_note=""
  DEMO_RATE_LIMIT=10000000 DEMO_LOG_LEVEL=INFO start_helper 0
  if ! DEMO_QUIET=1 wait_connected 30; then
    engine_note="the helper did not reach \"CONNECTED\" (last status: ${last_status:-none})"
    return
  fi
  local probe
  probe=$(in_game timeout 10 /usr/bin/python3 "$DEMO_SCRIPTS/game_client.py" tcp "$SERVER_ADDR" 7000 --timeout 5)
  case "$probe" in
    OK*) ;;
    *)
      engine_note="a TCP echo through the engine did not come back ($probe)"
      grep -q 'no user-space gateway is built into this engine' "$DEMO_DIR/helper.log" &&
        engine_note="$engine_note: this build has no user-space gateway, so captured packets end at the tun device"
      ;;
  esac
}
relay_data_bytes() {
  relay_counters | /usr/bin/python3 -c 'import json,sys
try:
    c = json.load(sys.stdin); print(sum(v for k, v in c.items() if k.startswith(("tunnel_bytes_", "udp_datagrams_"))))
except Exception: print(-1)'
}

trap 'netns_down' EXIT
trap 'say "interrupted: stopping"; exit 130' INT TERM
netns_up
start_game_server
spawn in_server iperf3 -s -B "$SERVER_ADDR" >"$DEMO_DIR/iperf3.log" 2>&1
spawn in_server sockperf server -i "$SERVER_ADDR" -p 11111 >"$DEMO_DIR/sockperf.log" 2>&1
sleep 1

say "== kernel path (no engine): game -> relay namespace (forwarding) -> server, ${seconds}s per figure"
measure_tcp kernel
measure_udp kernel
measure_flows kernel kernel_slab_kib

start_relay
# The engine logs at the level a user's run has (every log line also goes to the app through the
# message folder, stored by a thread of the daemon's shell, not by the engine thread). The
# engine-wide rate limit (a user setting; 384 KB/s by default once its 50 MB burst is spent) is set
# far above the links: with the default, every TCP figure after the first 50 MB measures the limit.

say "== engine path, straight out: the helper's engine in the game namespace, every measured flow sent"
say "   straight to the server by the divert rules (iperf3 TCP 5201, sockperf UDP 11111)"
cat >"$DEMO_DIR/straight.json" <<'JSON'
{"divert": {"apiVersion": "1",
            "dns": {"defaultOutTag": "tunnel", "servers": [], "routing": {"defaultOutTag": "tunnel", "rules": []}},
            "tuple": [{"outTag": "local", "protocol": 6, "destPort": 5201},
                      {"outTag": "local", "protocol": 17, "destPort": 11111}]},
 "cn2": {"server": {"username": "", "server_addr": "", "download_server_addr": "", "portList": [], "cn2Addrs": [],
                    "cn2DownloadAddrs": [], "bgpAddrs": [], "cn2Check": 0, "cn2DnCheck": 0}}}
JSON
DEMO_DIVERT="$DEMO_DIR/straight.json"
engine_up
unset DEMO_DIVERT
engine_note_straight=$engine_note
if [ -z "$engine_note_straight" ]; then
  moved_before=$(relay_data_bytes)
  measure_tcp straight costed
  measure_udp straight
  moved_after=$(relay_data_bytes)
  # The session's own background traffic (DNS, probes) may move the counters by a few units.
  if [ $((moved_after - moved_before)) -lt 65536 ]; then
    say "   path: straight out (the relay's data counters moved by $((moved_after - moved_before)))"
  else
    say "   path: NOT straight out: the relay carried $((moved_after - moved_before)) bytes and datagrams"
  fi
  grep -o 'tun device [^ ]*: [a-z].*' "$DEMO_DIR/helper.log" | head -1 | sed 's/^/   /'
fi
stop_helper || say "   the helper did not exit within 15 s of the disconnect; killed"

say "== engine path, through the test relay: the helper's engine in the game namespace, every flow"
say "   through the relay's tunnels"
engine_up
engine_note_relay=$engine_note
if [ -z "$engine_note_relay" ]; then
  measure_tcp relay
  measure_udp relay
  measure_flows relay helper_rss_kib
fi
stop_helper || say "   the helper did not exit within 15 s of the disconnect; killed"

row() { # label, kernel, straight out, through the relay, goal text, goal test (python over k, s, r, rs, rr), or "-"
  /usr/bin/python3 - "$@" <<'PY'
import sys
label, k, s, r, goal, test = sys.argv[1:7]
def num(text):
    try:
        return float(text)
    except ValueError:
        return None
kv, sv, rv = num(k), num(s), num(r)
def ratio(v):
    return v / kv if kv and v is not None else None
rs, rr = ratio(sv), ratio(rv)
verdict = ""
if test != "-":
    try:
        verdict = "met" if eval(test, {"k": kv, "s": sv, "r": rv, "rs": rs, "rr": rr}) else "SHORT"
    except TypeError:
        verdict = "not measured"
fmt = lambda v: "-" if v is None else "%.2f" % v
print("%-34s %10s %10s %6s %10s %6s   %-30s %s" % (label, k or "-", s or "-", fmt(rs), r or "-", fmt(rr), goal, verdict))
PY
}
say ""
say "== figures ($(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg), veth links at MTU 1500)"
printf '%-34s %10s %10s %6s %10s %6s   %-30s %s\n' "figure" "kernel" "straight" "ratio" "relay" "ratio" "goal" "verdict"
for d in up down; do
  for n in 1 4; do
    row "TCP $d, $n stream(s) (Mbit/s)" "${kernel[$d$n]:-}" "${straight[$d$n]:-}" "${relay[$d$n]:-}" \
      "straight >= 0.30 x kernel" "rs >= 0.30"
  done
done
row "TCP up, 16 streams (Mbit/s)" "${kernel[up16]:-}" "${straight[up16]:-}" "${relay[up16]:-}" "relay >= 0.35 x kernel" "rr >= 0.35"
row "UDP 64 B rtt p50 (us)" "${kernel[p50]:-}" "${straight[p50]:-}" "${relay[p50]:-}" "-" "-"
row "UDP 64 B rtt p99 (us)" "${kernel[p99]:-}" "${straight[p99]:-}" "${relay[p99]:-}" "<= 2 x kernel (both)" "rs <= 2 and rr <= 2"
row "UDP 64 B rtt p99.9 (us)" "${kernel[p999]:-}" "${straight[p999]:-}" "${relay[p999]:-}" "-" "-"
row "new TCP flows/s" "${kernel[flows]:-}" "-" "${relay[flows]:-}" "relay >= 20000/s" "r >= 20000"
row "KiB per idle flow ($hold held)" "${kernel[memory]:-}" "-" "${relay[memory]:-}" "relay <= 20 KiB" "r <= 20"
for d in up down; do
  for n in 1 4; do
    row "engine CPU us/segment, $d $n" "-" "${straight[cpu_$d$n]:-}" "-" \
      "$([ "$d$n" = up1 ] && echo '<= 10 us' || echo '-')" "$([ "$d$n" = up1 ] && echo 's <= 10' || echo '-')"
  done
done
for d in up down; do
  for n in 1 4; do
    row "engine syscalls/segment, $d $n" "-" "${straight[calls_$d$n]:-}" "-" "-" "-"
  done
done
say "   per segment: per $SEGMENT_BYTES bytes carried; the helper's CPU time (all threads, perf task-clock) and"
say "   system calls (raw_syscalls:sys_enter) while iperf3 ran"
say "   kernel memory: growth of the kernel's slab (both ends' sockets; the machine is shared, so approximate)"
say "   engine memory: growth of the helper's resident memory"
[ -z "${engine_note_straight:-}" ] || say "   straight-out path not measured: $engine_note_straight"
[ -z "${engine_note_relay:-}" ] || say "   relay path not measured: $engine_note_relay"
exit 0

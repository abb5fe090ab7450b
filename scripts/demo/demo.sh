#!/usr/bin/env bash
# The demonstration: a game's traffic accelerated through a relay, in network namespaces made for it
# and removed after (see netns.sh). Run through scripts/run.sh.
#   demo.sh [--keep] [--mode N]
#     --keep    leave everything running after the traffic until Ctrl-C
#     --mode N  the start document's client mode (0: tun device and the user-space stack)
# Every wait is bounded; whatever does not happen is said, and the run goes on with the next step.
# It ends with status 1 when anything did not happen as it should (a flow failed or took the wrong
# path, something was left behind).
set -uo pipefail
# shellcheck source=netns.sh
. "$(dirname "$0")/netns.sh"

keep=0
mode=0
while [ $# -gt 0 ]; do
  case "$1" in
    --keep) keep=1 ;;
    --mode)
      mode=${2:?--mode needs a value}
      shift
      ;;
    *) fail "unknown option $1 (use --keep, --mode N, or --foreground for the helper alone)" ;;
  esac
  shift
done
[ -x "$HELPER" ] || fail "no helper binary at $HELPER (build first: scripts/build.sh main)"

problems=()
problem() {
  problems+=("$*")
  say "  !! $*"
}

snapshot_machine() { # $1: file; the game namespace's addresses, routes, rules and resolver file
  {
    in_game ip -o addr show | sed "s/ tentative//"  # duplicate address detection still running
    # The veth's own link-local route appears once its duplicate address detection ends, which
    # may fall between the two snapshots.
    in_game ip route show table all | grep -v "^local fe80::.* dev ${DEMO_PREFIX}g "
    in_game ip rule show
    in_game ip -6 route show table all | grep -v "^local fe80::.* dev ${DEMO_PREFIX}g "
    in_game ip -o link show | sed 's/ qdisc.*//'
    cat "$DEMO_DIR/resolv.conf"
    echo "root resolver: $(md5sum </etc/resolv.conf)"
  } >"$1" 2>&1
}

# The relay counters named by the prefixes in $3 (blank-separated) that moved between two counter
# snapshots, as "name +delta ...". Only a flow's own counters say which way it went: the session's
# heartbeats and ping lines move the relay's other counters all the time.
counter_delta() {
  /usr/bin/python3 - "$1" "$2" "$3" <<'PY'
import json, sys
try:
    before, after = json.loads(sys.argv[1] or "{}"), json.loads(sys.argv[2] or "{}")
except ValueError:
    print("?")
    sys.exit()
keys = tuple(sys.argv[3].split())
moved = ["%s +%d" % (k, after[k] - before.get(k, 0)) for k in sorted(after)
         if k.startswith(keys) and after[k] != before.get(k, 0)]
print(" ".join(moved))
PY
}

trap 'netns_down' EXIT
trap 'say ""; say "interrupted: stopping"; exit 130' INT TERM

say "== setting up namespaces (prefix $DEMO_PREFIX)"
root_before=$(ip route show | md5sum; md5sum </etc/resolv.conf)
netns_up
start_game_server
say "   game server on $SERVER_ADDR: TCP echo 7000, UDP echo 7001, HTTP 8080, DNS 53 (game.test), accept-and-close 7002"

say "== starting the test relay on $RELAY_ADDR"
start_relay
say "   relay ports: $(cat "$DEMO_DIR/relay.ports")"

say "== starting the helper daemon in the game namespace"
snapshot_machine "$DEMO_DIR/before.txt"
# The divert rules as the app sends them with the start: the game's HTTP downloads (TCP port 8080) go
# straight out, everything else through the relay.
cat >"$DEMO_DIR/divert.json" <<'JSON'
{"divert": {"apiVersion": "1",
            "dns": {"defaultOutTag": "tunnel", "servers": [],
                    "routing": {"defaultOutTag": "tunnel", "rules": []}},
            "tuple": [{"outTag": "local", "protocol": 6, "destPort": 8080}]},
 "cn2": {"server": {"username": "", "server_addr": "", "download_server_addr": "", "portList": [], "cn2Addrs": [],
                    "cn2DownloadAddrs": [], "bgpAddrs": [], "cn2Check": 0, "cn2DnCheck": 0}}}
JSON
say "   divert rules: TCP to port 8080 (HTTP) straight out, everything else through the relay"
DEMO_DIVERT="$DEMO_DIR/divert.json" start_helper "$mode"
sed 's/^/   /' "$DEMO_DIR/client.log"

say "== waiting for CONNECTED (30 s)"
connected=0
wait_connected 30 && connected=1
if [ $connected -eq 0 ]; then
  problem "no \"CONNECTED\" within 30 s (last status: ${last_status:-none}); helper log tail:"
  grep -v '^\s*$' "$DEMO_DIR/helper.log" | tail -8 | sed 's/^/      /'
fi
say "   relay: $(relay_counters | /usr/bin/python3 -c 'import json,sys; c=json.load(sys.stdin); print("logins %d, heartbeats %d" % (c.get("auth_successes",0), c.get("heartbeats",0)))' 2>/dev/null)"
say "   game namespace after start:"
in_game ip -o addr show | grep -v ' lo ' | awk '{print "      addr  " $2, $4}'
in_game ip route show | sed 's/^/      route /'
say "      DNS   $(grep nameserver "$DEMO_DIR/resolv.conf" | tr '\n' ' ')"

say "== traffic from the game namespace"
dns_server=$(awk '/^nameserver/ {print $2; exit}' "$DEMO_DIR/resolv.conf")
# label, the way it must go ("relay" or "direct"), the relay counters that carry this flow alone
# (prefixes), command...
run_flow() {
  local label=$1 expected=$2 own=$3 before after result moved path went
  shift 3
  before=$(relay_counters)
  result=$("$@" 2>&1 | tail -1)
  after=$(relay_counters)
  moved=$(counter_delta "$before" "$after" "$own")
  if [ -n "$moved" ]; then
    went=relay path="THROUGH THE RELAY ($moved)"
  else
    went=direct path="straight out (its relay counters unchanged: $own)"
  fi
  case "$result" in
    OK*)
      if [ "$went" != "$expected" ]; then
        problem "$label took the wrong path: $path, where the divert rules send it $([ "$expected" = relay ] && echo "through the relay" || echo "straight out")"
      fi
      ;;
    *)
      problem "$label failed"
      [ -n "$moved" ] || path="nowhere: nothing came back and the relay saw nothing"
      ;;
  esac
  printf '   %-6s %s\n          path: %s\n' "$label" "$result" "$path"
}
run_flow TCP relay "tunnel_bytes kcp_messages" \
  in_game timeout 15 /usr/bin/python3 "$DEMO_SCRIPTS/game_client.py" tcp "$SERVER_ADDR" 7000
run_flow UDP relay "udp_to_$SERVER_ADDR" \
  in_game timeout 30 /usr/bin/python3 "$DEMO_SCRIPTS/game_client.py" udp "$SERVER_ADDR" 7001 --count 200 --timeout 0.5
run_flow HTTP direct "tunnel_bytes kcp_messages" \
  in_game timeout 30 /usr/bin/python3 "$DEMO_SCRIPTS/game_client.py" http "$SERVER_ADDR" 8080 --size 4000000 --timeout 5
run_flow DNS relay "dns_tags" \
  in_game timeout 10 /usr/bin/python3 "$DEMO_SCRIPTS/game_client.py" dns "$dns_server" game.test
ping_result() {
  local out
  out=$(in_game timeout 10 ping -n -c 5 -i 0.2 -W 1 "$SERVER_ADDR" 2>&1)
  if echo "$out" | grep -q ' 0% packet loss'; then
    echo "OK icmp $SERVER_ADDR: $(echo "$out" | tail -1)"
  else
    echo "FAIL icmp $SERVER_ADDR: $(echo "$out" | grep 'packet loss')"
  fi
}
run_flow ICMP relay "icmp_echoes" ping_result

if [ ${#problems[@]} -gt 0 ]; then
  say "   where the path stops (the helper's warnings and errors):"
  grep -o '\[\(warning\|error\)\] .*' "$DEMO_DIR/helper.log" | sort | uniq -c | sort -rn | head -8 | sed 's/^/      /'
  if grep -q 'no user-space gateway is built into this engine' "$DEMO_DIR/helper.log"; then
    say "      => the tun device captured the game's packets, but this build has no user-space gateway to"
    say "         terminate them, so no flow reaches the relay or goes straight out"
  fi
fi

if [ $keep -eq 1 ]; then
  say "== --keep: everything stays up until Ctrl-C. Try, in another terminal:"
  say "   ip netns exec $NS_GAME /usr/bin/python3 $DEMO_SCRIPTS/game_client.py tcp $SERVER_ADDR 7000"
  say "   ip netns exec $NS_GAME ping $SERVER_ADDR      (helper log: $DEMO_DIR/helper.log)"
  DEMO_KEEP_LOGS=1
  while kill -0 "$helper_pid" 2>/dev/null; do sleep 1; done
  say "   the helper ended"
fi

say "== stopping (disconnect over the service channel, then the daemon leaves with its last client)"
stop_helper || problem "the helper did not exit within 15 s of the disconnect; killed"
sed -n 's/^/   /; /disconnect/p' "$DEMO_DIR/client.log"
snapshot_machine "$DEMO_DIR/after.txt"
if diff -u "$DEMO_DIR/before.txt" "$DEMO_DIR/after.txt" >"$DEMO_DIR/leftovers.diff"; then
  say "   stop left no address, route, rule, link or DNS setting behind in the game namespace"
else
  problem "stop left settings behind:"
  sed 's/^/      /' "$DEMO_DIR/leftovers.diff"
fi
root_after=$(ip route show | md5sum; md5sum </etc/resolv.conf)
[ "$root_before" = "$root_after" ] || problem "the root namespace's main routes or resolver file changed during the run (another program, or us)"

say "== summary"
if [ ${#problems[@]} -eq 0 ]; then
  say "   the whole path worked"
else
  say "   what did not happen:"
  for p in "${problems[@]}"; do say "   - $p"; done
  DEMO_KEEP_LOGS=1
  exit 1
fi
exit 0

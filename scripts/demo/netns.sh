# shellcheck shell=bash
# Network namespaces of the demonstration and the benchmark (sourced by demo.sh and bench.sh).
#
#   game (10.77.1.2) ---- relay (10.77.1.1 | 10.77.2.1, forwards) ---- server (10.77.2.2)
#
# The game namespace is the user's machine: the accelerated programs and the helper daemon run there.
# The relay namespace runs the test relay and routes like the Internet would (flows that go straight
# out cross it in the kernel); the server namespace runs the game server. Every name carries a prefix
# unique to this run; nothing of the root namespace's network settings is touched.

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
DEMO_SCRIPTS="$ROOT/scripts/demo"
HELPER="$ROOT/build/helper/com.palvik.Quillmoor.helper"
DEMO_PREFIX="qm$$"
NS_GAME="${DEMO_PREFIX}-game"
NS_RELAY="${DEMO_PREFIX}-relay"
NS_SERVER="${DEMO_PREFIX}-server"
GAME_ADDR=10.77.1.2
RELAY_ADDR=10.77.1.1
RELAY_PING_PORT=7300 # the relay's ping line (UDP echo with the delays to its areas)
# The ports of the engine's own ping lines (its delay and loss reports to the app), which a relay
# answers as it answers the ping line above.
ENGINE_PING_PORTS=9993,9995,9997
RELAY_SERVER_SIDE=10.77.2.1
SERVER_ADDR=10.77.2.2
DEMO_PIDS=()
DEMO_DIR=""

in_game() { ip netns exec "$NS_GAME" "$@"; }
in_relay() { ip netns exec "$NS_RELAY" "$@"; }
in_server() { ip netns exec "$NS_SERVER" "$@"; }

say() { printf '%s\n' "$*"; }
fail() {
  printf 'demo: %s\n' "$*" >&2
  exit 1
}

# Makes the three namespaces and links them.
netns_up() {
  [ "$(id -u)" -eq 0 ] || fail "network namespaces need root (run with sudo)"
  DEMO_DIR=$(mktemp -d /tmp/qm-demo-XXXXXX)
  chmod 755 "$DEMO_DIR"
  for ns in "$NS_GAME" "$NS_RELAY" "$NS_SERVER"; do
    ip netns add "$ns" || fail "could not make namespace $ns"
    ip -n "$ns" link set lo up
  done
  ip link add "${DEMO_PREFIX}g" netns "$NS_GAME" type veth peer name "${DEMO_PREFIX}r" netns "$NS_RELAY" ||
    fail "could not make the game-relay link"
  ip link add "${DEMO_PREFIX}s" netns "$NS_SERVER" type veth peer name "${DEMO_PREFIX}t" netns "$NS_RELAY" ||
    fail "could not make the relay-server link"
  ip -n "$NS_GAME" addr add "$GAME_ADDR/24" dev "${DEMO_PREFIX}g"
  ip -n "$NS_RELAY" addr add "$RELAY_ADDR/24" dev "${DEMO_PREFIX}r"
  ip -n "$NS_RELAY" addr add "$RELAY_SERVER_SIDE/24" dev "${DEMO_PREFIX}t"
  ip -n "$NS_SERVER" addr add "$SERVER_ADDR/24" dev "${DEMO_PREFIX}s"
  for pair in "$NS_GAME ${DEMO_PREFIX}g" "$NS_RELAY ${DEMO_PREFIX}r" "$NS_RELAY ${DEMO_PREFIX}t" \
    "$NS_SERVER ${DEMO_PREFIX}s"; do
    set -- $pair
    ip -n "$1" link set "$2" up
  done
  ip -n "$NS_GAME" route add default via "$RELAY_ADDR"
  ip -n "$NS_SERVER" route add default via "$RELAY_SERVER_SIDE"
  # The relay namespace's own forwarding switch (a namespace has its own copy of it).
  in_relay sysctl -qw net.ipv4.ip_forward=1
  # The game namespace opens tens of thousands of short connections in the benchmark: reuse ports in
  # TIME_WAIT and use a wide port range (both settings are the namespace's own).
  in_game sysctl -qw net.ipv4.tcp_tw_reuse=1 "net.ipv4.ip_local_port_range=1024 65000"
  # The game namespace's resolver file (the helper sees it as /etc/resolv.conf).
  printf 'nameserver %s\n' "$SERVER_ADDR" >"$DEMO_DIR/resolv.conf"
}

# Starts a background process and keeps its pid for netns_down.
# Each runs in a session of its own, so a Ctrl-C reaches only this script, which stops them in order.
spawn() {
  case "$1" in
    in_game) set -- ip netns exec "$NS_GAME" "${@:2}" ;;
    in_relay) set -- ip netns exec "$NS_RELAY" "${@:2}" ;;
    in_server) set -- ip netns exec "$NS_SERVER" "${@:2}" ;;
  esac
  setsid "$@" &
  DEMO_PIDS+=("$!")
}

# Waits up to $2 seconds for the file $1 to hold the text $3.
wait_for_text() {
  local file=$1 seconds=$2 text=$3 i
  for ((i = 0; i < seconds * 10; i++)); do
    if [ -f "$file" ] && grep -q -- "$text" "$file" 2>/dev/null; then return 0; fi
    sleep 0.1
  done
  return 1
}

# Starts the game server (TCP and UDP echo, HTTP, DNS) in the server namespace.
start_game_server() {
  spawn in_server /usr/bin/python3 "$DEMO_SCRIPTS/game_server.py" --bind "$SERVER_ADDR" \
    --answer "game.test=$SERVER_ADDR" --answer "www.game.test=$SERVER_ADDR" >"$DEMO_DIR/server.log" 2>&1
  wait_for_text "$DEMO_DIR/server.log" 10 READY || fail "the game server did not start: $(cat "$DEMO_DIR/server.log")"
}

# Stops what this run started (by pid) and removes its namespaces; safe to call twice.
netns_down() {
  local pid i
  for pid in "${DEMO_PIDS[@]}"; do
    kill -TERM "$pid" 2>/dev/null || true
  done
  for pid in "${DEMO_PIDS[@]}"; do
    for ((i = 0; i < 30; i++)); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  DEMO_PIDS=()
  for ns in "$NS_GAME" "$NS_RELAY" "$NS_SERVER"; do
    if ip netns list | grep -qw -- "$ns"; then
      # Anything still running inside (a child of a child) ends with its namespace.
      for pid in $(ip netns pids "$ns" 2>/dev/null); do kill -KILL "$pid" 2>/dev/null || true; done
      ip netns del "$ns" 2>/dev/null || true
    fi
  done
  if [ -n "$DEMO_DIR" ] && [ -d "$DEMO_DIR" ]; then
    if [ -z "${DEMO_KEEP_LOGS:-}" ]; then rm -rf "$DEMO_DIR"; else say "logs kept in $DEMO_DIR"; fi
  fi
  DEMO_DIR=""
}

# Starts the test relay (its data plane included) in the relay namespace; sets relay_control. The
# namespaces reach no public resolver, so the relay sends the DNS datagrams it carries (port 53) to
# the game server's DNS, as a relay on the internet would send them to the resolver they name.
start_relay() {
  spawn in_relay /usr/bin/python3 "$ROOT/tests/relay/relay.py" --bind "$RELAY_ADDR" --control-port 0 \
    --dns-masq-port 53 --dns-target "$SERVER_ADDR:53" --ping-ports "$RELAY_PING_PORT,$ENGINE_PING_PORTS" \
    --entry-ping-port 9950 --port-file "$DEMO_DIR/relay.ports" --password secret >"$DEMO_DIR/relay.log" 2>&1
  wait_for_text "$DEMO_DIR/relay.ports" 10 control ||
    fail "the test relay did not start: $(tail -5 "$DEMO_DIR/relay.log")"
  relay_control=$(/usr/bin/python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["control_socket"])' \
    "$DEMO_DIR/relay.ports")
}

# The relay's counters as one JSON object (empty when the relay does not answer within 3 s).
relay_counters() {
  in_relay /usr/bin/python3 - "$RELAY_ADDR" "$relay_control" <<'PY' 2>/dev/null
import socket, sys
with socket.create_connection((sys.argv[1], int(sys.argv[2])), timeout=3) as s:
    s.sendall(b"counters\n")
    data = b""
    while not data.endswith(b"\n"):
        chunk = s.recv(65536)
        if not chunk:
            break
        data += chunk
print(data.decode().strip())
PY
}

# Starts the helper daemon in the game namespace and sends it the start document with client mode
# $1 over the service channel, as the app does; sets helper_pid and client_pid. DEMO_LOG_LEVEL, when
# set, is the engine's log level in the document (the demonstration keeps the fixture's DEBUG);
# DEMO_RATE_LIMIT, when set, the engine-wide upload and download limits in KB/s (unset: the
# engine's default, 384 KB/s each way once a 50 MB burst is spent); DEMO_DIVERT, when set, a divert
# document (file) sent with it; DEMO_WATCH, when set, makes the client read the status as the app
# does (service_client.py --watch), its lines in client.log.
start_helper() {
  local mode=${1:-0}
  mkdir -p "$DEMO_DIR/varlib" "$DEMO_DIR/messages"
  chmod 750 "$DEMO_DIR/messages"
  # The daemon runs in a mount namespace of its own where the resolver file is the game namespace's
  # and /var/lib (its state) is this run's folder: the engine's DNS settings reach only those.
  spawn in_game unshare --mount --propagation private /bin/sh -c \
    'mount --bind "$1" /etc/resolv.conf && mount --bind "$2" /var/lib && shift 2 && exec "$@"' \
    helper-mounts "$DEMO_DIR/resolv.conf" "$DEMO_DIR/varlib" \
    "$HELPER" --foreground --socket "$DEMO_DIR/helper.sock" --socket-mode 0660 --group root \
    --message-folder "$DEMO_DIR/messages" --resolv-conf "$DEMO_DIR/resolv.conf" \
    --management-socket "$DEMO_DIR/mgmt.sock" --dns-probe-host "" >"$DEMO_DIR/helper.log" 2>&1
  helper_pid=${DEMO_PIDS[-1]}
  # The start document as the app sends it: the relay's address and the account's credentials.
  /usr/bin/python3 - "$ROOT/tests/helper/client/fixtures/engine/start_mode0.json" "$DEMO_DIR/start.json" \
    "$RELAY_ADDR" "$mode" "${DEMO_LOG_LEVEL:-}" "${DEMO_RATE_LIMIT:-}" <<'PY'
import json, sys
document = json.load(open(sys.argv[1]))
document["server"]["address"] = sys.argv[3]
document["client"]["password"] = "secret"
document["client"]["mode"] = int(sys.argv[4])
if sys.argv[5]:
    document["customProfile"]["kvproxy_config"]["log_level"] = sys.argv[5]
if sys.argv[6]:
    document["client"]["total_up_rate_limit"] = int(sys.argv[6])
    document["client"]["total_down_rate_limit"] = int(sys.argv[6])
json.dump(document, open(sys.argv[2], "w"), indent=1)
PY
  spawn /usr/bin/python3 "$DEMO_SCRIPTS/service_client.py" --socket "$DEMO_DIR/helper.sock" \
    --start "$DEMO_DIR/start.json" ${DEMO_DIVERT:+--divert "$DEMO_DIVERT"} \
    ${DEMO_WATCH:+--watch "$DEMO_DIR/messages"} >"$DEMO_DIR/client.log" 2>&1
  client_pid=${DEMO_PIDS[-1]}
  wait_for_text "$DEMO_DIR/client.log" 15 "startConfig ->" ||
    fail "the helper did not answer startConfig within 15 s: $(cat "$DEMO_DIR/client.log"; tail -5 "$DEMO_DIR/helper.log")"
}

# Waits up to $1 seconds for the status "CONNECTED" in the message folder, printing each status;
# sets last_status. Fails early when the helper ends.
wait_connected() {
  local seconds=$1 status i
  local status_file="$DEMO_DIR/messages/kAccStatusChangeMessageNotification"
  last_status=""
  for ((i = 0; i < seconds * 10; i++)); do
    if [ -f "$status_file" ]; then
      status=$(cat "$status_file")
      if [ "$status" != "$last_status" ]; then
        [ -n "${DEMO_QUIET:-}" ] || say "   status: $status"
        last_status=$status
      fi
      case "$status" in *'"eventName":"CONNECTED"'*) return 0 ;; esac
    fi
    kill -0 "$helper_pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# Disconnects over the service channel and waits up to 15 s for the daemon to leave (it does when
# its last client goes); kills it and returns 1 when it does not.
stop_helper() {
  local i
  kill -TERM "$client_pid" 2>/dev/null
  for ((i = 0; i < 150; i++)); do
    kill -0 "$helper_pid" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -KILL "$helper_pid" 2>/dev/null
  return 1
}

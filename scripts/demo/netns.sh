# Network namespaces of the demonstration and the benchmark (sourced by demo.sh and bench.sh).
#
#   game (10.77.1.2) ---- relay (10.77.1.1 | 10.77.2.1, forwards) ---- server (10.77.2.2)
#
# The game namespace is the user's machine: the accelerated programs and the helper daemon run there.
# The relay namespace runs the test relay and routes like the Internet would (flows that go straight
# out cross it in the kernel); the server namespace runs the game server. Every name carries a prefix
# unique to this run; nothing of the root namespace's network settings is touched.

DEMO_PREFIX="qm$$"
NS_GAME="${DEMO_PREFIX}-game"
NS_RELAY="${DEMO_PREFIX}-relay"
NS_SERVER="${DEMO_PREFIX}-server"
GAME_ADDR=10.77.1.2
RELAY_ADDR=10.77.1.1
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
}

# Starts a background process and keeps its pid for netns_down.
spawn() {
  "$@" &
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

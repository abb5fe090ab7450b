#!/usr/bin/env bash
# The demonstration from the app's own window: the demonstration's namespaces, game server and test
# relay, the test web API, and the helper started on demand in the game namespace the way systemd
# starts it (on the first connection to its socket). The app and the web API run in the game
# namespace too, as on the user's machine: the app's own delay probes of the relay's ping line
# reach the relay there (and nothing of them leaves through this machine's own network). The app installs the helper below this run's
# folder itself (its install script, as root), signs in against the test web API and accelerates
# what is picked in its window. Run through scripts/run.sh --app; quitting the app ends the run.
set -uo pipefail
# shellcheck source=netns.sh
. "$(dirname "$0")/netns.sh"
CORVANE="$ROOT/build/app/Corvane"
[ -x "$HELPER" ] || fail "no helper binary at $HELPER (build first: scripts/build.sh main)"
[ -x "$CORVANE" ] || fail "no app at $CORVANE (build first: scripts/build.sh main)"

trap 'netns_down' EXIT
trap 'say ""; say "interrupted: stopping"; exit 130' INT TERM

say "== setting up namespaces (prefix $DEMO_PREFIX)"
netns_up
start_game_server
start_relay
say "   relay on $RELAY_ADDR (control ports 2080, 7025, 9999, 2099), password of the test account"

say "== starting the test web API on 127.0.0.1 of the game namespace"
mkdir -p "$DEMO_DIR/api" "$DEMO_DIR/group/kProxyConfigHelperMessage" "$DEMO_DIR/varlib" "$DEMO_DIR/root"
chmod 750 "$DEMO_DIR/group/kProxyConfigHelperMessage"
# The account's proxy password is the relay's; verified, outside the limited area; every game
# zone's node and the application acceleration's nodes are the relay, probed on its ping line.
cat >"$DEMO_DIR/api-state.json" <<JSON
{"proxy_password": "secret",
 "real_name": {"in_ip_limit_area": false, "certificated": true},
 "acc_detail": {"*": {"split_flow_flag": "demo", "custom_config": {"kvproxy_game_config": {}}}},
 "support_nodes": [{"sip": "$RELAY_ADDR", "udping_port": $RELAY_PING_PORT, "name": "demo relay",
                    "node_area_cn": "演示", "node_area_en": "demo"}],
 "game_nodes_default": [{"host_id": 1, "host_name": "演示中继", "public_ip": "$RELAY_ADDR",
                         "ping_ports": [$RELAY_PING_PORT], "support_protocol": "udp", "node_source": "auto"}],
 "app_nodes": {"hk": [{"name": "演示中继", "sip": "$RELAY_ADDR", "udping_port": $RELAY_PING_PORT, "sid": 1,
                       "node_area_en": "hk"}],
               "jp": [{"name": "演示中继", "sip": "$RELAY_ADDR", "udping_port": $RELAY_PING_PORT, "sid": 2,
                       "node_area_en": "jp"}]}}
JSON
mkfifo "$DEMO_DIR/api.in"
spawn in_game /bin/sh -c 'exec /usr/bin/python3 "$1" --dir "$2" --state "$3" <"$4"' api "$ROOT/tests/app/server/api_server.py" \
  "$DEMO_DIR/api" "$DEMO_DIR/api-state.json" "$DEMO_DIR/api.in" >"$DEMO_DIR/api.log" 2>&1
exec 3<>"$DEMO_DIR/api.in" # keeps the server's commands open until the run ends
wait_for_text "$DEMO_DIR/api.log" 30 READY || fail "the test web API did not start: $(cat "$DEMO_DIR/api.log")"
api_port=$(awk '/^READY/ {print $2; exit}' "$DEMO_DIR/api.log")
say "   https://127.0.0.1:$api_port (sign in with the page's test account)"

say "== the helper: installed by the app below $DEMO_DIR/root, started on the first connection"
spawn in_game unshare --mount --propagation private /bin/sh -c \
  'mount --bind "$1" /etc/resolv.conf && mount --bind "$2" /var/lib && shift 2 && exec "$@"' \
  helper-mounts "$DEMO_DIR/resolv.conf" "$DEMO_DIR/varlib" \
  systemd-socket-activate -l "$DEMO_DIR/helper.sock" \
  "$DEMO_DIR/root/usr/local/libexec/com.palvik.Quillmoor.helper" --foreground --socket "$DEMO_DIR/helper.sock" \
  --group root --message-folder "$DEMO_DIR/group/kProxyConfigHelperMessage" --resolv-conf "$DEMO_DIR/resolv.conf" \
  --management-socket "$DEMO_DIR/mgmt.sock" --dns-probe-host "" >"$DEMO_DIR/helper.log" 2>&1

origin="https://127.0.0.1:$api_port"
cat >"$DEMO_DIR/corvane.conf" <<CONF
[hosts]
api=$origin
web=$origin
report=$origin
node=$origin
agreements=$origin
website=$origin/
customerServicePage=$origin/service
[tls]
extraCaFile=$DEMO_DIR/api/ca.pem
[paths]
appGroup=$DEMO_DIR/group
data=$DEMO_DIR/appdata
[helper]
socket=$DEMO_DIR/helper.sock
copy=$HELPER
installScript=$ROOT/app/Acceleration/install-helper.sh
installRoot=$DEMO_DIR/root
[keychain]
service=CorvaneDemo
CONF

say "== the app (quitting it ends the run: Quit in its tray menu, Ctrl+Q, or Ctrl-C here; with a tray,"
say "   closing its window only hides it there)"
say "   the game's programs run in the game namespace, for example:"
say "   ip netns exec $NS_GAME /usr/bin/python3 $DEMO_SCRIPTS/game_client.py tcp $SERVER_ADDR 7000"
say "   ip netns exec $NS_GAME ping $SERVER_ADDR      (helper log: $DEMO_DIR/helper.log)"
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  say "   no display found: the window opens offscreen (QT_QPA_PLATFORM=offscreen)"
  export QT_QPA_PLATFORM=offscreen
fi
# Chromium's sandbox cannot start as root; the pages are the test web API's own.
in_game env QTWEBENGINE_DISABLE_SANDBOX=1 "$CORVANE" --config "$DEMO_DIR/corvane.conf"
say "== the app ended: stopping"
exit 0

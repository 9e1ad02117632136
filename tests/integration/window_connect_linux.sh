#!/usr/bin/env bash
# The window connects for real: in the namespaces of the tunnel tests (wireguard-go
# relay, stand-in backend, game echo servers), the Linux window starts signed in
# under Xvfb, a click on the red button starts a billed session and the tunnel,
# game UDP goes through it, a second click ends the session with its counters and
# puts the routes back. Closing the window (close box, SIGTERM) while connected
# does the same; signing out removes the token from the settings file.
# usage: window_connect_linux.sh BUILD_DIR SOURCE_DIR (exit 77 when it cannot run)
set -uo pipefail
P=vk10-wc
. "$(dirname "$0")/lib/tunnel.bash"
. "$SRC/scripts/window-driver.bash"
for tool in Xvfb xdotool; do command -v $tool >/dev/null || { echo "SKIP: $tool missing"; exit 77; }; done

failures=0
expect_same() {
  if [[ $2 == "$3" ]]; then echo "ok: $1"; else echo "FAIL: $1: expected '$2', got '$3'"; failures=$((failures + 1)); fi
}

xvfb_pid=""
trap 'window_stop; [[ -n $xvfb_pid ]] && kill $xvfb_pid 2>/dev/null; topo_cleanup; rm -rf "$WORK"' EXIT
start_xvfb 181 220

tunnel_world
window_settings "$BACKEND_URL" "$TOKEN"
SETTINGS=$WORK/config/Velkar/session.json

SHOTS=$WORK/shots
window_start_or_fail() { window_start || fail "window"; }
connect_by_click() {
  window_wait_look look_account_arrived 15 || fail "the account did not arrive (balance pill)"
  window_click 316 252
  wait_active 1 20 || fail "no running session after the click"
  window_wait_look look_connected 20 || fail "the state pill did not turn green"
}
active_sessions() { "$BUILD/velkar-backend" admin --db "$BACKEND_DB" list-sessions --user demo --active | grep -c .; }
wait_active() {  # count seconds
  for _ in $(seq $(( $2 * 10 ))); do [[ $(active_sessions) == "$1" ]] && return 0; sleep 0.1; done
  return 1
}
# A field of the newest session of the demo account.
last_session_field() {
  "$BUILD/velkar-backend" admin --db "$BACKEND_DB" list-sessions --user demo | tail -n 1 |
    python3 -c 'import json, sys; print(json.loads(sys.stdin.readline())[sys.argv[1]])' "$1"
}
routes_back() {
  for _ in $(seq 50); do [[ $(topo_client_routes) == "$ROUTES_BEFORE" ]] && return 0; sleep 0.1; done
  return 1
}
echo "== connect and disconnect with two clicks"
window_start_or_fail
connect_by_click
expect_same "game UDP through the tunnel" ping-through "$(topo_udp_once $TOPO_GAME_EU 36005)"
grep -q "^192.0.2.0/24 dev Velkar-Tunnel" <<<"$(topo_client_routes)" || fail "no region route while connected"
before=$(window_shot ping-before)
echo "[Network] ConnectUpdater.GetPing completed id=Game address=$TOPO_GAME_EU ping=57" >>"$WORK/home/Game/Player.log"
sleep 1.5
after=$(window_shot ping-after)
changed=$(python3 - "$before" "$after" <<'PY'
import sys
a, b = (open(p, "rb").read() for p in sys.argv[1:3])
w, h = 820, 540
def px(d, x, y): i = 54 + ((h - 1 - y) * w + x) * 4; return d[i:i + 3]
print("yes" if any(px(a, x, y) != px(b, x, y) for x in range(260, 404) for y in range(382, 412)) else "no")
PY
)
expect_same "the ping box shows the game's ping" yes "$changed"
window_click 316 252
wait_active 0 15 || fail "the session did not end after the second click"
expect_same "ended by the user" user_disconnect "$(last_session_field client_reason)"
tx=$(last_session_field tx_bytes) rx=$(last_session_field rx_bytes)
expect_same "byte counters reported" yes "$( (( tx > 0 && rx > 0 )) && echo yes || echo "no ($tx/$rx)")"
routes_back || fail "routes differ after the disconnect: $(topo_client_routes)"
echo "ok: routes as before"
window_wait_look look_ready 5 || fail "the state pill is not back to ready"

echo "== the close box while connected"
connect_by_click
window_click 795 23
window_wait_end 20 || fail "the window did not end within 20 s"
expect_same "window exit status" 0 "$WINDOW_STATUS"
expect_same "session ended by closing" "0|user_disconnect" "$(active_sessions)|$(last_session_field client_reason)"
routes_back || fail "routes differ after closing: $(topo_client_routes)"
echo "ok: routes as before"

echo "== SIGTERM while connected"
window_start_or_fail
connect_by_click
kill -TERM "$WINDOW_PID"
window_wait_end 20 || fail "the window did not end within 20 s"
expect_same "session ended by SIGTERM" "0|user_disconnect" "$(active_sessions)|$(last_session_field client_reason)"
routes_back || fail "routes differ after SIGTERM: $(topo_client_routes)"
echo "ok: routes as before"

echo "== sign out"
window_start_or_fail
window_wait_look look_account_arrived 15 || fail "the account did not arrive (balance pill)"
grep -q "\"auth_token\": *\"$TOKEN\"" "$SETTINGS" || fail "the token is not in the settings before signing out"
window_click 100 500
for _ in $(seq 30); do grep -q "$TOKEN" "$SETTINGS" || break; sleep 0.1; done
expect_same "token gone from the settings file" no "$(grep -q "$TOKEN" "$SETTINGS" && echo yes || echo no)"
window_stop

[[ ! -s $WORK/opened ]] || fail "a browser was asked to open: $(cat "$WORK/opened")"
(( failures == 0 )) || fail "$failures check(s) failed"
echo "PASS"

#!/usr/bin/env bash
# How long the window stops answering while it connects and disconnects, with a
# healthy backend and with one frozen by SIGSTOP. In the namespaces of the tunnel
# tests (wireguard-go relay, stand-in backend), the Linux window under Xvfb;
# bench/window_ping_probe asks the window's event loop every 5 ms and reports the
# longest wait for an answer. Not a pass/fail test.
#   bench/window_responsiveness.sh [BUILD_DIR]   (root; default build/linux)
set -uo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
. "$src/scripts/usage.bash"
args_check "bench/window_responsiveness.sh [BUILD_DIR]   (as root; default build/linux)" 0 1 "$@"
P=vk10-wr
set -- "$(cd "${1:-$src/build/linux}" && pwd)" "$src"
. "$src/tests/integration/lib/tunnel.bash"
. "$SRC/scripts/window-driver.bash"
probe=$BUILD/window_ping_probe
[[ -x $probe ]] || { echo "build window_ping_probe first"; exit 1; }
trap 'window_stop; topo_cleanup; rm -rf "$WORK"' EXIT
tunnel_world
# After the topology: its set-up ends every program it knows of.
for n in $(seq 181 220); do [[ -e /tmp/.X11-unix/X$n ]] || { display=:$n; break; }; done
Xvfb "$display" -nolisten tcp -screen 0 1280x800x24 >/dev/null 2>&1 &
TOPO_PIDS+=($!)
for _ in $(seq 50); do [[ -e /tmp/.X11-unix/X${display#:} ]] && break; sleep 0.1; done
SHOTS=$WORK/shots
window_settings "$BACKEND_URL" "$TOKEN"
window_start || fail "window"
window_wait_look look_account_arrived 20 || fail "the account did not arrive"

# measure NAME SECONDS ACTION...: the probe runs while the action does.
measure() {
  local name=$1 seconds=$2
  shift 2
  DISPLAY=$display "$probe" "$WID" "$seconds" >"$WORK/probe" &
  local pid=$!
  sleep 0.3
  "$@"
  wait $pid
  printf '%-42s %s\n' "$name" "$(cat "$WORK/probe")"
}
connect() { window_click 316 252; window_wait_look look_connected 25 || echo "(did not connect)"; }
disconnect() { window_click 316 252; window_wait_look look_ready 25 || echo "(did not disconnect)"; }
idle() { sleep 3; }
frozen_connect_then_cancel() {
  kill -STOP "$BACKEND_PID"
  window_click 316 252
  sleep 4
  window_click 316 252
  sleep 1
  kill -CONT "$BACKEND_PID"
  sleep 1
}
frozen_disconnect() {
  kill -STOP "$BACKEND_PID"
  window_click 316 252
  sleep 5
  kill -CONT "$BACKEND_PID"
  window_wait_look look_ready 25 || echo "(did not disconnect)"
}

echo "phase                                      window event loop"
measure "idle, signed in" 3.5 idle
measure "connect, healthy backend" 8 connect
measure "disconnect, healthy backend" 6 disconnect
measure "connect, frozen backend, then cancel" 8 frozen_connect_then_cancel
sleep 2
connect
sleep 10
echo "working set while connected, 10 s after the connect: $(awk '/^VmRSS/ {printf "%.1f MiB", $2 / 1024}' /proc/$WINDOW_PID/status)"
measure "disconnect, frozen backend" 9 frozen_disconnect
"$BUILD/velkar-backend" admin --db "$BACKEND_DB" list-sessions --user demo |
  python3 -c 'import json,sys
for l in sys.stdin: s=json.loads(l); print("session", (s.get("id") or s.get("session_id") or "?")[:12], s.get("client_reason"), s.get("end_reason"), s.get("tx_bytes"), s.get("rx_bytes"))'

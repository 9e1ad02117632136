#!/usr/bin/env bash
# Both looks of the live panel's verdict line, in the real window: the game's log
# holds 25 direct pings of 64 ms when the window opens; connected, the game
# reports 41 ms (the line turns green, "เร็วกว่าต่อตรง 23 ms"); on a second
# connection 69 ms (amber, "ช้ากว่าต่อตรง 5 ms — ลองเปลี่ยนโหนด"). The nodes page
# then says the best node's estimate is no better than the direct 64 ms.
# Screenshots go to $GAIN_SHOTS when set (kept), else into the test's own folder.
# usage: window_game_ping_gain_linux.sh BUILD_DIR SOURCE_DIR (exit 77 when it cannot run)
set -uo pipefail
P=vk25-wgain
. "$(dirname "$0")/lib/tunnel.bash"
. "$SRC/scripts/window-driver.bash"
for tool in Xvfb xdotool; do command -v $tool >/dev/null || { echo "SKIP: $tool missing"; exit 77; }; done

xvfb_pid=""
trap 'window_stop; [[ -n $xvfb_pid ]] && kill $xvfb_pid 2>/dev/null; topo_cleanup; rm -rf "$WORK"' EXIT
start_xvfb 221 260

tunnel_world
window_settings "$BACKEND_URL" "$TOKEN"
SHOTS=${GAIN_SHOTS:-$WORK/shots}
LOG=$WORK/home/Game/Player.log
failures=0

game_pings() {  # count ms: the game's pings, ten a second
  local i
  for i in $(seq "$1"); do
    echo "[Network] ConnectUpdater.GetPing completed id=Match address=$TOPO_GAME_EU ping=$2" >>"$LOG"
    sleep 0.1
  done
}
# shows_colour FILE LEFT TOP RIGHT BOTTOM R G B: a pixel of about that colour in the box.
shows_colour() {
  python3 - "$@" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
w, h = struct.unpack("<ii", data[18:26])
l, t, r, b, R, G, B = map(int, sys.argv[2:9])
def px(x, y):
    at = 54 + ((h - 1 - y) * w + x) * 4
    return data[at + 2], data[at + 1], data[at]
hits = sum(1 for x in range(l, r) for y in range(t, b)
           if all(abs(c - e) <= 40 for c, e in zip(px(x, y), (R, G, B))))
sys.exit(0 if hits >= 10 else 1)
PY
}
lacks_colour() { ! shows_colour "$@"; }
check() {  # name command...
  local name=$1; shift
  if "$@"; then echo "ok: $name"; else echo "FAIL: $name"; failures=$((failures + 1)); fi
}
connect_click() {
  window_click 316 252
  window_wait_look look_connected 20 || fail "the state pill did not turn green"
}

game_pings 25 64
window_start || fail "window"
window_wait_look look_account_arrived 15 || fail "the account did not arrive (balance pill)"
check "no verdict before the relay has been measured" lacks_colour "$(window_shot direct-only)" 436 384 780 400 34 197 94
connect_click
game_pings 60 41
sleep 0.5
faster=$(window_shot gain-faster)
check "faster: a green line in the chart's corner" shows_colour "$faster" 436 384 780 400 34 197 94

window_click 316 252
window_wait_look look_ready 15 || fail "the state pill is not back to ready"
connect_click
game_pings 60 69
sleep 0.5
slower=$(window_shot gain-slower)
check "slower: an amber line in the chart's corner" shows_colour "$slower" 436 384 780 400 245 158 11
check "slower: no green line left" lacks_colour "$slower" 436 384 780 400 34 197 94

window_click 100 154
sleep 0.8
nodes=$(window_shot nodes-vs-direct)
check "nodes page: the amber line below the rows" shows_colour "$nodes" 240 521 790 537 245 158 11
window_stop

echo "screenshots: $faster $slower $nodes"
(( failures == 0 )) || fail "$failures check(s) failed"
echo "PASS"

#!/usr/bin/env bash
# Texts too long for their boxes in the Linux window, under Xvfb in a network
# namespace of its own: the backend-down advice breaks into the second line of
# the sign-in message box; while registering the box holds one line and ends
# above the submit button; a cut text (the message, a brand feature line) shows
# whole in a tip while the pointer rests on it, and the tip goes when the
# pointer leaves the text or the window. With VELKAR_SHOTS set, the screenshots stay in that folder.
set -u
build=$(cd "$1" && pwd)
src=$2
if [ -z "${VELKAR_WINDOW_NETNS:-}" ]; then
  for tool in Xvfb xdotool python3; do command -v "$tool" >/dev/null || { echo "no $tool"; exit 77; }; done
  exec unshare -n env VELKAR_WINDOW_NETNS=1 bash "$0" "$@" || { echo "cannot make a network namespace"; exit 77; }
fi
ip link set lo up
. "$src/tests/integration/lib/modes.bash"
. "$src/tests/integration/lib/screenshot.bash"
. "$src/tests/integration/lib/x_window.bash"

tmp=$(mktemp -d -t vk-messages.XXXXXX)
shots=${VELKAR_SHOTS:-$tmp/shots}
mkdir -p "$shots"
xvfb_pid="" window_pid=""
cleanup() {
  [ -n "$window_pid" ] && kill "$window_pid" 2>/dev/null && wait "$window_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT

start_xvfb 140 180
export DISPLAY=$display
xdotool mousemove 1279 799

make_app "$tmp" "$build/velkar-client"
test_profile "$tmp/app/profiles/rob-run.json" 127.0.0.1
mkdir -p "$tmp/bin" "$tmp/xdg/Velkar"
chmod 700 "$tmp/xdg/Velkar"
# A click must never open a real browser.
printf '#!/bin/sh\necho "$@" >>"%s/opened"\n' "$tmp" >"$tmp/bin/xdg-open"
chmod +x "$tmp/bin/xdg-open"

run_window() {
  (cd "$tmp/work" && exec env -i PATH="$tmp/bin:/usr/bin:/bin" HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/xdg" \
    DISPLAY="$display" LC_ALL=C.UTF-8 "$tmp/app/velkar-client" "$@")
}

# red_ink FILE X0 Y0 X1 Y1: how many pixels of [X0, X1) x [Y0, Y1) have the
# message's red (248, 56, 68), give or take anti-aliasing.
red_ink() {
  python3 - "$@" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
w, h = struct.unpack("<ii", data[18:26])
x0, y0, x1, y1 = map(int, sys.argv[2:6])
n = 0
for y in range(y0, y1):
    for x in range(x0, x1):
        at = 54 + ((h - 1 - y) * w + x) * 4
        b, g, r = data[at], data[at + 1], data[at + 2]
        n += r >= 150 and g <= 110 and b <= 120
print(n)
PY
}

# shot NAME: the window as it is on the screen now.
shot() { capture_window "$wid" "$shots/$1.bmp"; }

# hover NAME X Y: the pointer to (X, Y) of the window, then a shot once the
# repaint it asks for has come.
hover() {
  xdotool mousemove --window "$wid" "$2" "$3"
  sleep 0.5
  shot "$1"
}

# The tip's fill, sampled where its box lies and nothing else of the screen has
# that colour.
tip_at() { near "$1" "$shots/$2.bmp" "$3" "$4" 38 38 54; }

# Signing in against a backend nobody answers on: the advice breaks into two lines.
printf '{"api_base_url": "http://127.0.0.1:9"}\n' >"$tmp/xdg/Velkar/session.json"
run_window --gui-smoke 30000 >/dev/null 2>"$tmp/window.err" &
window_pid=$!
wid=$(find_window Velkar)
[ -n "$wid" ] || { echo "FAIL: the window did not open: $(cat "$tmp/window.err")"; exit 1; }
sleep 0.5
xdotool windowfocus --sync "$wid" 2>/dev/null
xdotool type --delay 20 alice
xdotool key Tab
xdotool type --delay 20 secret123
xdotool key Return
for _ in $(seq 30); do
  sleep 0.2
  shot signin-wrapped
  [ "$(red_ink "$shots/signin-wrapped.bmp" 380 384 760 400)" -gt 20 ] && break
done
lines=$(red_ink "$shots/signin-wrapped.bmp" 380 366 760 383)/$(red_ink "$shots/signin-wrapped.bmp" 380 384 760 400)
expect_same "the sign-in message fills both lines of its box" yes \
  "$([[ $lines =~ ^([0-9]+)/([0-9]+)$ ]] && [ "${BASH_REMATCH[1]}" -gt 20 ] && [ "${BASH_REMATCH[2]}" -gt 20 ] && echo yes || echo "no ($lines)")"

# Registering: the same advice in the one-line box, above the submit button.
click_at "$wid" 571 74
sleep 0.3
xdotool type --delay 20 alice
xdotool key Tab
xdotool type --delay 20 secret123
xdotool key Return
sleep 1.5
hover register-cut 700 150
near "registering: the gap between the message box and the submit button" "$shots/register-cut.bmp" 500 410 11 11 16
reddish "registering: the submit button" "$shots/register-cut.bmp" 380 420
hover register-hover 560 396
tip_at "registering: the whole message in a tip over the button" register-hover 384 420

# no_tip NAME SHOT: where the feature line's tip lay, the window's own look again.
no_tip() {
  local r g b
  read -r r g b <<<"$(pixel "$shots/signin-wrapped.bmp" 80 358)"
  near "$1" "$shots/$2.bmp" 80 358 "$r" "$g" "$b"
}
hover feature-hover 150 332
tip_at "a brand feature line in a tip" feature-hover 80 358
hover resting 700 150
no_tip "no tip once the pointer moved off the text" resting
# Off the window altogether (it sits in the middle of the screen): no move
# within it says so, only the pointer's leaving.
hover feature-hover-again 150 332
tip_at "the feature line's tip again" feature-hover-again 80 358
xdotool mousemove 5 5
sleep 0.5
shot outside
no_tip "no tip once the pointer left the window" outside
kill "$window_pid" 2>/dev/null; wait "$window_pid" 2>/dev/null; window_pid=""

expect_same "no browser was opened" no "$([ -e "$tmp/opened" ] && echo yes || echo no)"

[ "$failures" = 0 ]

#!/usr/bin/env bash
# The Linux window's own text fields, driven with xdotool under Xvfb: a click
# focuses the field it lands on (the URL field included) and places the caret,
# keys and the mouse select, cut and paste go through the CLIPBOARD, Home/End
# and Shift+arrows; a long text scrolls and its caret stays inside the field.
# What the fields hold is read back through the portal link, which hands the
# URL field's text to a stub xdg-open. Also: at Xft.dpi 144 on a 1280x800 screen
# the whole window is on the screen. In a network namespace of its own.
set -u
build=$(cd "$1" && pwd)
src=$2
if [ -z "${VELKAR_WINDOW_NETNS:-}" ]; then
  command -v Xvfb >/dev/null && command -v xdotool >/dev/null || { echo "no Xvfb or xdotool"; exit 77; }
  exec unshare -n env VELKAR_WINDOW_NETNS=1 bash "$0" "$@" || { echo "cannot make a network namespace"; exit 77; }
fi
ip link set lo up
. "$src/tests/integration/lib/modes.bash"
. "$src/tests/integration/lib/screenshot.bash"
. "$src/tests/integration/lib/x_window.bash"

tmp=$(mktemp -d -t vk-fields.XXXXXX)
shots=${VELKAR_FIELD_SHOTS:-$tmp/shots}
mkdir -p "$shots"
xvfb_pid="" window_pid=""
cleanup() {
  [ -n "$window_pid" ] && kill "$window_pid" 2>/dev/null && wait "$window_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT

start_xvfb 261 300 -noreset
export DISPLAY=$display

make_app "$tmp" "$build/velkar-client"
test_profile "$tmp/app/profiles/rob-run.json" 127.0.0.1
mkdir -p "$tmp/bin" "$tmp/xdg/Velkar"
chmod 700 "$tmp/xdg/Velkar"
printf '#!/bin/sh\necho "$@" >>"%s/opened"\n' "$tmp" >"$tmp/bin/xdg-open"
chmod +x "$tmp/bin/xdg-open"
printf '{"api_base_url": "http://127.0.0.1:9"}\n' >"$tmp/xdg/Velkar/session.json"

# start_window [ARGS...]: the sign-in screen; sets window_pid and wid.
start_window() {
  (cd "$tmp/work" && exec env -i PATH="$tmp/bin:/usr/bin:/bin" HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/xdg" \
    DISPLAY="$display" LC_ALL=C.UTF-8 "$tmp/app/velkar-client" --gui-smoke 30000 "$@") >/dev/null 2>"$tmp/err" &
  window_pid=$!
  wid=$(find_window Velkar)
  [ -n "$wid" ] || { echo "FAIL: the window did not open: $(cat "$tmp/err")"; exit 1; }
  sleep 0.5
}
stop_window() { kill "$window_pid" 2>/dev/null; wait "$window_pid" 2>/dev/null; window_pid=""; }
click() { click_at "$wid" "$1" "$2"; sleep 0.15; }
keys() { xdotool key --delay 30 "$@"; sleep 0.15; }
type_text() { xdotool type --delay 30 "$1"; sleep 0.15; }
# opened_url: the URL field's text as the portal link hands it out.
opened_url() {
  rm -f "$tmp/opened"
  click 400 487
  for _ in $(seq 20); do [ -s "$tmp/opened" ] && break; sleep 0.1; done
  cat "$tmp/opened" 2>/dev/null
}

start_window
click 258 501                 # "ตั้งค่าเซิร์ฟ": the URL panel
click 500 204                 # the user name field
type_text alice
click 150 461                 # the URL field: typing goes there now
keys End
type_text XYZ
expect_same "a click on the URL field after the user name field: typing lands in the URL" \
  "http://127.0.0.1:9XYZ" "$(opened_url)"

# Select the user name with the mouse, cut it, paste it at the URL's end.
xdotool mousemove --window "$wid" 381 204 mousedown 1 mousemove --window "$wid" 700 206 mouseup 1
sleep 0.15
keys ctrl+x
click 150 461
keys End ctrl+v
expect_same "mouse selection, cut and paste: the user name moved to the URL" \
  "http://127.0.0.1:9XYZalice" "$(opened_url)"

# Shift+arrows select by character, typing replaces the selection; Home and
# Shift+End, copy and paste back over it.
click 150 461
keys End shift+Left shift+Left shift+Left shift+Left shift+Left
type_text -
keys Home shift+End ctrl+c End ctrl+v
expect_same "Shift+arrows, Home, Shift+End, copy and paste" \
  "http://127.0.0.1:9XYZ-http://127.0.0.1:9XYZ-" "$(opened_url)"

# A long text scrolls: the caret at its end stays inside the frame, and the
# frame's right-hand neighbour (the brand panel) gets no text or caret pixels.
click 150 461
keys End
type_text "/a/very/long/path/that/goes/on/and/on/well/past/the/right/edge/of/the/field"
capture_window "$wid" "$shots/url-scrolled.bmp"
keys Home
capture_window "$wid" "$shots/url-home.bmp"
bright() {  # bright (text or caret) pixels in FILE X0 Y0 X1 Y1
  python3 - "$@" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
w, h = struct.unpack("<ii", data[18:26])
x0, y0, x1, y1 = map(int, sys.argv[2:6])
n = 0
for y in range(y0, y1):
    for x in range(x0, x1):
        at = 54 + ((h - 1 - y) * w + x) * 4
        n += min(data[at:at + 3]) >= 150
print(n)
PY
}
expect_same "scrolled: nothing drawn right of the URL field" 0 "$(bright "$shots/url-scrolled.bmp" 291 446 318 476)"
expect_same "scrolled: the end of the text shows at the field's right" yes \
  "$([ "$(bright "$shots/url-scrolled.bmp" 240 448 279 474)" -gt 20 ] && echo yes || echo no)"
expect_same "scrolling back: the start of the text differs from the end" yes \
  "$([ "$(region_digest "$shots/url-scrolled.bmp" 42 448 278 474)" != "$(region_digest "$shots/url-home.bmp" 42 448 278 474)" ] && echo yes || echo no)"
stop_window

# At Xft.dpi 144 on a 1280x800 screen the window (1230x810 at that scale) fits
# by drawing at a scale that leaves it whole, centred, 20 px from the edges.
echo "Xft.dpi: 144" | xrdb -merge
start_window --shot "$shots/dpi144.bmp"
read -r x y w h < <(xwininfo -id "$wid" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
  /Width:/ {w=$NF} /Height:/ {h=$NF} END {print x, y, w, h}')
expect_same "144 DPI on 1280x800: the window is whole on the screen" yes \
  "$([ "$x" -ge 0 ] && [ "$y" -ge 0 ] && [ $((x + w)) -le 1280 ] && [ $((y + h)) -le 800 ] && echo yes ||
     echo "no: $w x $h at $x,$y")"
expect_same "144 DPI on 1280x800: larger than at 96 DPI, 20 px from the top" "yes 20" \
  "$([ "$w" -gt 820 ] && echo yes || echo no) $y"
sleep 2
expect_same "144 DPI: the screenshot has the window's size" $((54 + w * h * 4)) "$(stat -c %s "$shots/dpi144.bmp" 2>/dev/null)"
[ -f "$shots/dpi144.bmp" ] && reddish "144 DPI: submit button where the scale puts it" "$shots/dpi144.bmp" \
  $((380 * w / 820)) $((420 * h / 540))
stop_window
[ "$failures" = 0 ]

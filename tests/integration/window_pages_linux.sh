#!/usr/bin/env bash
# The nodes page and the top-up page of the Linux window, signed in against the
# stand-in backend, under Xvfb in a network namespace of its own: screenshots
# sampled at known pixels, and the order's QR read back from the screenshot
# with zbarimg, which must give exactly the PromptPay payload the backend
# stored for that order, at 96 and at 144 DPI; at 144 DPI on a 1280x800 screen
# the cut PromptPay badge shows its whole text in a tip. With VELKAR_SHOTS set,
# that tip's screenshot stays in that folder.
set -u
build=$(cd "$1" && pwd)
src=$2
if [ -z "${VELKAR_WINDOW_NETNS:-}" ]; then
  for tool in Xvfb xdotool xrdb zbarimg python3; do command -v "$tool" >/dev/null || { echo "no $tool"; exit 77; }; done
  exec unshare -n env VELKAR_WINDOW_NETNS=1 bash "$0" "$@" || { echo "cannot make a network namespace"; exit 77; }
fi
ip link set lo up
. "$src/tests/integration/lib/modes.bash"
. "$src/tests/integration/lib/screenshot.bash"
. "$src/tests/integration/lib/topup.bash"
. "$src/tests/integration/lib/x_window.bash"

tmp=$(mktemp -d -t vk-pages.XXXXXX)
xvfb_pid="" backend_pid=""
small_xvfb="" window_pid=""
cleanup() {
  [ -n "$window_pid" ] && kill "$window_pid" 2>/dev/null
  [ -n "$small_xvfb" ] && kill "$small_xvfb" 2>/dev/null && wait "$small_xvfb" 2>/dev/null
  [ -n "$backend_pid" ] && kill "$backend_pid" 2>/dev/null && wait "$backend_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT

# -noreset: the X resources and the pointer position set below outlive each client.
# Room for the window at 144 DPI (1230 x 810): a smaller screen gets a window
# scaled to fit it (window_fields_linux.sh).
XVFB_SCREEN=1920x1080x24 start_xvfb 140 180 -noreset
# The pointer rests outside the window, so no row or card shows its hover look.
DISPLAY="$display" xdotool mousemove 1279 799

make_app "$tmp" "$build/velkar-client"
test_profile "$tmp/app/profiles/rob-run.json" 127.0.0.1
mkdir -p "$tmp/bin"
# A click must never open a real browser.
printf '#!/bin/sh\necho "$@" >>"%s/opened"\n' "$tmp" >"$tmp/bin/xdg-open"
chmod +x "$tmp/bin/xdg-open"

start_backend "$tmp" "$build" || { echo "FAIL: backend did not start"; exit 1; }
# A third eu node whose probe address has no route in this namespace: it never
# answers (nothing leaves the namespace), so its row shows the backend's estimate.
key=$(head -c 32 /dev/urandom | base64)
backend_admin add-node '{"id": "eu-3", "name": "Paris 3", "region": "eu", "country": "FR", "probe_ip": "192.0.2.10",
  "public_key": "'"$key"'", "endpoint": "127.0.0.1:51823", "estimated_game_ms": 230, "active_peers": 7}' >/dev/null
backend_admin create-user alice secret123 --hours 2 --display-name Alice >/dev/null
token=$(backend_admin issue-token alice)

# run_window ARGS...: the program signed in as alice, with the test's home and display.
run_window() {
  (cd "$tmp/work" && env -i PATH="$tmp/bin:/usr/bin:/bin" HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/xdg" \
    DISPLAY="$display" LC_ALL=C.UTF-8 TKZ_API_URL="$api_url" TKZ_AUTH_TOKEN="$token" \
    "$tmp/app/velkar-client" "$@")
}

# Nodes page: eu selected, "auto" ticked, the three eu nodes ranked (the silent
# one last), no hint of an empty list.
shot=$tmp/shots/nodes.bmp
run_window --gui-smoke 3000 --tab nodes --shot "$shot" >/dev/null 2>"$tmp/err"
expect_same "nodes page: screenshot and stderr" "1771254|" "$(stat -c %s "$shot" 2>/dev/null)|$(cat "$tmp/err")"
if [ -f "$shot" ]; then
  near "nodes: EU button selected (red tint)" "$shot" 240 85 47 11 17
  near "nodes: US button plain" "$shot" 400 85 20 20 29
  near "nodes: refresh button" "$shot" 682 85 20 20 29
  near "nodes: auto row selected (gradient start)" "$shot" 240 144 36 15 20
  reddish "nodes: auto tick" "$shot" 770 152
  near "nodes: first row plain" "$shot" 600 192 20 20 29
  near "nodes: first row, fourth bar lit green" "$shot" 674 214 34 197 94
  near "nodes: second row, fourth bar lit green" "$shot" 674 280 34 197 94
  near "nodes: third row (estimate 230 ms), third bar amber" "$shot" 668 348 245 158 11
  near "nodes: third row, fourth bar off" "$shot" 674 348 47 49 59
  near "nodes: no fourth row" "$shot" 600 400 11 11 16
fi

# Top-up page without an order: the three packs.
shot=$tmp/shots/packs.bmp
run_window --gui-smoke 2500 --tab topup --shot "$shot" >/dev/null 2>&1
if [ -f "$shot" ]; then
  near "packs: balance card" "$shot" 240 100 24 18 25
  near "packs: popular card (gradient)" "$shot" 440 200 32 16 21
  reddish "packs: popular card's button" "$shot" 450 412
  near "packs: plain card" "$shot" 238 300 20 20 29
  near "packs: plain card's button" "$shot" 254 400 27 27 38
else
  echo "FAIL: no screenshot of the packs"; failures=$((failures + 1))
fi
expect_same "packs: no order was made" 0 "$(order_count "$tmp/backend.db")"

# --qr-pack: the top-up page with the order made at start; its QR carries the
# stored payload.
qr_case() {
  local name=$1 shot=$2 payload
  [ -f "$shot" ] || { echo "FAIL: $name: no screenshot"; failures=$((failures + 1)); return; }
  payload=$(latest_order "$tmp/backend.db" gamer_80h payload)
  expect_same "$name: the order is stored" yes "$([ -n "$payload" ] && echo yes || echo no)"
  expect_same "$name: zbarimg reads the stored PromptPay payload" "$payload" "$(qr_text "$shot")"
}
shot=$tmp/shots/qr96.bmp
run_window --gui-smoke 3000 --qr-pack gamer_80h --shot "$shot" >/dev/null 2>&1
qr_case "QR at 96 DPI" "$shot"
if [ -f "$shot" ]; then
  near "order: white plate beside the code" "$shot" 262 300 248 248 252
  near "order: blue PromptPay badge" "$shot" 300 430 17 53 102
  reddish "order: check button" "$shot" 490 405
  near "order: change-pack button" "$shot" 662 392 27 27 38
fi

# At 144 DPI (the X resource the Linux window takes its scale from).
printf 'Xft.dpi: 144\n' | DISPLAY="$display" xrdb -merge
shot=$tmp/shots/qr144.bmp
run_window --gui-smoke 3000 --qr-pack gamer_80h --shot "$shot" >/dev/null 2>&1
expect_same "QR at 144 DPI: screenshot of 1230 x 810" 3985254 "$(stat -c %s "$shot" 2>/dev/null)"
qr_case "QR at 144 DPI" "$shot"
[ -f "$shot" ] && near "order at 144 DPI: white plate" "$shot" 393 450 248 248 252

# Xft.dpi 144 on a screen with room for the window (1230 x 810 there) and on a
# 1280x800 one, where it draws at the largest scale that fits. At 144 the
# PromptPay badge's text is cut: with the pointer on it a tip shows the whole
# text, below the badge, inside the window. A text that fits its badge at the
# smaller scale has no tip; where one shows, it keeps to the same rules.
main_display=$display main_xvfb=$xvfb_pid
start_xvfb 140 180 -noreset
small_display=$display small_xvfb=$xvfb_pid
display=$main_display xvfb_pid=$main_xvfb
printf 'Xft.dpi: 144\n' | DISPLAY=$small_display xrdb -merge

# tip_box FILE X0 Y0: "WIDTH HEIGHT" of the picture, then the box of the tip's
# fill right of X0 and below Y0, and the box of the white text in it (x0 y0 x1 y1
# each). The sidebar's buttons, left of the page, have the same fill.
tip_box() {
  python3 - "$@" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
w, h = struct.unpack("<ii", data[18:26])
x0, y0 = int(sys.argv[2]), int(sys.argv[3])
def rgb(x, y):
    at = 54 + ((h - 1 - y) * w + x) * 4
    return data[at + 2], data[at + 1], data[at]
def grow(b, x, y):
    return (x, y, x, y) if b is None else (min(b[0], x), min(b[1], y), max(b[2], x), max(b[3], y))
box = ink = None
for y in range(y0, h):
    for x in range(x0, w):
        r, g, b = rgb(x, y)
        if abs(r - 38) <= 2 and abs(g - 38) <= 2 and abs(b - 54) <= 2:
            box = grow(box, x, y)
for y in range(box[1], box[3] + 1) if box else []:
    for x in range(box[0], box[2] + 1):
        if min(rgb(x, y)) >= 200:
            ink = grow(ink, x, y)
print(w, h, *(box or ()), *(ink or ()))
PY
}

# badge_case NAME DISPLAY TIP: the top-up page with the order at Xft.dpi 144 on
# that display, the pointer on the badge's text; TIP: "yes" when the text is
# known to be cut there, else "if-cut".
badge_case() {
  local name=$1 tip=$3 wid x y w h r g b sw sh tl tt tr tb il it ir ib pad
  local shot=$tmp/shots/badge-tip-$name.bmp
  export DISPLAY=$2
  xdotool mousemove 0 0
  display=$2 run_window --gui-smoke 30000 --qr-pack gamer_80h >/dev/null 2>&1 &
  wid=$(find_window Velkar)
  window_pid=$(xdotool getwindowpid "$wid" 2>/dev/null)
  read -r x y w h < <(xwininfo -id "$wid" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
    /Width:/ {w=$NF} /Height:/ {h=$NF} END {print x, y, w, h}')
  read -r sw sh < <(xwininfo -root | awk '/Width:/ {w=$NF} /Height:/ {h=$NF} END {print w, h}')
  expect_same "badge at 144 DPI, $name: the window is whole on the screen" yes \
    "$([ "$x" -ge 0 ] && [ "$y" -ge 0 ] && [ $((x + w)) -le "$sw" ] && [ $((y + h)) -le "$sh" ] && echo yes ||
       echo "no: $w x $h at $x,$y")"
  for _ in $(seq 40); do  # until the order has come from the backend
    capture_window "$wid" "$shot"
    read -r r g b <<<"$(pixel "$shot" $((300 * w / 820)) $((430 * h / 540)))"
    (( r <= 30 && g >= 40 && g <= 70 && b >= 90 )) && break
    sleep 0.25
  done
  xdotool mousemove --window "$wid" $((360 * w / 820)) $((418 * h / 540))
  sleep 0.6
  capture_window "$wid" "$shot"
  kill "$window_pid" 2>/dev/null
  window_pid=""
  [ -n "${VELKAR_SHOTS:-}" ] && mkdir -p "$VELKAR_SHOTS" && cp "$shot" "$VELKAR_SHOTS/"
  read -r sw sh tl tt tr tb il it ir ib <<<"$(tip_box "$shot" $((230 * w / 820)) $((433 * h / 540)))"
  if [ "$tip" = if-cut ] && [ -z "${tl:-}" ]; then echo "ok: badge at 144 DPI, $name: the text fits, no tip"; return; fi
  expect_same "badge at 144 DPI, $name: a tip with text below the badge" yes "$([ -n "${ib:-}" ] && echo yes || echo no)"
  [ -n "${ib:-}" ] || return
  expect_same "badge at 144 DPI, $name: the tip inside the window" yes \
    "$([ "$tl" -gt 0 ] && [ "$tr" -lt $((sw - 1)) ] && [ "$tb" -lt $((sh - 1)) ] && echo yes || echo "no: $tl $tt $tr $tb")"
  # The tip is as wide as the whole text: the text starts and ends at its padding.
  pad=$((12 * w / 820))
  expect_same "badge at 144 DPI, $name: the text fills the tip" yes \
    "$([ $((il - tl)) -le "$pad" ] && [ $((tr - ir)) -le "$pad" ] && [ $((tr - ir)) -ge 2 ] && echo yes ||
       echo "no: tip $tl..$tr, text $il..$ir")"
}
badge_case 1920x1080 "$main_display" yes
badge_case 1280x800 "$small_display" if-cut
export DISPLAY=$main_display

expect_same "one order: the second --qr-pack run shows the open order of the pack again" 1 \
  "$(order_count "$tmp/backend.db")"
expect_same "no browser was opened" no "$([ -e "$tmp/opened" ] && echo yes || echo no)"

[ "$failures" = 0 ]

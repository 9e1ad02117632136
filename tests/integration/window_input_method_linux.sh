#!/usr/bin/env bash
# The Linux window's text fields behind a real X input method: uim-xim with the
# Thai Kesmanee method of m17n, which holds a Thai cluster (a consonant with its
# vowel and tone mark) in its text in progress until the next consonant or a
# non-Thai key fixes it. Typed with xdotool under Xvfb: the cluster shows in the
# field (on-the-spot) while it is composed and lands whole once fixed; a click
# into another field keeps it in the field it was typed in.
# The field's text is read back through the portal link, which hands it to a
# stub xdg-open. In a network namespace of its own; skipped without uim-xim.
set -u
build=$(cd "$1" && pwd)
src=$2
if [ -z "${VELKAR_WINDOW_NETNS:-}" ]; then
  for tool in Xvfb xdotool xprop uim-xim localedef python3; do command -v "$tool" >/dev/null || { echo "no $tool"; exit 77; }; done
  exec unshare -n env VELKAR_WINDOW_NETNS=1 bash "$0" "$@" || { echo "cannot make a network namespace"; exit 77; }
fi
ip link set lo up
. "$src/tests/integration/lib/modes.bash"
. "$src/tests/integration/lib/screenshot.bash"
. "$src/tests/integration/lib/x_window.bash"

tmp=$(mktemp -d -t vk-ime.XXXXXX)
shots=${VELKAR_SHOTS:-$tmp/shots}
mkdir -p "$shots"
xvfb_pid="" window_pid="" im_pid=""
cleanup() {
  [ -n "$window_pid" ] && kill "$window_pid" 2>/dev/null && wait "$window_pid" 2>/dev/null
  [ -n "$im_pid" ] && kill "$im_pid" 2>/dev/null && wait "$im_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT

start_xvfb 331 370
export DISPLAY=$display
xdotool mousemove 1279 799

# The input method server, with a home of its own (it keeps its settings there).
# It serves the locales the system has compiled, and a bare system has none but
# C: en_US.UTF-8 (what Xlib takes C.UTF-8 for) is compiled for it alone.
mkdir -p "$tmp/im-home" "$tmp/locale"
localedef -i en_US -f UTF-8 "$tmp/locale/en_US.UTF-8" 2>/dev/null || { echo "cannot compile en_US.UTF-8"; exit 77; }
HOME="$tmp/im-home" LOCPATH="$tmp/locale" LC_ALL=en_US.UTF-8 uim-xim --engine=m17n-th-kesmanee >"$tmp/im.out" 2>&1 &
im_pid=$!
for _ in $(seq 100); do xprop -root XIM_SERVERS 2>/dev/null | grep -q '@server=uim' && break; sleep 0.1; done
xprop -root XIM_SERVERS 2>/dev/null | grep -q '@server=uim' || { echo "uim-xim did not start: $(cat "$tmp/im.out")"; exit 77; }

make_app "$tmp" "$build/velkar-client"
test_profile "$tmp/app/profiles/rob-run.json" 127.0.0.1
mkdir -p "$tmp/bin" "$tmp/xdg/Velkar"
chmod 700 "$tmp/xdg/Velkar"
printf '#!/bin/sh\necho "$@" >>"%s/opened"\n' "$tmp" >"$tmp/bin/xdg-open"
chmod +x "$tmp/bin/xdg-open"
printf '{"api_base_url": "http://127.0.0.1:9"}\n' >"$tmp/xdg/Velkar/session.json"

(cd "$tmp/work" && exec env -i PATH="$tmp/bin:/usr/bin:/bin" HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/xdg" \
  DISPLAY="$display" LC_ALL=C.UTF-8 XMODIFIERS=@im=uim "$tmp/app/velkar-client" --gui-smoke 30000) \
  >/dev/null 2>"$tmp/err" &
window_pid=$!
wid=$(find_window Velkar)
[ -n "$wid" ] || { echo "FAIL: the window did not open: $(cat "$tmp/err")"; exit 1; }
sleep 0.5

click() { click_at "$wid" "$1" "$2"; sleep 0.2; }
keys() { xdotool key --delay 60 "$@"; sleep 0.3; }
# opened_url: the URL field's text as the portal link hands it out.
opened_url() {
  rm -f "$tmp/opened"
  click 400 487
  for _ in $(seq 20); do [ -s "$tmp/opened" ] && break; sleep 0.1; done
  cat "$tmp/opened" 2>/dev/null
}
# field_ink FILE: bright (text or caret) pixels of the URL field.
field_ink() {
  python3 - "$1" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
w, h = struct.unpack("<ii", data[18:26])
n = 0
for y in range(448, 474):
    for x in range(42, 278):
        at = 54 + ((h - 1 - y) * w + x) * 4
        n += min(data[at:at + 3]) >= 150
print(n)
PY
}

click 258 501                 # "ตั้งค่าเซิร์ฟ": the URL panel
click 150 461                 # the URL field
keys End
keys shift+space              # the method's own switch: Thai on
capture_window "$wid" "$shots/ime-before.bmp"
# Kesmanee keys d b h: ก, its vowel ิ, its tone ้ — one cluster, still in progress:
# drawn in the field, not yet its text.
keys d b h
capture_window "$wid" "$shots/ime-composing.bmp"
before=$(field_ink "$shots/ime-before.bmp")
composing=$(field_ink "$shots/ime-composing.bmp")
expect_same "the cluster in progress shows in the field" yes \
  "$([ "$composing" -gt $((before + 20)) ] && echo yes || echo "no ($before -> $composing bright pixels)")"
expect_same "the cluster in progress is not the field's text yet" "http://127.0.0.1:9" "$(opened_url)"
# i: ร, a new consonant, fixes the cluster before it; 3: '-', no Thai at all,
# fixes the rest.
keys i 3
expect_same "the composed text lands whole in the field" "http://127.0.0.1:9กิ้ร-" "$(opened_url)"

# A click into another field while a cluster is in progress: the cluster stays
# in the field it was typed in, and nothing of it reaches the next field. What
# the user name field holds is moved to the URL's end for reading.
keys d b
click 500 204                 # the user name field
keys m 3
keys ctrl+a ctrl+x
click 150 461
keys End ctrl+v
expect_same "a cluster in progress stays in its field when another is clicked" \
  "http://127.0.0.1:9กิ้ร-กิท-" "$(opened_url)"

expect_same "the input method server is still running" yes "$(kill -0 "$im_pid" 2>/dev/null && echo yes || echo no)"
[ "$failures" = 0 ]

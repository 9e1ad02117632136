# Sourced by scripts/demo.sh --window and the window's connect test: drives the
# Linux window of velkar-client inside the client namespace of tunnel-topology.bash
# on the X display $display, with its settings under $WORK/config and a stub
# xdg-open first on PATH (a click never opens a real browser).

# start_xvfb FIRST LAST [XVFB_ARGS...]: an Xvfb with one screen of XVFB_SCREEN
# (1280x800x24) on the first display number in FIRST..LAST it can take; sets
# display and xvfb_pid once its socket is there (up to 5 s a number). Tests run
# side by side, so two may pick the same free number at once: the lock file names
# the server that won it, and the one that lost moves on to the next number.
start_xvfb() {
  local first=$1 last=$2 n _
  shift 2
  display=""
  for n in $(seq "$first" "$last"); do
    [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]] && continue
    Xvfb ":$n" -nolisten tcp "$@" -screen 0 "${XVFB_SCREEN:-1280x800x24}" >/dev/null 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 50); do
      if [[ -e /tmp/.X11-unix/X$n && $(tr -d ' \n' </tmp/.X$n-lock 2>/dev/null) == "$xvfb_pid" ]]; then
        display=":$n"
        return 0
      fi
      kill -0 "$xvfb_pid" 2>/dev/null || break
      sleep 0.1
    done
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
  done
  xvfb_pid=""
  return 1
}

# window_start: the window signed in with whatever $WORK/config holds; WINDOW_PID, WID.
# WINDOW_RUNNER (an array, optional) goes before the program: setpriv ... to run
# it as another user, say.
window_start() {
  mkdir -p "$WORK/bin"
  printf '#!/bin/sh\necho "$@" >>"%s/opened"\n' "$WORK" >"$WORK/bin/xdg-open"
  chmod +x "$WORK/bin/xdg-open"
  # A test run's mark (scripts/run-leftovers.bash) is the one variable kept from outside.
  ip netns exec "$NS_CLIENT" env -i ${VELKAR_TEST_RUN:+VELKAR_TEST_RUN=$VELKAR_TEST_RUN} PATH="$WORK/bin:/usr/bin:/bin" HOME="$WORK/config" \
    XDG_CONFIG_HOME="$WORK/config" USERPROFILE="$WORK/home" DISPLAY="$display" XAUTHORITY="${XAUTHORITY:-}" \
    LC_ALL=C.UTF-8 ${WINDOW_RUNNER[@]+"${WINDOW_RUNNER[@]}"} \
    "$WORK/app/velkar-client" >"$WORK/window.out" 2>"$WORK/window.err" &
  WINDOW_PID=$!
  WID=""
  local _
  for _ in $(seq 100); do
    WID=$(DISPLAY=$display xdotool search --pid "$WINDOW_PID" 2>/dev/null | head -n 1)
    [[ -n $WID ]] && return 0
    sleep 0.1
  done
  echo "the window did not open: $(cat "$WORK/window.err")"
  return 1
}

# window_settings URL TOKEN: a settings file that signs the window in.
window_settings() {
  mkdir -p "$WORK/config/Velkar"
  printf '{"api_base_url": "%s", "auth_token": "%s", "remember_me": true, "preferred_region": "eu"}\n' \
    "$1" "$2" >"$WORK/config/Velkar/session.json"
}

window_stop() {
  [[ -n ${WINDOW_PID:-} ]] || return 0
  kill "$WINDOW_PID" 2>/dev/null
  wait "$WINDOW_PID" 2>/dev/null
  WINDOW_PID=""
}

# window_wait_end SECONDS: false when the window still runs then; WINDOW_STATUS.
window_wait_end() {
  local _
  for _ in $(seq $(( $1 * 10 ))); do kill -0 "$WINDOW_PID" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$WINDOW_PID" 2>/dev/null && return 1
  wait "$WINDOW_PID"
  WINDOW_STATUS=$?
  WINDOW_PID=""
}

# window_click X Y: a left click at logical pixels of a 96-DPI window.
window_click() { DISPLAY=$display xdotool mousemove --window "$WID" "$1" "$2" click 1; }

# window_capture WINDOW_ID FILE: the window's picture as it is on the screen now, as a
# 32-bit BMP with rows bottom-up (the layout of the window's own screenshots),
# read with XGetImage through libX11 (no capture tool is needed).
window_capture() {
  python3 - "$@" <<'PY'
import ctypes, struct, sys
from ctypes import POINTER, byref, c_char_p, c_int, c_uint, c_ulong, c_void_p

class XImage(ctypes.Structure):
    _fields_ = [("width", c_int), ("height", c_int), ("xoffset", c_int), ("format", c_int),
                ("data", c_void_p), ("byte_order", c_int), ("bitmap_unit", c_int),
                ("bitmap_bit_order", c_int), ("bitmap_pad", c_int), ("depth", c_int),
                ("bytes_per_line", c_int), ("bits_per_pixel", c_int)]

x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = c_void_p
x.XOpenDisplay.argtypes = [c_char_p]
x.XGetGeometry.argtypes = [c_void_p, c_ulong, POINTER(c_ulong), POINTER(c_int), POINTER(c_int),
                           POINTER(c_uint), POINTER(c_uint), POINTER(c_uint), POINTER(c_uint)]
x.XGetImage.restype = POINTER(XImage)
x.XGetImage.argtypes = [c_void_p, c_ulong, c_int, c_int, c_uint, c_uint, c_ulong, c_int]

display = x.XOpenDisplay(None)
if not display:
    sys.exit("cannot open the display")
window = int(sys.argv[1], 0)
root, px, py = c_ulong(), c_int(), c_int()
w, h, border, depth = c_uint(), c_uint(), c_uint(), c_uint()
if not x.XGetGeometry(display, window, byref(root), byref(px), byref(py), byref(w), byref(h), byref(border),
                      byref(depth)):
    sys.exit("no such window")
image = x.XGetImage(display, window, 0, 0, w.value, h.value, 0xFFFFFFFFFFFFFFFF, 2)  # all planes, ZPixmap
if not image or image.contents.bits_per_pixel != 32 or image.contents.byte_order != 0:
    sys.exit("unexpected image format")
img = image.contents
data = ctypes.string_at(img.data, img.bytes_per_line * img.height)
rows = [data[y * img.bytes_per_line:y * img.bytes_per_line + img.width * 4] for y in range(img.height)]
pixels = b"".join(reversed(rows))
header = b"BM" + struct.pack("<IIIIiiHHIIiiII", 54 + len(pixels), 0, 54, 40, img.width, img.height, 1, 32, 0,
                             len(pixels), 2835, 2835, 0, 0)
open(sys.argv[2], "wb").write(header + pixels)
PY
}

# window_pixel FILE X Y: "R G B" at (X, Y) of a BMP in the screenshot layout.
window_pixel() {
  python3 - "$@" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
w, h = struct.unpack("<ii", data[18:26])
x, y = int(sys.argv[2]), int(sys.argv[3])
at = 54 + ((h - 1 - y) * w + x) * 4
print(data[at + 2], data[at + 1], data[at])
PY
}

# window_shot NAME: captures the window to $SHOTS/NAME.bmp and prints the path.
window_shot() {
  mkdir -p "$SHOTS"
  DISPLAY=$display window_capture "$WID" "$SHOTS/$1.bmp" && echo "$SHOTS/$1.bmp"
}

# window_wait_look TEST SECONDS: until TEST (a function of a screenshot path) passes.
# Its probe shots are its own business: none is left beside the caller's shots.
window_wait_look() {
  local _ status=1
  for _ in $(seq $(( $2 * 4 ))); do
    "$1" "$(window_shot .probe)" && { status=0; break; }
    sleep 0.25
  done
  rm -f "$SHOTS/.probe.bmp"
  return $status
}

# Looks of the window, read at known pixels: the state pill's dot (green once
# connected, grey when ready) and the balance pill (green from one hour of credit).
look_connected() { local r g b; read -r r g b <<<"$(window_pixel "$1" 611 25)"; (( g >= 150 && r <= 90 && b <= 130 )); }
look_ready() { local r g b; read -r r g b <<<"$(window_pixel "$1" 611 25)"; (( r >= 130 && g >= 130 && b >= 150 )); }
look_account_arrived() { local r g b; read -r r g b <<<"$(window_pixel "$1" 30 472)"; (( g > r + 10 && g > b )); }

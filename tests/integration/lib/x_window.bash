# Driving and reading a window on an X display while it runs: its id, clicks at
# logical points, captures of its contents in the screenshot's BMP layout, and
# comparisons of regions between two pictures. Needs DISPLAY set.
. "$(dirname "${BASH_SOURCE[0]}")/../../../scripts/window-driver.bash"

# find_window NAME: the first window whose title holds NAME, waiting up to 10 s.
find_window() {
  local wid=""
  for _ in $(seq 100); do
    wid=$(xdotool search --name "$1" 2>/dev/null | head -n 1)
    [ -n "$wid" ] && break
    sleep 0.1
  done
  echo "$wid"
}

# click_at WID X Y: a left click at (X, Y) inside the window.
click_at() {
  xdotool mousemove --window "$1" "$2" "$3" click 1
}

# capture_window WID FILE: the driver's capture (scripts/window-driver.bash).
capture_window() { window_capture "$@"; }

# region_digest FILE X0 Y0 X1 Y1: a digest of the pixels in [X0, X1) x [Y0, Y1).
region_digest() {
  python3 - "$@" <<'PY'
import hashlib, struct, sys
data = open(sys.argv[1], "rb").read()
w, h = struct.unpack("<ii", data[18:26])
x0, y0, x1, y1 = map(int, sys.argv[2:6])
digest = hashlib.sha256()
for y in range(y0, y1):
    at = 54 + ((h - 1 - y) * w + x0) * 4
    for x in range(x1 - x0):
        digest.update(data[at + 4 * x:at + 4 * x + 3])
print(digest.hexdigest())
PY
}

# green_pixels FILE X0 Y0 X1 Y1: how many pixels of the region are a clear green
# (the window's success text), for telling a shown text from an empty spot.
green_pixels() {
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
        n += g >= 120 and g > r + 60 and g > b + 40
print(n)
PY
}

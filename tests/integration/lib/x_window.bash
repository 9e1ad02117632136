# Driving and reading a window on an X display while it runs: its id, clicks at
# logical points, captures of its contents in the screenshot's BMP layout, and
# comparisons of regions between two pictures. Needs DISPLAY set.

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

# capture_window WID FILE: the window's pixels as a 32-bit BMP with bottom-up rows,
# read with XGetImage through libX11 (no capture tool is needed).
capture_window() {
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

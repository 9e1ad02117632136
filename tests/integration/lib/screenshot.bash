# Reading the window's screenshots (BMP, 32 bits, rows stored bottom-up).

# pixel FILE X Y: "R G B" of the pixel at (X, Y), counted from the top left.
pixel() {
  python3 - "$@" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
w, h = struct.unpack("<ii", data[18:26])
x, y = int(sys.argv[2]), int(sys.argv[3])
at = 54 + ((h - 1 - y) * w + x) * 4
print(data[at + 2], data[at + 1], data[at])
PY
}

# near NAME FILE X Y R G B: the pixel within 8 of the colour on every channel (a
# tolerance for anti-aliasing and for Wine's GDI+, which has none); counts failures.
near() {
  local name=$1 got
  got=$(pixel "$2" "$3" "$4")
  read -r r g b <<<"$got"
  if [ $((r - $5)) -le 8 ] && [ $(($5 - r)) -le 8 ] && [ $((g - $6)) -le 8 ] && [ $(($6 - g)) -le 8 ] &&
    [ $((b - $7)) -le 8 ] && [ $(($7 - b)) -le 8 ]; then echo "ok: $name"; else
    echo "FAIL: $name: ($3, $4) is $got, expected $5 $6 $7"; failures=$((failures + 1)); fi
}

# reddish NAME FILE X Y: a red of the brand (strong red, little green and blue).
reddish() {
  read -r r g b <<<"$(pixel "$2" "$3" "$4")"
  expect_same "$1" yes "$([ "$r" -ge 140 ] && [ "$g" -le 70 ] && [ "$b" -le 90 ] && echo yes || echo "no ($r $g $b)")"
}

# capture WINDOW_ID FILE: the window's picture as it is on the screen now, written
# in the screenshot layout above (so pixel, near and reddish read it too).
capture() {
  xwd -silent -id "$1" | python3 -c '
import struct, sys
data = sys.stdin.buffer.read()
f = struct.unpack(">25I", data[:100])
header, fmt, depth, w, h, order, bpp, line, ncolors = f[0], f[2], f[3], f[4], f[5], f[7], f[11], f[12], f[19]
if fmt != 2 or bpp != 32:
    sys.exit("unexpected XWD layout: format %d, %d bits per pixel" % (fmt, bpp))
pixels = data[header + 12 * ncolors:]
rows = []
for y in range(h - 1, -1, -1):
    row = pixels[y * line:y * line + 4 * w]
    if order == 1:  # most significant byte first: x r g b
        row = b"".join(row[i:i + 4][::-1] for i in range(0, len(row), 4))
    rows.append(row)
body = b"".join(rows)
out = b"BM" + struct.pack("<IHHI", 54 + len(body), 0, 0, 54)
out += struct.pack("<IiiHHIIiiII", 40, w, h, 1, 32, 0, len(body), 2835, 2835, 0, 0)
open(sys.argv[1], "wb").write(out + body)
' "$2"
}

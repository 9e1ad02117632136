# Reading the window's screenshots (BMP, 32 bits, rows stored bottom-up).

. "$(dirname "${BASH_SOURCE[0]}")/../../../scripts/window-driver.bash"

# pixel FILE X Y: "R G B" of the pixel at (X, Y), counted from the top left.
pixel() { window_pixel "$@"; }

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


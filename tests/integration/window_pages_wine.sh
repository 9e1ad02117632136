#!/usr/bin/env bash
# The nodes page and the top-up page of the Windows build under Wine, signed in
# against the stand-in backend on loopback (Wine makes its sockets in the
# machine's own namespace, so the profile's probes and the nodes' addresses are
# loopback ones): screenshots sampled at known pixels, and the order's QR read
# back with zbarimg, which must give exactly the PromptPay payload the backend
# stored for that order, at 96 and at 144 DPI. A stub xdg-open comes first on PATH.
set -u
build=$(cd "$1" && pwd)
src=$2
. "$src/tests/integration/lib/modes.bash"
. "$src/tests/integration/lib/screenshot.bash"
. "$src/tests/integration/lib/topup.bash"
win_build=${VELKAR_WINDOWS_BUILD:-$src/build/windows}
exe=$win_build/velkar-client.exe
[ -f "$exe" ] || { echo "no $exe"; exit 77; }
for tool in wine Xvfb zbarimg python3 xdotool; do command -v "$tool" >/dev/null || { echo "no $tool"; exit 77; }; done

. "$src/scripts/wine-env.sh"
velkar_wine_forget_user_files
# The display may be shared with other Wine tests: a pointer one of them left
# where the window opens would light the row under it.
xdotool mousemove 1279 799 >/dev/null 2>&1
tmp=$(mktemp -d -t vk-pages-wine.XXXXXX)
backend_pid=""
cleanup() {
  wine reg delete 'HKCU\Control Panel\Desktop' /v LogPixels /f >/dev/null 2>&1
  [ -n "$backend_pid" ] && kill "$backend_pid" 2>/dev/null && wait "$backend_pid" 2>/dev/null
  velkar_wine_forget_user_files
  velkar_wine_cleanup
  rm -rf "$tmp"
}
trap cleanup EXIT
# Without a window manager Wine waits two seconds on every managed window it hides.
wine reg add 'HKCU\Software\Wine\AppDefaults\velkar-client.exe\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
mkdir -p "$tmp/app/profiles" "$tmp/work" "$tmp/bin"
cp "$exe" "$tmp/app/"
test_profile "$tmp/app/profiles/rob-run.json" 127.0.0.1
printf '#!/bin/sh\necho "$@" >>"%s/opened"\n' "$tmp" >"$tmp/bin/xdg-open"
chmod +x "$tmp/bin/xdg-open"

start_backend "$tmp" "$build" || { echo "FAIL: backend did not start"; exit 1; }
backend_admin create-user alice secret123 --hours 2 --display-name Alice >/dev/null
token=$(backend_admin issue-token alice)

run_window() {
  (cd "$tmp/work" && env PATH="$tmp/bin:$PATH" TKZ_API_URL="$api_url" TKZ_AUTH_TOKEN="$token" \
    wine "$tmp/app/velkar-client.exe" "$@")
}

# Nodes page: eu selected, "auto" ticked, the two eu nodes ranked.
shot=$tmp/shots/nodes.bmp
run_window --gui-smoke 3000 --tab nodes --shot "$(winepath -w "$shot")" >/dev/null 2>&1
expect_same "nodes page: screenshot at 96 DPI" 1771254 "$(stat -c %s "$shot" 2>/dev/null)"
if [ -f "$shot" ]; then
  near "nodes: EU button selected (red tint)" "$shot" 240 85 47 11 17
  near "nodes: US button plain" "$shot" 400 85 20 20 29
  near "nodes: auto row selected (gradient start)" "$shot" 240 144 36 15 20
  reddish "nodes: auto tick" "$shot" 770 152
  near "nodes: first row plain" "$shot" 600 192 20 20 29
  near "nodes: first row, fourth bar lit green" "$shot" 674 214 34 197 94
  near "nodes: no third row" "$shot" 600 340 11 11 16
fi

# Top-up page without an order.
shot=$tmp/shots/packs.bmp
run_window --gui-smoke 2500 --tab topup --shot "$(winepath -w "$shot")" >/dev/null 2>&1
if [ -f "$shot" ]; then
  near "packs: balance card" "$shot" 240 100 24 18 25
  near "packs: popular card (gradient)" "$shot" 440 200 32 16 21
  reddish "packs: popular card's button" "$shot" 450 412
  near "packs: plain card" "$shot" 238 300 20 20 29
else
  echo "FAIL: no screenshot of the packs"; failures=$((failures + 1))
fi

qr_case() {
  local name=$1 shot=$2 payload
  [ -f "$shot" ] || { echo "FAIL: $name: no screenshot"; failures=$((failures + 1)); return; }
  payload=$(latest_order "$tmp/backend.db" gamer_80h payload)
  expect_same "$name: the order is stored" yes "$([ -n "$payload" ] && echo yes || echo no)"
  expect_same "$name: zbarimg reads the stored PromptPay payload" "$payload" "$(qr_text "$shot")"
}
shot=$tmp/shots/qr96.bmp
run_window --gui-smoke 3000 --qr-pack gamer_80h --shot "$(winepath -w "$shot")" >/dev/null 2>&1
qr_case "QR at 96 DPI" "$shot"
if [ -f "$shot" ]; then
  near "order: white plate beside the code" "$shot" 262 300 248 248 252
  near "order: blue PromptPay badge" "$shot" 300 430 17 53 102
  reddish "order: check button" "$shot" 490 405
fi

wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 144 /f >/dev/null 2>&1
shot=$tmp/shots/qr144.bmp
run_window --gui-smoke 3000 --qr-pack gamer_80h --shot "$(winepath -w "$shot")" >/dev/null 2>&1
expect_same "QR at 144 DPI: screenshot of 1230 x 810" 3985254 "$(stat -c %s "$shot" 2>/dev/null)"
qr_case "QR at 144 DPI" "$shot"
[ -f "$shot" ] && near "order at 144 DPI: white plate" "$shot" 393 450 248 248 252
expect_same "one order: the second --qr-pack run shows the open order of the pack again" 1 \
  "$(order_count "$tmp/backend.db")"
expect_same "no browser was opened" no "$([ -e "$tmp/opened" ] && echo yes || echo no)"

[ "$failures" = 0 ]

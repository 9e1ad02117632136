#!/usr/bin/env bash
# Buying hours in the Linux window from end to end, under Xvfb in a network
# namespace of its own with the stand-in backend: a pack clicked with xdotool,
# the QR read from a capture of the window, the order marked paid with the
# backend's admin command, then "check balance" clicked: the balance card shows
# the new hours and the check notice appears.
set -u
build=$(cd "$1" && pwd)
src=$2
if [ -z "${VELKAR_WINDOW_NETNS:-}" ]; then
  for tool in Xvfb xdotool zbarimg python3; do command -v "$tool" >/dev/null || { echo "no $tool"; exit 77; }; done
  exec unshare -n env VELKAR_WINDOW_NETNS=1 bash "$0" "$@" || { echo "cannot make a network namespace"; exit 77; }
fi
ip link set lo up
. "$src/tests/integration/lib/modes.bash"
. "$src/tests/integration/lib/screenshot.bash"
. "$src/tests/integration/lib/topup.bash"
. "$src/tests/integration/lib/x_window.bash"

tmp=$(mktemp -d -t vk-topup-loop.XXXXXX)
xvfb_pid="" backend_pid="" window_pid=""
cleanup() {
  [ -n "$window_pid" ] && kill "$window_pid" 2>/dev/null && wait "$window_pid" 2>/dev/null
  [ -n "$backend_pid" ] && kill "$backend_pid" 2>/dev/null && wait "$backend_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT

# -noreset: the pointer position set below outlives each client.
start_xvfb 140 180 -noreset
export DISPLAY=$display
xdotool mousemove 1279 799

make_app "$tmp" "$build/velkar-client"
test_profile "$tmp/app/profiles/rob-run.json" 127.0.0.1
mkdir -p "$tmp/bin" "$tmp/shots"
# A click must never open a real browser.
printf '#!/bin/sh\necho "$@" >>"%s/opened"\n' "$tmp" >"$tmp/bin/xdg-open"
chmod +x "$tmp/bin/xdg-open"

start_backend "$tmp" "$build" || { echo "FAIL: backend did not start"; exit 1; }
backend_admin create-user alice secret123 --hours 2 --display-name Alice >/dev/null
token=$(backend_admin issue-token alice)

run_window() {
  # A test run's mark (scripts/run-leftovers.bash) is the one variable kept from outside.
  (cd "$tmp/work" && exec env -i ${VELKAR_TEST_RUN:+VELKAR_TEST_RUN=$VELKAR_TEST_RUN} PATH="$tmp/bin:/usr/bin:/bin" HOME="$tmp/home" \
    XDG_CONFIG_HOME="$tmp/xdg" DISPLAY="$display" LC_ALL=C.UTF-8 TKZ_API_URL="$api_url" TKZ_AUTH_TOKEN="$token" \
    "$tmp/app/velkar-client" "$@")
}

# wait_until TENTHS COMMAND...: runs COMMAND every 0.1 s until it succeeds; false
# when it never did.
wait_until() {
  local tenths=$1
  shift
  for _ in $(seq "$tenths"); do "$@" && return 0; sleep 0.1; done
  return 1
}

# The balance line of the balance card, and the line of the page's notice.
balance_line=(250 96 540 126)
# The chrome's balance pill with its "คงเหลือ … ชม." line.
pill_line=(24 462 188 482)
notice_line=(258 462 776 488)

capture() { capture_window "$wid" "$tmp/shots/$1.bmp"; }
packs_shown() {
  capture live && read -r r g b <<<"$(pixel "$tmp/shots/live.bmp" 440 200)" && [ "$r" -ge 26 ] && [ "$r" -le 38 ] &&
    [ "$b" -le 28 ]
}
qr_shown() { capture qr && [ -n "$(qr_text "$tmp/shots/qr.bmp")" ]; }
balance_changed() {
  capture after && [ "$(region_digest "$tmp/shots/after.bmp" "${balance_line[@]}")" != "$before_balance" ]
}

# The run time only bounds a run that goes wrong: the close box ends it.
run_window --gui-smoke 60000 --tab topup >"$tmp/window.out" 2>"$tmp/window.err" &
window_pid=$!
wid=$(find_window Velkar)
[ -n "$wid" ] || { echo "FAIL: no window"; exit 1; }
wait_until 100 packs_shown || { echo "FAIL: the packs were not shown"; exit 1; }

# Order the popular pack by clicking its card.
click_at "$wid" 500 300
wait_until 100 qr_shown
expect_same "one order, for the pack clicked" "1|yes" \
  "$(order_count "$tmp/backend.db")|$([ -n "$(latest_order "$tmp/backend.db" gamer_80h id)" ] && echo yes || echo no)"
order_id=$(latest_order "$tmp/backend.db" gamer_80h id)
expect_same "the captured QR reads the stored PromptPay payload" \
  "$(latest_order "$tmp/backend.db" gamer_80h payload)" "$(qr_text "$tmp/shots/qr.bmp")"
near "the captured page shows the white QR plate" "$tmp/shots/qr.bmp" 262 300 248 248 252

backend_admin mark-paid "$order_id" >/dev/null
expect_same "the order is paid" paid "$(latest_order "$tmp/backend.db" gamer_80h status)"
expect_same "the backend holds 82 h" yes \
  "$(backend_admin show-user alice | grep -q '"balance_secs": *295200' && echo yes || echo "no: $(backend_admin show-user alice)")"

capture before
before_balance=$(region_digest "$tmp/shots/before.bmp" "${balance_line[@]}")
before_pill=$(region_digest "$tmp/shots/before.bmp" "${pill_line[@]}")
before_notice=$(region_digest "$tmp/shots/before.bmp" "${notice_line[@]}")
click_at "$wid" 560 390
expect_same "after check balance the balance card changes" yes "$(wait_until 100 balance_changed && echo yes || echo no)"
sleep 0.5
capture after
expect_same "after check balance the notice is another green text" "yes|yes" \
  "$([ "$(region_digest "$tmp/shots/after.bmp" "${notice_line[@]}")" != "$before_notice" ] && echo yes || echo no)|$(
    [ "$(green_pixels "$tmp/shots/after.bmp" "${notice_line[@]}")" -gt 50 ] && echo yes || echo no)"

click_at "$wid" 795 22
wait "$window_pid"
rc=$?
window_pid=""
expect_same "the close box ends the window cleanly" "0|" "$rc|$(cat "$tmp/window.err")"

# A fresh window fetches the paid balance at start: its balance line is what the
# clicked window must show.
run_window --gui-smoke 2500 --tab topup --shot "$tmp/shots/fresh.bmp" >/dev/null 2>&1
expect_same "the balance card shows what a fresh window shows for 82 h" \
  "$(region_digest "$tmp/shots/fresh.bmp" "${balance_line[@]}")" \
  "$(region_digest "$tmp/shots/after.bmp" "${balance_line[@]}")"
expect_same "the chrome's balance pill changed with the payment" yes \
  "$([ "$(region_digest "$tmp/shots/after.bmp" "${pill_line[@]}")" != "$before_pill" ] && echo yes || echo no)"
expect_same "the balance pill shows what a fresh window shows for 82 h" \
  "$(region_digest "$tmp/shots/fresh.bmp" "${pill_line[@]}")" \
  "$(region_digest "$tmp/shots/after.bmp" "${pill_line[@]}")"
expect_same "no browser was opened" no "$([ -e "$tmp/opened" ] && echo yes || echo no)"

[ "$failures" = 0 ]

#!/usr/bin/env bash
# The Linux window for real, under Xvfb in a network namespace of its own (the
# ping monitor probes the profile's addresses): the smoke run with its working-set
# line and screenshot, the screenshot's timing, the forced sign-in screen, the
# missing display, and a sign-in typed with xdotool against the stand-in backend.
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

tmp=$(mktemp -d -t vk-window.XXXXXX)
xvfb_pid="" backend_pid=""
cleanup() {
  [ -n "$backend_pid" ] && kill "$backend_pid" 2>/dev/null && wait "$backend_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT

start_xvfb 140 180

make_app "$tmp" "$build/velkar-client"
test_profile "$tmp/app/profiles/rob-run.json" 127.0.0.1
mkdir -p "$tmp/bin"
# A click must never open a real browser.
printf '#!/bin/sh\necho "$@" >>"%s/opened"\n' "$tmp" >"$tmp/bin/xdg-open"
chmod +x "$tmp/bin/xdg-open"

# run_window ARGS...: the program with the test's home, settings and display.
run_window() {
  (cd "$tmp/work" && env -i PATH="$tmp/bin:/usr/bin:/bin" HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/xdg" \
    DISPLAY="$display" LC_ALL=C.UTF-8 TKZ_API_URL="${window_api_url:-http://127.0.0.1:9}" \
    "$tmp/app/velkar-client" "$@")
}

# The smoke run: the working-set line, exit 0, one screenshot of the sign-in screen.
out=$(run_window --gui-smoke 2500 --shot "$tmp/shots/first.bmp" 2>"$tmp/err"); rc=$?
expect_same "smoke run: exit status and stderr" "0|" "$rc|$(cat "$tmp/err")"
expect_same "smoke run: working-set line" yes \
  "$([[ "$out" =~ ^GUI_VERIFIED_WORKING_SET_MB=[0-9]+\.[0-9]{2}$ ]] && echo yes || echo "no: $out")"
expect_same "screenshot size at 96 DPI" 1771254 "$(stat -c %s "$tmp/shots/first.bmp" 2>/dev/null)"
if [ -f "$tmp/shots/first.bmp" ]; then
  near "background" "$tmp/shots/first.bmp" 795 300 11 11 16
  near "field fill" "$tmp/shots/first.bmp" 740 282 22 22 31
  reddish "submit button" "$tmp/shots/first.bmp" 380 420
  reddish "top accent" "$tmp/shots/first.bmp" 400 0
  reddish "field frame with focus" "$tmp/shots/first.bmp" 368 204
  read -r r g b <<<"$(pixel "$tmp/shots/first.bmp" 250 470)"
  expect_same "brand panel gradient" yes "$([ "$r" -ge 10 ] && [ "$r" -le 24 ] && [ "$b" -le 16 ] && echo yes || echo "no ($r $g $b)")"
fi

out=$(run_window --gui-smoke 1000 --shot "$tmp/shots/early.bmp" 2>&1); rc=$?
expect_same "a 1000 ms run closes before the sixth tick: no file" "0|no file" \
  "$rc|$([ -e "$tmp/shots/early.bmp" ] && echo file || echo "no file")"

# Signed in with a token nobody checks: nothing listens on port 9, so the balance
# stays unknown and the dashboard shows the disconnected look.
mkdir -p "$tmp/xdg/Velkar"
chmod 700 "$tmp/xdg/Velkar"
printf '{"api_base_url": "http://127.0.0.1:9", "auth_token": "tok-unchecked", "enforce_l4_filter": false}\n' \
  >"$tmp/xdg/Velkar/session.json"
run_window --gui-smoke 2500 --shot "$tmp/shots/dashboard.bmp" >/dev/null 2>&1
if [ -f "$tmp/shots/dashboard.bmp" ]; then
  near "dashboard: state pill dot, ready" "$tmp/shots/dashboard.bmp" 611 25 164 166 182
  near "dashboard: state pill fill" "$tmp/shots/dashboard.bmp" 705 25 33 33 39
  reddish "dashboard: connect button" "$tmp/shots/dashboard.bmp" 290 275
  near "dashboard: balance pill, unknown balance" "$tmp/shots/dashboard.bmp" 30 472 27 27 38
  near "dashboard: sidebar" "$tmp/shots/dashboard.bmp" 100 350 15 15 22
else
  echo "FAIL: no screenshot of the dashboard"; failures=$((failures + 1))
fi

run_window --gui-smoke 2500 --tab settings --shot "$tmp/shots/settings.bmp" >/dev/null 2>&1
if [ -f "$tmp/shots/settings.bmp" ]; then
  near "settings: filter switch off" "$tmp/shots/settings.bmp" 770 102 44 44 58
  near "settings: remember switch on" "$tmp/shots/settings.bmp" 736 150 229 9 20
  near "settings: knob of a switch that is on" "$tmp/shots/settings.bmp" 764 150 248 248 252
  near "settings: card fill" "$tmp/shots/settings.bmp" 600 145 20 20 29
  if [ "$(id -u)" != 0 ]; then
    near "settings: elevation button while not elevated" "$tmp/shots/settings.bmp" 652 195 53 41 26
  fi
else
  echo "FAIL: no screenshot of the settings page"; failures=$((failures + 1))
fi

# A click on the connect button with no account and no .conf: the failure look.
# Only as root, where the window is elevated; otherwise the click asks for rights.
if [ "$(id -u)" = 0 ]; then
  run_window --gui-smoke 2500 --shot "$tmp/shots/failback.bmp" >/dev/null 2>&1 &
  window_pid=$!
  wid=""
  for _ in $(seq 100); do
    wid=$(DISPLAY="$display" xdotool search --onlyvisible --name 'Velkar' 2>/dev/null | head -n 1)
    [ -n "$wid" ] && break
    sleep 0.05
  done
  # The screenshot comes with the sixth tick (1.5 s): the click has to land before.
  sleep 0.2
  [ -n "$wid" ] && DISPLAY="$display" xdotool mousemove --window "$wid" 316 252 click 1
  wait "$window_pid"
  if [ -f "$tmp/shots/failback.bmp" ]; then
    near "failback: state pill dot" "$tmp/shots/failback.bmp" 611 25 248 56 68
    reddish "failback: connect button keeps its idle look" "$tmp/shots/failback.bmp" 290 275
  else
    echo "FAIL: no screenshot after the connect click"; failures=$((failures + 1))
  fi
fi
rm -f "$tmp/xdg/Velkar/session.json"

out=$(cd "$tmp/work" && env -i PATH="$tmp/bin:/usr/bin:/bin" HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/xdg" \
  "$tmp/app/velkar-client" --gui-smoke 500 2>"$tmp/err"); rc=$?
expect_same "no display: GUI error and exit 1" "1|yes" "$rc|$(grep -q '^GUI error: ' "$tmp/err" && echo yes || echo no)"

# Sign-in typed into the window against the stand-in backend.
start_backend "$tmp" "$build" || { echo "FAIL: backend did not start"; exit 1; }
backend_admin create-user alice secret123 --hours 2 --display-name Alice >/dev/null
mkdir -p "$tmp/xdg/Velkar"
chmod 700 "$tmp/xdg/Velkar"
printf '{"api_base_url": "%s"}\n' "$api_url" >"$tmp/xdg/Velkar/session.json"
window_api_url=$api_url
run_window --gui-smoke 12000 >"$tmp/signin.out" 2>"$tmp/signin.err" &
window_pid=$!
wid=$(DISPLAY=$display find_window Velkar)
if [ -n "$wid" ]; then
  sleep 0.5
  DISPLAY="$display" xdotool windowfocus --sync "$wid" 2>/dev/null
  DISPLAY="$display" xdotool type --delay 20 alice
  DISPLAY="$display" xdotool key Tab
  DISPLAY="$display" xdotool type --delay 20 secret123
  DISPLAY="$display" xdotool key Return
fi
signed=no
for _ in $(seq 100); do
  grep -q '"auth_token": *"[^"]' "$tmp/xdg/Velkar/session.json" 2>/dev/null && { signed=yes; break; }
  sleep 0.1
done
expect_same "typed sign-in stores the token" yes "$signed"
expect_same "settings file is private" 600 "$(stat -c %a "$tmp/xdg/Velkar/session.json")"
wait "$window_pid"
expect_same "signed-in window closes cleanly" "0|" "$?|$(cat "$tmp/signin.err")"

# A backend that answers 429 after one failed attempt per 8 s: the button counts
# down, clicks and Enter send nothing until the deadline, then sign-in works again.
kill "$backend_pid" 2>/dev/null; wait "$backend_pid" 2>/dev/null
mkdir -p "$tmp/limited"
start_backend "$tmp/limited" "$build" --auth-attempts 1 --auth-window-secs 8 ||
  { echo "FAIL: backend did not start"; exit 1; }
"$build/velkar-backend" admin --db "$tmp/limited/backend.db" create-user alice secret123 --hours 2 >/dev/null
printf '{"api_base_url": "%s"}\n' "$api_url" >"$tmp/xdg/Velkar/session.json"
window_api_url=$api_url
logins() { grep -c 'POST /v1/auth/login' "$tmp/limited/backend.err"; }
submit_look() { read -r r g b <<<"$(pixel "$1" 380 420)"; [ "$r" -ge 140 ] && [ "$g" -le 70 ] && echo red || echo dim; }
run_window --gui-smoke 20000 >/dev/null 2>&1 &
window_pid=$!
wid=$(DISPLAY=$display find_window Velkar)
if [ -n "$wid" ]; then
  sleep 0.5
  DISPLAY="$display" xdotool windowfocus --sync "$wid" 2>/dev/null
  DISPLAY="$display" xdotool type --delay 20 alice
  DISPLAY="$display" xdotool key Tab
  DISPLAY="$display" xdotool type --delay 20 wrong-password
  DISPLAY="$display" xdotool key Return
  for _ in $(seq 30); do [ "$(logins)" = 1 ] && break; sleep 0.1; done
  sleep 0.3
  DISPLAY="$display" xdotool key Return
  for _ in $(seq 30); do grep -q 'POST /v1/auth/login 429' "$tmp/limited/backend.err" && break; sleep 0.1; done
  sleep 0.5
  DISPLAY=$display capture_window "$wid" "$tmp/shots/waiting.bmp"
  expect_same "429: the submit button waits" dim "$(submit_look "$tmp/shots/waiting.bmp")"
  DISPLAY="$display" xdotool key Return
  DISPLAY="$display" xdotool mousemove --window "$wid" 560 434 click 1
  sleep 0.5
  expect_same "429: Enter and clicks send nothing before the deadline" 2 "$(logins)"
  sleep 8
  DISPLAY=$display capture_window "$wid" "$tmp/shots/after-wait.bmp"
  expect_same "429: the button is back after the deadline" red "$(submit_look "$tmp/shots/after-wait.bmp")"
  DISPLAY="$display" xdotool key Return
  for _ in $(seq 30); do [ "$(logins)" = 3 ] && break; sleep 0.1; done
  expect_same "429: a submit after the deadline reaches the backend" 3 "$(logins)"
else
  echo "FAIL: the window for the 429 case did not open"; failures=$((failures + 1))
fi
kill "$window_pid" 2>/dev/null; wait "$window_pid" 2>/dev/null

# A stored token and --auth: the sign-in screen all the same.
run_window --gui-smoke 2500 --auth --shot "$tmp/shots/auth.bmp" >/dev/null 2>&1
[ -f "$tmp/shots/auth.bmp" ] && reddish "forced sign-in screen shows its submit button" "$tmp/shots/auth.bmp" 380 420 ||
  { echo "FAIL: no screenshot with --auth"; failures=$((failures + 1)); }

[ "$failures" = 0 ]

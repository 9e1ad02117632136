#!/usr/bin/env bash
# The Windows build's window under Wine: the smoke run with its working-set line
# and screenshot (size, timing, colours), and the window at 144 DPI. Wine makes
# its sockets in the machine's own namespace, so the profile's probes and the
# backend URL point at loopback only; a stub xdg-open comes first on PATH.
set -u
build=$(cd "$1" && pwd)
src=$2
. "$src/tests/integration/lib/modes.bash"
. "$src/tests/integration/lib/screenshot.bash"
win_build=${VELKAR_WINDOWS_BUILD:-$src/build/windows}
exe=$win_build/velkar-client.exe
[ -f "$exe" ] || { echo "no $exe"; exit 77; }
command -v wine >/dev/null && command -v Xvfb >/dev/null || { echo "no wine"; exit 77; }

. "$src/scripts/wine-env.sh"
# The runs below start signed out: no settings from an earlier test in this prefix.
velkar_wine_forget_user_files
# The display may be shared with other Wine tests: the pointer goes to a corner
# the window does not cover, and back there after the typed sign-in below.
xdotool mousemove 1279 799 >/dev/null 2>&1
tmp=$(mktemp -d -t vk-window-wine.XXXXXX)
cleanup() {
  wine reg delete 'HKCU\Control Panel\Desktop' /v LogPixels /f >/dev/null 2>&1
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

run_window() {
  (cd "$tmp/work" && env -u TKZ_AUTH_TOKEN PATH="$tmp/bin:$PATH" TKZ_API_URL="${window_api_url:-http://127.0.0.1:9}" \
    wine "$tmp/app/velkar-client.exe" "$@")
}

shot=$tmp/shots/first.bmp
out=$(run_window --gui-smoke 2500 --shot "$(winepath -w "$shot")" 2>"$tmp/err" | tr -d '\r'); rc=$?
expect_same "smoke run: exit status" 0 "$rc"
expect_same "smoke run: working-set line" yes \
  "$([[ "$out" =~ ^GUI_VERIFIED_WORKING_SET_MB=[0-9]+\.[0-9]{2}$ ]] && echo yes || echo "no: $out $(cat "$tmp/err")")"
expect_same "screenshot size at 96 DPI" 1771254 "$(stat -c %s "$shot" 2>/dev/null)"
if [ -f "$shot" ]; then
  near "background" "$shot" 795 300 11 11 16
  near "field fill" "$shot" 740 282 22 22 31
  reddish "submit button" "$shot" 380 420
fi

out=$(run_window --gui-smoke 1000 --shot "$(winepath -w "$tmp/shots/early.bmp")" 2>/dev/null); rc=$?
expect_same "a 1000 ms run closes before the sixth tick: no file" "0|no file" \
  "$rc|$([ -e "$tmp/shots/early.bmp" ] && echo file || echo "no file")"

# The pointer on a cut brand feature line shows it whole in a tip; leaving the
# window takes the tip away (no move inside the window says so).
(cd "$tmp/work" && exec env -u TKZ_AUTH_TOKEN PATH="$tmp/bin:$PATH" TKZ_API_URL=http://127.0.0.1:9 \
  wine "$tmp/app/velkar-client.exe" --gui-smoke 15000 >/dev/null 2>&1) &
window_pid=$!
wid=""
for _ in $(seq 150); do
  wid=$(xdotool search --onlyvisible --name 'Velkar' 2>/dev/null | head -n 1)
  [ -n "$wid" ] && break
  sleep 0.1
done
if [ -n "$wid" ]; then
  sleep 1
  xdotool mousemove --window "$wid" 150 332
  sleep 0.8
  window_capture "$wid" "$tmp/shots/tip.bmp"
  xdotool mousemove 1279 799
  sleep 0.8
  window_capture "$wid" "$tmp/shots/left.bmp"
fi
kill "$window_pid" 2>/dev/null; wait "$window_pid" 2>/dev/null
near "a brand feature line in a tip" "$tmp/shots/tip.bmp" 80 358 38 38 54
expect_same "no tip once the pointer left the window" no \
  "$(read -r r g b <<<"$(pixel "$tmp/shots/left.bmp" 80 358)"; [ "$r" = 38 ] && [ "$g" = 38 ] && [ "$b" = 54 ] && echo yes || echo no)"

# Signed in from a velkar.json beside the program (the prefix holds no session.json,
# or the runs above would not have shown the sign-in screen): the token goes to a
# port where nothing listens, so the dashboard stays disconnected with no balance.
printf '{"api_base_url": "http://127.0.0.1:9", "auth_token": "tok-unchecked", "enforce_l4_filter": false}' \
  >"$tmp/app/velkar.json"
shot=$tmp/shots/dashboard.bmp
run_window --gui-smoke 2500 --shot "$(winepath -w "$shot")" >/dev/null 2>&1
if [ -f "$shot" ]; then
  near "dashboard: state pill dot, ready" "$shot" 611 25 164 166 182
  reddish "dashboard: connect button" "$shot" 290 275
  near "dashboard: balance pill, unknown balance" "$shot" 30 472 27 27 38
else
  echo "FAIL: no screenshot of the dashboard"; failures=$((failures + 1))
fi
shot=$tmp/shots/settings.bmp
run_window --gui-smoke 2500 --tab settings --shot "$(winepath -w "$shot")" >/dev/null 2>&1
if [ -f "$shot" ]; then
  near "settings: filter switch off" "$shot" 770 102 44 44 58
  near "settings: remember switch on" "$shot" 736 150 229 9 20
  near "settings: card fill" "$shot" 600 145 20 20 29
  # Wine runs every process elevated: no elevation button, card fill where it would be.
  near "settings: no elevation button" "$shot" 652 195 20 20 29
else
  echo "FAIL: no screenshot of the settings page"; failures=$((failures + 1))
fi
rm -f "$tmp/app/velkar.json"

# Sign-in typed into the window against the stand-in backend on loopback: the
# token lands in the user's settings protected for the user, and the next start
# opens signed in with the account's balance.
appdata=$(winepath -u "$(wine cmd /c echo %APPDATA% 2>/dev/null | tr -d '\r')" 2>/dev/null)
session_file=$appdata/Velkar/session.json
start_backend "$tmp" "$build" || { echo "FAIL: backend did not start"; exit 1; }
trap 'kill "$backend_pid" 2>/dev/null; rm -f "$session_file"; cleanup' EXIT
"$build/velkar-backend" admin --db "$tmp/backend.db" create-user alice secret123 --hours 2 >/dev/null
window_api_url=$api_url
rm -f "$session_file"
# The subshell becomes wine (exec), so the kill below reaches the Wine process itself.
(cd "$tmp/work" && exec env -u TKZ_AUTH_TOKEN PATH="$tmp/bin:$PATH" TKZ_API_URL="$window_api_url" \
  wine "$tmp/app/velkar-client.exe" --gui-smoke 15000 >/dev/null 2>&1) &
window_pid=$!
wid=""
for _ in $(seq 150); do
  wid=$(xdotool search --onlyvisible --name 'Velkar' 2>/dev/null | head -n 1)
  [ -n "$wid" ] && break
  sleep 0.1
done
if [ -n "$wid" ]; then
  sleep 1
  xdotool windowactivate --sync "$wid" >/dev/null 2>&1 || xdotool windowfocus --sync "$wid" 2>/dev/null
  xdotool mousemove --window "$wid" 560 204 click 1
  xdotool type --delay 30 alice
  xdotool key Tab
  xdotool type --delay 30 secret123
  xdotool key Return
fi
stored=""
for _ in $(seq 100); do
  stored=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1])).get("auth_token",""))' "$session_file" 2>/dev/null)
  [ -n "$stored" ] && break
  sleep 0.1
done
kill "$window_pid" 2>/dev/null; wait "$window_pid" 2>/dev/null
xdotool mousemove 1279 799 >/dev/null 2>&1
expect_same "typed sign-in stores a protected token (base64 of a DPAPI blob)" yes \
  "$([[ ${#stored} -gt 100 && $stored =~ ^[A-Za-z0-9+/]+=*$ ]] && echo yes || echo "no: '${stored:0:20}'")"
shot=$tmp/shots/signed-in.bmp
# A loaded machine can keep Wine from showing the signed-in window within the
# first run; a longer second run tells that apart from a window that never does.
for ms in 2500 6000; do
  run_window --gui-smoke "$ms" --shot "$(winepath -w "$shot")" >/dev/null 2>&1
  [ -f "$shot" ] && break
done
if [ -f "$shot" ]; then
  read -r r g b <<<"$(pixel "$shot" 30 472)"
  expect_same "next start: signed in, balance pill green" yes "$([ "$g" -gt $((r + 10)) ] && [ "$g" -gt "$b" ] && echo yes || echo "no ($r $g $b)")"
  near "next start: state pill ready" "$shot" 611 25 164 166 182
else
  echo "FAIL: no screenshot after the sign-in"; failures=$((failures + 1))
fi
rm -f "$session_file"
window_api_url=""

# An elevated copy whose account is not the one that asked (its SID on the
# command line differs from the copy's own): one message on a plain panel where
# the sign-in form would be, and no fields.
shot=$tmp/shots/other-account.bmp
run_window --gui-smoke 2500 --shot "$(winepath -w "$shot")" --asked-by S-1-5-21-1-2-3-1001 >/dev/null 2>&1
if [ -f "$shot" ]; then
  near "other account: notice panel where the brand side would be" "$shot" 200 372 22 22 31
  near "other account: notice panel where the user field's edge would be" "$shot" 369 200 22 22 31
  near "other account: backdrop where the submit button would be" "$shot" 600 430 11 11 16
else
  echo "FAIL: no screenshot of the other-account notice"; failures=$((failures + 1))
fi

# Ctrl+C in the console beside the window (Wine hands SIGINT to the console
# control handler as Ctrl+C): the window closes through its own teardown and the
# program ends with status 0, long before its auto-close would report. Without
# the handler the system's default ends the process with STATUS_CONTROL_C_EXIT.
(cd "$tmp/work" && exec env -u TKZ_AUTH_TOKEN PATH="$tmp/bin:$PATH" TKZ_API_URL=http://127.0.0.1:9 \
  wine "$tmp/app/velkar-client.exe" --gui-smoke 20000) >"$tmp/ctrl-c.out" 2>&1 &
window_pid=$!
wid=""
for _ in $(seq 150); do
  wid=$(xdotool search --onlyvisible --name 'Velkar' 2>/dev/null | head -n 1)
  [ -n "$wid" ] && break
  sleep 0.1
done
sleep 0.5
kill -INT "$window_pid" 2>/dev/null
ended=no
for _ in $(seq 100); do
  kill -0 "$window_pid" 2>/dev/null || { ended=yes; break; }
  sleep 0.1
done
wait "$window_pid" 2>/dev/null; rc=$?
[ "$ended" = yes ] || { kill "$window_pid" 2>/dev/null; wineserver -k >/dev/null 2>&1; }
expect_same "Ctrl+C beside the window: window seen, ended within 10 s, status 0, no auto-close report" \
  "yes|yes|0|" "$([ -n "$wid" ] && echo yes || echo no)|$ended|$rc|$(grep -o GUI_VERIFIED "$tmp/ctrl-c.out")"

wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 144 /f >/dev/null 2>&1
run_window --gui-smoke 2500 --shot "$(winepath -w "$tmp/shots/144.bmp")" >/dev/null 2>&1
expect_same "screenshot size at 144 DPI (1230 x 810)" 3985254 "$(stat -c %s "$tmp/shots/144.bmp" 2>/dev/null)"
expect_same "no browser was opened" no "$([ -e "$tmp/opened" ] && echo yes || echo no)"

[ "$failures" = 0 ]

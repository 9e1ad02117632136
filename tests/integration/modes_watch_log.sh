#!/usr/bin/env bash
# "--watch-log" as a process: existing events first, then appended ones, a line
# written in two parts, a damaged (non-UTF-8) line, truncation and recreation of
# the log, a log that appears only later, and the missing user profile.
set -u
build=$(cd "$1" && pwd)
src=$2
. "$src/tests/integration/lib/modes.bash"
exe=$build/velkar-client
[ -x "$exe" ] || { echo "no $exe"; exit 77; }
tmp=$(mktemp -d -t vk5-watch.XXXXXX)
pid=""
cleanup() { [ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$tmp"; }
trap cleanup EXIT
make_app "$tmp" "$exe"
log_dir="$tmp/home/AppData/LocalLow/Kefir/ROB RUN"
log="$log_dir/Player.log"
ping_line() { printf '[Network] ConnectUpdater.GetPing completed id=%s address=198.51.100.%s ping=%s\n' "$1" "$2" "$3"; }
ping_event() { printf '[LOG] ServerPing { role: "%s", ip: 198.51.100.%s, ping_ms: %s }' "$1" "$2" "$3"; }

start_watch() {
  # A test run's mark (scripts/run-leftovers.bash) is the one variable kept from outside.
  (cd "$tmp/work" && exec env -i ${VELKAR_TEST_RUN:+VELKAR_TEST_RUN=$VELKAR_TEST_RUN} PATH="$PATH" USERPROFILE="$tmp/home" XDG_CONFIG_HOME="$tmp/xdg" \
    "$tmp/app/velkar-client" --watch-log >"$tmp/out" 2>"$tmp/err") &
  pid=$!
}
# Waits (up to 10 s) until the output has N lines; the figure is not timed.
wait_lines() {
  for _ in $(seq 100); do [ "$(wc -l <"$tmp/out")" -ge "$1" ] && return 0; sleep 0.1; done
  echo "FAIL: no $1 output lines within 10 s"
  failures=$((failures + 1))
  return 1
}
# The watcher's follower thread pauses between polls, and each pause is one
# voluntary context switch (the main thread only waits for the follower).
pauses() { cat /proc/"$pid"/task/*/status 2>/dev/null | awk '/^voluntary_ctxt_switches/ { n += $2 } END { print n + 0 }'; }
# Waits (up to 10 s) until the watcher has polled the log at least once since
# the call: three pauses begun, as the first may end a poll that started before
# the call and a switch that was not a pause may be counted as one.
wait_poll() {
  local start
  start=$(pauses)
  for _ in $(seq 200); do [ "$(pauses)" -ge $((start + 3)) ] && return 0; sleep 0.05; done
  echo "FAIL: the watcher did not poll within 10 s"
  failures=$((failures + 1))
  return 1
}
stop_watch() { kill -INT "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; pid=""; }

# 1. No user profile at all.
out=$(cd "$tmp/work" && env -i PATH="$PATH" XDG_CONFIG_HOME="$tmp/xdg" "$tmp/app/velkar-client" --watch-log 2>"$tmp/err")
rc=$?
expect_same "no user profile: exit 0" 0 "$rc"
expect_same "no user profile: nothing on stdout" "" "$out"
expect_same "no user profile: the line on stderr" "USERPROFILE not set" "$(cat "$tmp/err")"

# 2. Existing events, then new ones, a two-part line and a damaged line.
mkdir -p "$log_dir"
{ ping_line A 1 10; echo "noise"; ping_line B 2 20; } >"$log"
start_watch
wait_lines 3
printf '[Network] ConnectUpdater.GetPing completed id=C address=198.51.100.3 ping=3' >>"$log"
printf '33\n\xff\xfe damaged\n' >>"$log"
ping_line D 4 40 >>"$log"
wait_lines 5
# 3. The game starts a new, shorter log.
ping_line E 5 5 >"$log"
wait_lines 6
# 4. The log is deleted and recreated.
rm -f "$log"
wait_poll  # the watcher has seen it gone
{ ping_line F 6 6; ping_line G 7 7; } >"$log"
wait_lines 8
stop_watch
expect_same "events in order" "Watching Player.log (read-only): $log
$(ping_event A 1 10)
$(ping_event B 2 20)
$(ping_event C 3 333)
$(ping_event D 4 40)
$(ping_event E 5 5)
$(ping_event F 6 6)
$(ping_event G 7 7)" "$(cat "$tmp/out")"
expect_same "nothing on stderr" "" "$(cat "$tmp/err")"

# 5. A log that appears only after the start.
rm -rf "$log_dir"
start_watch
wait_lines 1
wait_poll  # the watcher has looked for it
mkdir -p "$log_dir"
ping_line H 8 8 >"$log"
wait_lines 2
stop_watch
expect_same "late log" "Watching Player.log (read-only): $log
$(ping_event H 8 8)" "$(cat "$tmp/out")"

[ "$failures" = 0 ]

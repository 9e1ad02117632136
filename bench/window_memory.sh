#!/usr/bin/env bash
# The window program's resident memory, signed in and idle against the stand-in
# backend, under Xvfb at a given Xft.dpi, for several builds side by side in one
# run: VmRSS and the program's own working-set line after SECONDS, and how many
# shared libraries it maps. In a network namespace of its own (the ping monitor
# probes loopback only). Not a pass/fail test.
#   bench/window_memory.sh [--dpi N] [--seconds S] [--breakdown] PROGRAM_DIR...   (root)
# --breakdown adds, per program, the resident kB of its largest mappings
# (BREAKDOWN_ROWS of them, 20 by default). VELKAR_WINDOW_ENV: VAR=value words added
# to the window's environment, for experiments (MALLOC_ARENA_MAX=1, say).
# Each PROGRAM_DIR holds velkar-client and velkar-client-window; the stand-in
# backend comes from BACKEND_BUILD (default build/linux).
set -uo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
. "$src/scripts/usage.bash"
usage="bench/window_memory.sh [--dpi N] [--seconds S] [--breakdown] PROGRAM_DIR...   (as root)"
dpi=96 seconds=6 breakdown=""
while [[ ${1:-} == --* ]]; do
  case $1 in
    --dpi) dpi=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --breakdown) breakdown=--breakdown; shift ;;
    *) echo "usage: $usage" >&2; exit 2 ;;
  esac
done
[[ $# -ge 1 ]] || { echo "usage: $usage" >&2; exit 2; }
if [[ -z ${VELKAR_MEMORY_NETNS:-} ]]; then
  exec unshare -n env VELKAR_MEMORY_NETNS=1 bash "$0" --dpi "$dpi" --seconds "$seconds" $breakdown "$@"
fi
ip link set lo up
build=${BACKEND_BUILD:-$src/build/linux}
. "$src/tests/integration/lib/modes.bash"
tmp=$(mktemp -d -t vk-winmem.XXXXXX)
xvfb_pid="" backend_pid=""
trap '[[ -n $backend_pid ]] && kill $backend_pid; [[ -n $xvfb_pid ]] && kill $xvfb_pid; wait; rm -rf "$tmp"' EXIT
for n in $(seq 221 260); do [[ -e /tmp/.X11-unix/X$n ]] || { display=":$n"; break; }; done
Xvfb "$display" -nolisten tcp -noreset -screen 0 1280x800x24 >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do [[ -e /tmp/.X11-unix/X${display#:} ]] && break; sleep 0.1; done
[[ $dpi != 96 ]] && echo "Xft.dpi: $dpi" | DISPLAY=$display xrdb -merge
start_backend "$tmp" "$build" || { echo "backend did not start"; exit 1; }
"$build/velkar-backend" admin --db "$tmp/backend.db" create-user alice secret123 --hours 2 >/dev/null
token=$("$build/velkar-backend" admin --db "$tmp/backend.db" issue-token alice)
printf '#!/bin/sh\n' >"$tmp/xdg-open"; chmod +x "$tmp/xdg-open"

printf '%-40s %10s %12s %6s\n' "program" "VmRSS MiB" "own line MB" "libs"
for dir in "$@"; do
  app=$tmp/run/app
  rm -rf "$tmp/run"; make_app "$tmp/run" "$dir/velkar-client"
  test_profile "$app/profiles/rob-run.json" 127.0.0.1
  mkdir -p "$tmp/run/xdg/Velkar" "$tmp/run/bin"; chmod 700 "$tmp/run/xdg/Velkar"
  cp "$tmp/xdg-open" "$tmp/run/bin/"
  printf '{"api_base_url": "%s", "auth_token": "%s"}\n' "$api_url" "$token" >"$tmp/run/xdg/Velkar/session.json"
  (cd "$tmp/run/work" && env -i PATH="$tmp/run/bin:/usr/bin:/bin" HOME="$tmp/run/home" XDG_CONFIG_HOME="$tmp/run/xdg" \
    DISPLAY="$display" LC_ALL=C.UTF-8 ${VELKAR_WINDOW_ENV:-} "$app/velkar-client" --gui-smoke $(( seconds * 1000 + 1000 )) \
    >"$tmp/out" 2>"$tmp/err") &
  runner=$!
  sleep "$seconds"
  pid=$(pgrep -n -f "$app/velkar-client-window")
  rss=$(awk '/^VmRSS:/ {printf "%.1f", $2 / 1024}' "/proc/$pid/status" 2>/dev/null)
  libs=$(grep -o '/[^ ]*\.so[.0-9]*' "/proc/$pid/maps" 2>/dev/null | sort -u | wc -l)
  [[ -n $breakdown ]] && python3 - "$pid" >"$tmp/breakdown" <<'PY'
import collections, sys
rss = collections.Counter()
where = "?"
for line in open(f"/proc/{sys.argv[1]}/smaps"):
    parts = line.split()
    if not parts[0].endswith(":"):
        where = parts[5] if len(parts) > 5 else "[anonymous]"
    elif parts[0] == "Rss:":
        rss[where] += int(parts[1])
for where, kb in rss.most_common(int(__import__("os").environ.get("BREAKDOWN_ROWS", "20"))):
    print(f"    {kb:6d} kB  {where}")
PY
  wait "$runner"
  printf '%-40s %10s %12s %6s\n' "$dir" "${rss:-?}" "$(sed -n 's/^GUI_VERIFIED_WORKING_SET_MB=//p' "$tmp/out")" "$libs"
  [[ -n $breakdown ]] && cat "$tmp/breakdown"
done

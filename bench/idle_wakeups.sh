#!/usr/bin/env bash
# Wake-ups of a connected, idle `velkar-client --connect` (billed session through
# the stand-in backend, wireguard-go relay, Player.log being followed), counted as
# the context switches of every thread of the process over a window of seconds.
# Prints one line per thread and the whole process's wake-ups per second.
# Not a pass/fail test.
# usage: bench/idle_wakeups.sh [BUILD_DIR] [SECONDS]   (root; default build/linux, 10 s)
set -uo pipefail
SRC=$(cd "$(dirname "$0")/.." && pwd)
. "$SRC/scripts/usage.bash"
usage="bench/idle_wakeups.sh [BUILD_DIR] [SECONDS]   (as root; default build/linux, 10 s)"
args_check "$usage" 0 2 "$@"
BUILD=${1:-$SRC/build/linux}
SECS=${2:-10}
args_count "$usage" SECONDS "$SECS"
P=${P:-vkidle}
. "$SRC/scripts/tunnel-topology.bash"
topo_requirements || exit 1
WORK=$(mktemp -d "/tmp/$P.XXXXXX")
trap 'topo_cleanup; rm -rf "$WORK"' EXIT
trap 'exit 130' INT TERM
die() { echo "failed: $*"; cat "$WORK/client.err" 2>/dev/null; exit 1; }

topo_networks || die "namespaces"
topo_relay || die "relay"
topo_echo_servers
topo_client_files
topo_backend || die "backend"
topo_client_connect --region eu
topo_wait_output '^\[Connected\]' 20 || die "no Connected status line"
# Some game traffic first, so the data path's timers have been armed once.
topo_rtt $TOPO_GAME_EU 36005 2 >/dev/null
sleep 12  # past the keepalive that answers the last data packet

# tid -> "name switches"
snapshot() {
  local task
  for task in /proc/$CLIENT_PID/task/*; do
    printf '%s %s %s\n' "${task##*/}" "$(cat "$task/comm" 2>/dev/null)" \
      "$(awk '/ctxt_switches/ {n += $2} END {print n + 0}' "$task/status" 2>/dev/null)"
  done
}
# perf counts threads that start and end inside the window too (the heartbeats).
perf_out=$WORK/perf.txt
if command -v perf >/dev/null; then
  perf stat -x, -e context-switches,cpu-clock -p "$CLIENT_PID" -o "$perf_out" -- sleep "$SECS" &
  perf_pid=$!
fi
before=$(snapshot)
sleep "$SECS"
after=$(snapshot)
[[ -n ${perf_pid:-} ]] && wait "$perf_pid"
echo "== context switches over $SECS s, connected and idle"
awk -v secs="$SECS" 'NR == FNR {b[$1] = $3; next}
  { d = $3 - ($1 in b ? b[$1] : 0); total += d; printf "  %-16s %-7s %6d  %.2f /s\n", $2, $1, d, d / secs }
  END { printf "whole process: %d switches, %.2f wake-ups/s\n", total, total / secs }' \
  <(echo "$before") <(echo "$after")
if [[ -s $perf_out ]]; then
  awk -F, -v secs="$SECS" '$3 == "context-switches" { printf "whole process by perf (short-lived threads too): %d switches, %.2f wake-ups/s\n", $1, $1 / secs }
    $3 ~ /cpu-clock/ { printf "CPU time: %.1f ms in %d s\n", $1, secs }' "$perf_out"
fi
topo_client_stop

#!/usr/bin/env bash
# Resident memory of a connected, idle `--connect` (billed session through the
# stand-in backend, wireguard-go relay), for the console program and for the
# window program running the same mode, one after the other in one run: the
# window program maps the window's libraries (cairo, Pango, X11 ...) as the
# one program did before the window became a program of its own. Prints VmRSS
# and the program's own "RAM=" figure (its status line) for each, and the ratio.
# Not a pass/fail test.
# usage: bench/connect_memory.sh [BUILD_DIR] [ROUNDS]   (root; default build/linux, 3)
set -uo pipefail
SRC=$(cd "$(dirname "$0")/.." && pwd)
. "$SRC/scripts/usage.bash"
usage="bench/connect_memory.sh [BUILD_DIR] [ROUNDS]   (as root; default build/linux, 3)"
args_check "$usage" 0 2 "$@"
BUILD=${1:-$SRC/build/linux}
ROUNDS=${2:-3}
args_count "$usage" ROUNDS "$ROUNDS"
P=${P:-vkmem}
. "$SRC/scripts/tunnel-topology.bash"
topo_requirements || exit 1
WORK=$(mktemp -d -t "$P.XXXXXX")
trap 'topo_cleanup; rm -rf "$WORK"' EXIT
trap 'exit 130' INT TERM
die() { echo "failed: $*"; cat "$WORK/client.err" 2>/dev/null; exit 1; }

topo_networks || die "namespaces"
topo_relay || die "relay"
topo_echo_servers
topo_client_files
topo_backend || die "backend"
cp "$WORK/app/velkar-client" "$WORK/app/console-program"

# PROGRAM: the copy in $WORK/app to run as velkar-client; sets RSS (kB) and RAM (MB).
measure() {
  cp "$WORK/app/$1" "$WORK/app/velkar-client"
  topo_client_connect --region eu
  topo_wait_output '^\[Connected\]' 20 || die "no Connected status line ($1)"
  sleep 5
  RSS=$(awk '/^VmRSS:/ {print $2}' "/proc/$CLIENT_PID/status")
  RAM=$(grep -o 'RAM=[0-9.]*' "$WORK/client.out" | tail -n 1 | cut -d= -f2)
  topo_client_stop
}

echo "== resident memory of a connected, idle --connect ($ROUNDS rounds, alternating)"
for round in $(seq "$ROUNDS"); do
  measure console-program
  console_rss=$RSS console_ram=$RAM
  measure velkar-client-window
  window_rss=$RSS window_ram=$RAM
  awk -v r="$round" -v c="$console_rss" -v w="$window_rss" -v cr="$console_ram" -v wr="$window_ram" 'BEGIN {
    printf "round %d: console program %.1f MB (RAM=%s)  window program %.1f MB (RAM=%s)  ratio %.2f\n",
      r, c / 1024, cr, w / 1024, wr, c / w }'
done

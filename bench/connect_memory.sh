#!/usr/bin/env bash
# Resident memory of a connected, idle `--connect` (billed session through the
# stand-in backend on loopback http, wireguard-go relay), for the console
# program and for the window program running the same mode, one after the other
# in one run: the window program maps the window's libraries (cairo, HarfBuzz,
# X11 ...). Prints VmRSS and the program's own "RAM=" figure (its status
# line) for each, and the ratio. Not a pass/fail test.
#
# OTHER_BUILD_DIR (say, a copy of an earlier build's programs) is measured in the
# same rounds, alternating with BUILD_DIR, and each figure is set beside it.
# With SMAPS_DIR set, each measured process's resident memory per mapping (file,
# heap, stacks, anonymous) is written there, largest first.
# usage: bench/connect_memory.sh [BUILD_DIR] [ROUNDS] [OTHER_BUILD_DIR]   (root)
set -uo pipefail
SRC=$(cd "$(dirname "$0")/.." && pwd)
. "$SRC/scripts/usage.bash"
usage="[SMAPS_DIR=DIR] bench/connect_memory.sh [BUILD_DIR] [ROUNDS] [OTHER_BUILD_DIR]   (as root; default build/linux, 3)"
args_check "$usage" 0 3 "$@"
BUILD=${1:-$SRC/build/linux}
ROUNDS=${2:-3}
OTHER=${3:-}
args_count "$usage" ROUNDS "$ROUNDS"
if [[ -n $OTHER && ! -x $OTHER/velkar-client ]]; then usage_error "$usage" "no velkar-client in $OTHER"; fi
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
programs=(console-program velkar-client-window)
if [[ -n $OTHER ]]; then
  cp "$OTHER/velkar-client" "$WORK/app/other-console-program"
  programs+=(other-console-program)
  if [[ -x $OTHER/velkar-client-window ]]; then
    cp "$OTHER/velkar-client-window" "$WORK/app/other-window-program"
    programs+=(other-window-program)
  fi
fi
[[ -n ${SMAPS_DIR:-} ]] && mkdir -p "$SMAPS_DIR"

# Resident kB per mapping of process $1, summed by what is mapped, largest first.
smaps_summary() {
  awk '
    /^[0-9a-f]+-[0-9a-f]+ / { name = (NF >= 6) ? $6 : "[anonymous]"; next }
    /^Rss:/ { rss[name] += $2; total += $2 }
    END {
      for (n in rss) if (rss[n] > 0) printf "%8d kB  %s\n", rss[n], n
      printf "%8d kB  total\n", total
    }' "/proc/$1/smaps" | sort -rn
  awk '/^Threads:/ {print "threads: " $2}' "/proc/$1/status"
}

# PROGRAM: the copy in $WORK/app to run as velkar-client; sets RSS (kB) and RAM (MB).
measure() {
  cp "$WORK/app/$1" "$WORK/app/velkar-client"
  topo_client_connect --region eu
  topo_wait_output '^\[Connected\]' 20 || die "no Connected status line ($1)"
  sleep 5
  RSS=$(awk '/^VmRSS:/ {print $2}' "/proc/$CLIENT_PID/status")
  RAM=$(grep -o 'RAM=[0-9.]*' "$WORK/client.out" | tail -n 1 | cut -d= -f2)
  [[ -n ${SMAPS_DIR:-} ]] && smaps_summary "$CLIENT_PID" >"$SMAPS_DIR/$1.round$2.txt"
  topo_client_stop
}

echo "== resident memory of a connected, idle --connect ($ROUNDS rounds, alternating)"
for round in $(seq "$ROUNDS"); do
  declare -A rss=() ram=()
  for program in "${programs[@]}"; do
    measure "$program" "$round"
    rss[$program]=$RSS ram[$program]=$RAM
  done
  awk -v r="$round" -v c="${rss[console-program]}" -v w="${rss[velkar-client-window]}" \
    -v cr="${ram[console-program]}" -v wr="${ram[velkar-client-window]}" 'BEGIN {
    printf "round %d: console program %.1f MB (RAM=%s)  window program %.1f MB (RAM=%s)  ratio %.2f\n",
      r, c / 1024, cr, w / 1024, wr, c / w }'
  if [[ -n $OTHER ]]; then
    for kind in console window; do
      this=$([[ $kind == console ]] && echo console-program || echo velkar-client-window)
      [[ -n ${rss[other-$kind-program]:-} ]] || continue
      awk -v r="$round" -v k="$kind" -v n="${rss[$this]}" -v o="${rss[other-$kind-program]}" 'BEGIN {
        printf "round %d: %s program %.1f MB, other build %.1f MB: %.1f MB less (ratio %.2f)\n",
          r, k, n / 1024, o / 1024, (o - n) / 1024, n / o }'
    done
  fi
done

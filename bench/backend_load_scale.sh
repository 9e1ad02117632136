#!/usr/bin/env bash
# How the backend scales out, in one run: bench/backend_load.sh with one SQLite
# process, then 1, 2 and 3 processes on one PostgreSQL store (each on a fresh
# server), the same load each time, one after the other; prints throughput and
# latency side by side as ratios to the SQLite run. Loopback only. A report,
# not a test (exit 1 only when a run failed or left its store inconsistent).
# usage: bench/backend_load_scale.sh BUILD_DIR [CLIENTS=200] [SLOW=0] [SECS=30]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../scripts/usage.bash"
usage="bench/backend_load_scale.sh BUILD_DIR [CLIENTS=200] [SLOW=0] [SECS=30]"
args_check "$usage" 1 4 "$@"
build=$1 clients=${2:-200} slow=${3:-0} secs=${4:-30}
out=$(mktemp -d -t vk3b-scale.XXXXXX)
trap 'rm -rf "$out"' EXIT

runs=("sqlite 1" "postgresql 1" "postgresql 2" "postgresql 3")
for run in "${runs[@]}"; do
  read -r store processes <<<"$run"
  echo "=== $store, $processes process(es)"
  STORE=$store bash "$here/backend_load.sh" "$build" "$clients" "$slow" "$secs" "$processes" >"$out/$store-$processes" 2>&1 ||
    { cat "$out/$store-$processes"; echo "run failed"; exit 1; }
  grep -E '^(servers|server time|consistency)' "$out/$store-$processes"
done

# The client's view: requests per second and p99 (from the load generator's JSON).
field() { sed -n "s/^ \"$2\": \\([0-9.]*\\),\$/\\1/p" "$out/$1" | head -1; }
server_p99() { sed -n 's/^server time per request: .* p99 \([0-9]*\) ms.*/\1/p' "$out/$1"; }
base=$(field sqlite-1 requests_per_sec)
echo
printf '%-22s %10s %8s %10s %14s %8s\n' "store, processes" "req/s" "ratio" "p99 ms" "server p99 ms" "errors"
for run in "${runs[@]}"; do
  read -r store processes <<<"$run"
  f=$store-$processes
  rps=$(field "$f" requests_per_sec)
  printf '%-22s %10s %8s %10s %14s %8s\n' "$store, $processes" "$rps" \
    "$(awk -v a="$rps" -v b="$base" 'BEGIN {printf "%.2f", a / b}')" "$(field "$f" p99_ms)" "$(server_p99 "$f")" \
    "$(field "$f" errors)"
done
echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"

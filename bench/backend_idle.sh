#!/usr/bin/env bash
# Idle connections against the stand-in backend, loopback only and bounded in
# time: starts velkar-backend, holds CONNECTIONS idle connections from
# ADDRESSES loopback addresses for SECS seconds beside fresh health requests
# (backend_idle.py, holder and prober in processes of their own), and reports their latency, the connections held, the
# server's threads and resident size, and its "limit reached" log lines.
# A report, not a test.
# usage: backend_idle.sh BUILD_DIR [CONNECTIONS=5000] [ADDRESSES=100] [SECS=30]
# SERVE_ARGS (environment) are extra serve options, e.g. --max-connections-per-address 64.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../scripts/usage.bash"
usage="[SERVE_ARGS=...] bench/backend_idle.sh BUILD_DIR [CONNECTIONS=5000] [ADDRESSES=100] [SECS=30]"
args_check "$usage" 1 4 "$@"
build=$1 connections=${2:-5000} addresses=${3:-100} secs=${4:-30}
args_count "$usage" CONNECTIONS "$connections"
args_count "$usage" ADDRESSES "$addresses"
args_count "$usage" SECS "$secs"
bin=$build/velkar-backend
work=$(mktemp -d -t vk3b-idle.XXXXXX)
pid="" sampler=""
cleanup() {
  [[ -n $sampler ]] && kill $sampler 2>/dev/null
  [[ -n $pid ]] && kill $pid 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
ulimit -n "$(ulimit -Hn)"
"$bin" serve --db "$work/db" --port 0 ${SERVE_ARGS:-} >"$work/out" 2>"$work/log" &
pid=$!
for _ in $(seq 100); do [[ -s $work/out ]] && break; sleep 0.1; done
addr=$(sed -n 's/^listening on //p' "$work/out")
[[ -n $addr ]] || { cat "$work/log"; echo "backend did not start"; exit 1; }
(peak_rss=0 peak_threads=0
 while kill -0 $pid 2>/dev/null; do
   rss=$(awk '/^VmRSS:/ {print $2}' /proc/$pid/status 2>/dev/null || echo 0)
   threads=$(awk '/^Threads:/ {print $2}' /proc/$pid/status 2>/dev/null || echo 0)
   ((rss > peak_rss)) && peak_rss=$rss
   ((threads > peak_threads)) && peak_threads=$threads
   echo "$peak_rss $peak_threads" >"$work/peaks"
   sleep 0.5
 done) &
sampler=$!
echo "idle: $connections connections from $addresses addresses for $secs s against $addr ${SERVE_ARGS:-}"
timeout $((secs + 60)) python3 "$here/backend_idle.py" hold "${addr%:*}" "${addr##*:}" "$connections" \
  "$addresses" "$secs" "$work/hold.json" &
holder=$!
timeout $((secs + 60)) python3 "$here/backend_idle.py" probe "${addr%:*}" "${addr##*:}" "$secs" "$work/probe.json"
wait $holder
read -r peak_rss peak_threads <"$work/peaks"
kill -TERM $pid
wait $pid || true
pid=""
echo "server: peak resident $((peak_rss / 1024)) MiB, peak threads $peak_threads," \
  "$(grep -c 'connection limit reached' "$work/log" || true) \"limit reached\" lines" \
  "($(sed -n 's/.*limit reached: \([0-9]*\) .*/\1/p' "$work/log" | awk '{s += $1} END {print s + 0}') refusals)," \
  "$(grep -c 'no whole request within' "$work/log" || true) idle connections closed at the deadline"

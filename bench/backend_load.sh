#!/usr/bin/env bash
# Load on the stand-in backend, loopback only and bounded in time: starts
# velkar-backend (default settings) with three nodes and CLIENTS accounts, runs
# backend_load.py for SECS seconds beside SLOW slow clients, stops the server
# and checks the store: the credit taken equals the seconds billed, no session
# is left running, PRAGMA integrity_check is ok. A report, not a test; the exit
# status is 1 only when the load could not run or the store is inconsistent.
# usage: backend_load.sh BUILD_DIR [CLIENTS=200] [SLOW=50] [SECS=60]
# SERVE_ARGS (environment) are extra serve options, for experiments.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../scripts/usage.bash"
usage="[SERVE_ARGS=...] bench/backend_load.sh BUILD_DIR [CLIENTS=200] [SLOW=50] [SECS=60]"
args_check "$usage" 1 4 "$@"
build=$1 clients=${2:-200} slow=${3:-50} secs=${4:-60}
args_count "$usage" CLIENTS "$clients"
[[ $slow =~ ^[0-9]+$ ]] || usage_error "$usage" "SLOW must be a whole number, not '$slow'"
args_count "$usage" SECS "$secs"
bin=$build/velkar-backend
for tool in python3 sqlite3; do command -v $tool >/dev/null || { echo "$tool missing"; exit 1; }; done
work=$(mktemp -d /tmp/vk3b-load.XXXXXX)
pid="" sampler=""
cleanup() {
  [[ -n $sampler ]] && kill $sampler 2>/dev/null
  [[ -n $pid ]] && kill $pid 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
hours=10 password=loadpass1

key=$(head -c 32 /dev/urandom | base64)
cat >"$work/nodes.json" <<JSON
[{"id":"eu-1","name":"EU 1","region":"eu","probe_ip":"192.0.2.1","public_key":"$key",
  "endpoint":"192.0.2.1:51820"},
 {"id":"eu-2","name":"EU 2","region":"eu","probe_ip":"192.0.2.2","public_key":"$key",
  "endpoint":"192.0.2.2:51820"},
 {"id":"us-1","name":"US 1","region":"us","probe_ip":"198.51.100.1","public_key":"$key",
  "endpoint":"198.51.100.1:51820"}]
JSON
echo "creating $clients accounts ..."
for ((i = 0; i < clients; i++)); do
  "$bin" admin --db "$work/db" create-user "load$i" "$password" --hours $hours >/dev/null
done

"$bin" serve --db "$work/db" --port 0 --nodes "$work/nodes.json" ${SERVE_ARGS:-} >"$work/out" 2>"$work/log" &
pid=$!
for _ in $(seq 100); do [[ -s $work/out ]] && break; sleep 0.1; done
addr=$(sed -n 's/^listening on //p' "$work/out")
[[ -n $addr ]] || { cat "$work/log"; echo "backend did not start"; exit 1; }
# The server's largest resident size and thread count while the load runs.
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

echo "load: $clients clients, $slow slow clients, $secs s against $addr"
timeout $((secs + 60)) python3 "$here/backend_load.py" "${addr%:*}" "${addr##*:}" load "$password" eu-1,eu-2,us-1 \
  "$clients" "$slow" "$secs" "$work/result.json"
read -r peak_rss peak_threads <"$work/peaks"
ticks=$(getconf CLK_TCK)
server_cpu=$(awk -v t="$ticks" '{printf "%.1f", ($14 + $15) / t}' /proc/$pid/stat)
kill -TERM $pid
wait $pid || true
pid=""
wait $sampler 2>/dev/null || true
sampler=""

q() { sqlite3 "$work/db" "$1"; }
taken=$(q "SELECT COUNT(*) * $((hours * 3600)) - SUM(balance_secs) FROM users WHERE username LIKE 'load%'")
billed=$(q "SELECT COALESCE(SUM(billed_secs), 0) FROM sessions")
active=$(q "SELECT COUNT(*) FROM sessions WHERE state = 'active'")
integrity=$(q "PRAGMA integrity_check")
echo "server: cpu ${server_cpu} s, peak resident $((peak_rss / 1024)) MiB, peak threads $peak_threads," \
  "$(grep -c 'no whole request within' "$work/log" || true) slow connections closed at the deadline," \
  "$(grep -c 'request failed' "$work/log" || true) server-side failures"
# The server's own time per request, from its log ("... in N ms").
sed -n 's/^.* from [^ ]* in \([0-9]*\) ms$/\1/p' "$work/log" | sort -n >"$work/server_ms"
n=$(wc -l <"$work/server_ms")
if ((n > 0)); then
  pick() { sed -n "$(( (n * $1 + 99) / 100 ))p" "$work/server_ms"; }
  echo "server time per request: $n requests, p50 $(pick 50) ms, p99 $(pick 99) ms," \
    "max $(tail -1 "$work/server_ms") ms"
fi
reasons=$(q "SELECT group_concat(r || '=' || n, ' ')
             FROM (SELECT end_reason AS r, COUNT(*) AS n FROM sessions GROUP BY end_reason)")
echo "sessions: $(q "SELECT COUNT(*) FROM sessions"); by end reason: $reasons"
echo "consistency: credit taken $taken s, seconds billed $billed s, sessions still running $active," \
  "integrity_check $integrity"
[[ $taken == "$billed" && $active == 0 && $integrity == ok ]] || { echo "STORE INCONSISTENT"; exit 1; }
echo "consistency: ok"

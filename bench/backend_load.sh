#!/usr/bin/env bash
# Load on the stand-in backend, loopback only and bounded in time: starts
# PROCESSES velkar-backend serve processes (default settings) on one store with
# three nodes and CLIENTS accounts, runs backend_load.py for SECS seconds beside
# SLOW slow clients (each call to one of the processes at random), stops the
# servers and checks the store: for every account the credit taken equals the
# seconds billed, no session is left running, PRAGMA integrity_check is ok. A
# report, not a test; the exit status is 1 only when the load could not run or
# the store is inconsistent.
# usage: backend_load.sh BUILD_DIR [CLIENTS=200] [SLOW=50] [SECS=60] [PROCESSES=1]
# SERVE_ARGS (environment) are extra serve options, for experiments.
# STORE=postgresql (environment) puts the store on a throw-away PostgreSQL
# server (fsync on, default settings) started in a temporary folder by an
# unprivileged user, instead of a SQLite file.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../scripts/usage.bash"
usage="[SERVE_ARGS=...] [STORE=sqlite|postgresql] bench/backend_load.sh BUILD_DIR [CLIENTS=200] [SLOW=50] [SECS=60] [PROCESSES=1]"
args_check "$usage" 1 5 "$@"
build=$1 clients=${2:-200} slow=${3:-50} secs=${4:-60} processes=${5:-1}
args_count "$usage" CLIENTS "$clients"
[[ $slow =~ ^[0-9]+$ ]] || usage_error "$usage" "SLOW must be a whole number, not '$slow'"
args_count "$usage" SECS "$secs"
args_count "$usage" PROCESSES "$processes"
bin=$build/velkar-backend
store=${STORE:-sqlite}
[[ $store == sqlite || $store == postgresql ]] || usage_error "$usage" "STORE must be sqlite or postgresql"
tools=(python3 sqlite3)
[[ $store == postgresql ]] && tools=(python3 psql)
for tool in "${tools[@]}"; do command -v $tool >/dev/null || { echo "$tool missing"; exit 1; }; done
work=$(mktemp -d -t vk3b-load.XXXXXX)
pids=() sampler="" pgdir=""
pg_cluster=$here/../tools/backend/tests/pg_test_cluster.sh
cleanup() {
  [[ -n $sampler ]] && kill $sampler 2>/dev/null
  ((${#pids[@]})) && kill "${pids[@]}" 2>/dev/null
  wait 2>/dev/null
  [[ -n $pgdir ]] && "$pg_cluster" stop "$pgdir"
  rm -rf "$work"
}
trap cleanup EXIT
if [[ $store == postgresql ]]; then
  # Under /tmp: the server's unprivileged owner must reach its folder.
  pgdir=$(mktemp -d /tmp/vk-pg-load.XXXXXX)
  server=$(PG_TEST_DURABLE=1 "$pg_cluster" start "$pgdir")
  psql -q "$server" -c "CREATE DATABASE load"
  db=${server/\/postgres\?/\/load?}
  q() { psql -X -At "$db" -c "$1"; }
else
  db=$work/db
  q() { sqlite3 "$work/db" "$1"; }
fi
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
  "$bin" admin --db "$db" create-user "load$i" "$password" --hours $hours >/dev/null
done

ports=()
for ((p = 0; p < processes; p++)); do
  "$bin" serve --db "$db" --port 0 --nodes "$work/nodes.json" ${SERVE_ARGS:-} >"$work/out$p" 2>"$work/log$p" &
  pids+=($!)
  for _ in $(seq 100); do [[ -s $work/out$p ]] && break; sleep 0.1; done
  addr=$(sed -n 's/^listening on //p' "$work/out$p")
  [[ -n $addr ]] || { cat "$work/log$p"; echo "backend did not start"; exit 1; }
  ports+=("${addr##*:}")
done
port_list=$(IFS=,; echo "${ports[*]}")
# The servers' largest resident size and thread count (each process's peak,
# the largest of them) while the load runs.
(peak_rss=0 peak_threads=0
 while kill -0 "${pids[0]}" 2>/dev/null; do
   for pid in "${pids[@]}"; do
     rss=$(awk '/^VmRSS:/ {print $2}' /proc/$pid/status 2>/dev/null || echo 0)
     threads=$(awk '/^Threads:/ {print $2}' /proc/$pid/status 2>/dev/null || echo 0)
     ((rss > peak_rss)) && peak_rss=$rss
     ((threads > peak_threads)) && peak_threads=$threads
   done
   echo "$peak_rss $peak_threads" >"$work/peaks"
   sleep 0.5
 done) &
sampler=$!

echo "load: $clients clients, $slow slow clients, $secs s against $processes process(es) on ports $port_list," \
  "store $store"
timeout $((secs + 60)) python3 "$here/backend_load.py" "${addr%:*}" "$port_list" load "$password" eu-1,eu-2,us-1 \
  "$clients" "$slow" "$secs" "$work/result.json"
read -r peak_rss peak_threads <"$work/peaks"
ticks=$(getconf CLK_TCK)
server_cpu=$(for pid in "${pids[@]}"; do cat /proc/$pid/stat; done |
  awk -v t="$ticks" '{s += $14 + $15} END {printf "%.1f", s / t}')
kill -TERM "${pids[@]}"
wait "${pids[@]}" || true
pids=()
wait $sampler 2>/dev/null || true
sampler=""
cat "$work"/log* >"$work/log"

taken=$(q "SELECT COUNT(*) * $((hours * 3600)) - SUM(balance_secs) FROM users WHERE username LIKE 'load%'")
# Every account on its own: the credit it lost is exactly what its sessions were billed.
mismatched=$(q "SELECT COUNT(*) FROM (SELECT u.id FROM users u LEFT JOIN sessions s ON s.user_id = u.id
                WHERE u.username LIKE 'load%' GROUP BY u.id, u.balance_secs
                HAVING $((hours * 3600)) - u.balance_secs <> COALESCE(SUM(s.billed_secs), 0)) AS differing")
billed=$(q "SELECT COALESCE(SUM(billed_secs), 0) FROM sessions")
active=$(q "SELECT COUNT(*) FROM sessions WHERE state = 'active'")
integrity=ok
[[ $store == sqlite ]] && integrity=$(q "PRAGMA integrity_check")
echo "servers: $processes, cpu ${server_cpu} s in all, peak resident $((peak_rss / 1024)) MiB, peak threads $peak_threads," \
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
concat=group_concat
[[ $store == postgresql ]] && concat=string_agg
reasons=$(q "SELECT $concat(r || '=' || n, ' ')
             FROM (SELECT end_reason AS r, COUNT(*) AS n FROM sessions GROUP BY end_reason) AS by_reason")
echo "sessions: $(q "SELECT COUNT(*) FROM sessions"); by end reason: $reasons"
echo "consistency: credit taken $taken s, seconds billed $billed s, accounts where they differ $mismatched," \
  "sessions still running $active, integrity_check $integrity"
[[ $taken == "$billed" && $mismatched == 0 && $active == 0 && $integrity == ok ]] ||
  { echo "STORE INCONSISTENT"; exit 1; }
echo "consistency: ok"

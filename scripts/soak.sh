#!/usr/bin/env bash
# Endurance run (not part of CI): one billed session through the stand-in
# backend and a wireguard-go relay, in namespaces of its own, carrying a 60 pps
# game-like UDP flow for a given time. Every minute it prints the client's
# resident memory, open descriptors and threads, packets lost so far, relay
# handshakes seen and heartbeats the backend recorded; at the end, the session's
# billing against its length and the route table against the one before.
# usage: scripts/soak.sh [BUILD_DIR] [SECONDS]   (root; default build/linux, 3600 s)
set -uo pipefail
SRC=$(cd "$(dirname "$0")/.." && pwd)
. "$SRC/scripts/usage.bash"
usage="scripts/soak.sh [BUILD_DIR] [SECONDS]   (as root; default build/linux, 3600 s)"
args_check "$usage" 0 2 "$@"
BUILD=${1:-$SRC/build/linux}
SECS=${2:-3600}
args_count "$usage" SECONDS "$SECS"
P=${P:-vksoak}
. "$SRC/scripts/tunnel-topology.bash"
topo_requirements || exit 1
[[ -x $BUILD/velkar-client && -x $BUILD/velkar-backend ]] || { echo "build the programs first ($BUILD)"; exit 1; }
WORK=$(mktemp -d "/tmp/$P.XXXXXX")
trap 'topo_cleanup; rm -rf "$WORK"' EXIT
trap 'exit 130' INT TERM
die() { echo "soak failed: $*"; tail -n 20 "$WORK/client.err" "$WORK/client.out" 2>/dev/null; exit 1; }

# 60 pps to the echo server for SECS seconds; cumulative counts to $1 every 10 s:
# "t=S sent=N received=M lost=L" (lost: unanswered after 2 s).
soak_flow() {
  cat >"$WORK/soak_flow.py" <<'PY'
import select, socket, struct, sys, time
addr, port, secs, out = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), sys.argv[4]
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.connect((addr, port)); s.setblocking(False)
start = time.monotonic(); period = 1 / 60; seq = 0; received = 0; lost = 0
outstanding = {}; next_report = 10.0; pad = b"g" * 108
while True:
    now = time.monotonic() - start
    if now >= secs + 2: break
    if now < secs and now >= seq * period:
        try: s.send(struct.pack("!I", seq) + pad)
        except OSError: pass
        outstanding[seq] = now; seq += 1
    r, _, _ = select.select([s], [], [], max(0.0, min(seq * period - now, 0.05)))
    while r:
        try: data = s.recv(2048)
        except OSError: break
        n = struct.unpack("!I", data[:4])[0]
        if outstanding.pop(n, None) is not None: received += 1
        r, _, _ = select.select([s], [], [], 0)
    for n in [n for n, t in outstanding.items() if now - t > 2.0]:
        del outstanding[n]; lost += 1
    if now >= next_report or now >= secs + 2 - 0.05:
        with open(out, "a") as f: f.write(f"t={int(now)} sent={seq} received={received} lost={lost}\n")
        next_report += 10.0
lost += len(outstanding)
with open(out, "a") as f: f.write(f"t=end sent={seq} received={received} lost={lost}\n")
PY
  topo_start_bg ip netns exec $NS_CLIENT python3 "$WORK/soak_flow.py" $TOPO_GAME_EU 36005 "$SECS" "$1"
  FLOW_PID=$LAST_PID
}

# Relay handshakes: the peer's latest-handshake time, sampled every 2 s; each
# new value is one completed handshake (they come at most every 5 s).
handshake_watch() {
  ( last=""; while :; do
      t=$(topo_in $NS_RELAY wg show $WG_IF latest-handshakes 2>/dev/null | awk '{print $2}' | head -n 1)
      [[ -n $t && $t != 0 && $t != "$last" ]] && { echo "$t" >>"$1"; last=$t; }
      sleep 2
    done ) &
  HANDSHAKE_PID=$!
  TOPO_PIDS+=("$HANDSHAKE_PID")
}

proc_field() { awk -v k="$2:" '$1 == k {print $2}' "/proc/$1/status"; }
field() { sed -n "s/.*$1=\([^ ]*\).*/\1/p" <<<"$2"; }

topo_networks || die "namespaces"
topo_relay || die "relay"
topo_echo_servers
topo_client_files
CREDIT_HOURS=$(( SECS / 3600 + 2 )) topo_backend || die "backend"
ROUTES_BEFORE=$(ip -n $NS_CLIENT route show table main)
topo_client_connect --region eu
topo_wait_output '^\[Connected\]' 20 || die "no Connected status line"
STARTED=$(date +%s.%N)
: >"$WORK/flow.log"; : >"$WORK/handshakes.log"
soak_flow "$WORK/flow.log"
handshake_watch "$WORK/handshakes.log"

printf '%-6s %9s %4s %8s %10s %9s %6s %10s\n' minute rss_kib fds threads sent lost hshakes heartbeats
SAMPLES=$WORK/samples.txt
for (( minute = 1; minute * 60 <= SECS; minute++ )); do
  sleep $(awk -v s="$STARTED" -v m="$minute" 'BEGIN { cmd = "date +%s.%N"; cmd | getline now; d = s + m * 60 - now; print (d > 0 ? d : 0) }')
  kill -0 "$CLIENT_PID" 2>/dev/null || die "the client ended at minute $minute"
  rss=$(proc_field "$CLIENT_PID" VmRSS)
  fds=$(ls "/proc/$CLIENT_PID/fd" | wc -l)
  threads=$(proc_field "$CLIENT_PID" Threads)
  flow=$(tail -n 1 "$WORK/flow.log")
  handshakes=$(wc -l <"$WORK/handshakes.log")
  heartbeats=$(session_field heartbeats 2>/dev/null || echo "?")
  printf '%-6s %9s %4s %8s %10s %9s %6s %10s\n' "$minute" "$rss" "$fds" "$threads" "$(field sent "$flow")" \
    "$(field lost "$flow")" "$handshakes" "$heartbeats" | tee -a "$SAMPLES"
done
wait "$FLOW_PID"
STOPPED=$(date +%s.%N)
topo_client_stop
flow=$(tail -n 1 "$WORK/flow.log")

echo
echo "== summary ($SECS s)"
awk 'NR > 1 { if (min == "" || $2 < min) min = $2; if ($2 > max) max = $2
              if (fmin == "" || $3 < fmin) fmin = $3; if ($3 > fmax) fmax = $3
              if (tmin == "" || $4 < tmin) tmin = $4; if ($4 > tmax) tmax = $4 }
     END { if (NR < 2) { print "too short for a memory trend"; exit }
           printf "resident memory after the first minute: %d..%d KiB (spread %.2f MB)\n", min, max, (max - min) / 1024
           printf "open descriptors: %d..%d   threads: %d..%d\n", fmin, fmax, tmin, tmax }' "$SAMPLES"
echo "packets: sent $(field sent "$flow"), answered $(field received "$flow"), lost $(field lost "$flow")"
echo "relay handshakes seen: $(wc -l <"$WORK/handshakes.log")   heartbeats recorded: $(session_field heartbeats)"
started_ms=$(session_field started_at_ms) ended_ms=$(session_field ended_at_ms) billed=$(session_field billed_secs)
awk -v a="$started_ms" -v b="$ended_ms" -v billed="$billed" -v s="$STARTED" -v e="$STOPPED" 'BEGIN {
  length_s = (b - a) / 1000
  printf "session: %.1f s long at the backend, billed %d s (difference %.1f s); client connected for about %.0f s\n",
         length_s, billed, billed - length_s, e - s }'
echo "session end: $(session_field end_reason) / $(session_field client_reason), exit status $CLIENT_STATUS"
if [[ $(ip -n $NS_CLIENT route show table main) == "$ROUTES_BEFORE" ]]; then
  echo "routes: as before"
else
  echo "routes: DIFFER"; ip -n $NS_CLIENT route show table main
fi

#!/usr/bin/env bash
# Measures, in namespaces of its own (scripts/tunnel-topology.bash), velkar-client
# against a wireguard-go client and a crypto-free null forwarder (the floor:
# bench/null_forwarder.cpp), all three connected at once through the same relay
# namespace and measured in turn, RUNS times over (the order rotates each run), so
# that whatever else the machine does falls on all three alike:
#  1. each client's own time per round trip (out + in), from two nanosecond packet
#     captures taken at once in the client namespace (tunnel interface and uplink),
#     for a 60 pps game-like flow; p50 and p99 of every run, then per client the
#     median and the spread (lowest-highest) over the runs. The same table idle
#     and, with LOAD, while a CPU hog of normal priority (stress-ng --cpu 0) runs
#     on every core;
#  2. CPU time of each client process per packet at steady loads (bench/udp_load.cpp
#     both ways), with loss; a perf profile of velkar-client;
#  3. with TRACE_SECONDS, one traced flow of velkar-client and of the floor: where
#     each step of a packet's way through the client takes its time
#     (bench/tunnel_trace.py, from perf tracepoints);
#  4. velkar-client's idle tunnel-thread wake-ups and resident memory.
# Not a pass/fail test and not part of CI: the machine is shared, read the ratios.
#
# usage: scripts/bench-tunnel.sh [BUILD_DIR]   (root)
# Environment: P (name prefix, default vkbt), RUNS (10), SECONDS_PER_FLOW (60 pps
#   flow per client and run, 10), LOAD ("0 1": the idle runs, then the runs under
#   load; "0" or "1" for one of them), LOAD_RATES ("60 2000": a game's rate, where
#   the tunnel thread waits awake just before each packet, and a heavy one), LOAD_SECONDS (15),
#   LOAD_SIZE (100 bytes), CPU_PHASE (1; 0 skips section 2), CPU_UNDER_LOAD (0; 1 runs
#   section 2 under the CPU hog as well), PERF_SECONDS (0; the
#   profile's length), TRACE_SECONDS (0; the traced flow's length), TRACE_PROBES (0;
#   1 adds uprobes to the trace),
#   BASELINE_CLIENT (another velkar-client binary, connected beside ours and measured
#   in the same runs: a before/after on a noisy machine).
set -uo pipefail
SRC=$(cd "$(dirname "$0")/.." && pwd)
. "$SRC/scripts/usage.bash"
usage="scripts/bench-tunnel.sh [BUILD_DIR]   (as root; settings in the environment, see its header)"
args_check "$usage" 0 1 "$@"
BUILD=${1:-${BUILD:-$SRC/build/linux}}
P=${P:-vkbt}
RUNS=${RUNS:-10}
SECS=${SECONDS_PER_FLOW:-10}
SCENARIOS=${LOAD:-0 1}
RATES=${LOAD_RATES:-60 2000}
LOAD_SECS=${LOAD_SECONDS:-15}
LOAD_SIZE=${LOAD_SIZE:-100}
CPU_PHASE=${CPU_PHASE:-1}
CPU_UNDER_LOAD=${CPU_UNDER_LOAD:-0}
PERF_SECS=${PERF_SECONDS:-0}
TRACE_SECS=${TRACE_SECONDS:-0}
BASELINE=${BASELINE_CLIENT:-}
for n in RUNS SECS LOAD_SECS LOAD_SIZE; do args_count "$usage" "$n" "${!n}"; done
for s in $SCENARIOS; do [[ $s == 0 || $s == 1 ]] || usage_error "$usage" "LOAD must list 0 and/or 1, not '$SCENARIOS'"; done
LOAD_PORT=36010     # a game port of region eu, answered by udp_load echo
NULL_PORT=51821     # the null relay's UDP port, beside wireguard-go's 51820
. "$SRC/scripts/tunnel-topology.bash"
topo_requirements || exit 1
command -v tcpdump >/dev/null || { echo "SKIP: tcpdump missing (scripts/install-deps.sh)"; exit 77; }
if [[ " $SCENARIOS " == *" 1 "* || $CPU_UNDER_LOAD == 1 ]]; then
  command -v stress-ng >/dev/null || { echo "SKIP: stress-ng missing (scripts/install-deps.sh)"; exit 77; }
fi
for exe in velkar-client null_forwarder udp_load; do
  [[ -x $BUILD/$exe ]] || { echo "build $exe first ($BUILD)"; exit 1; }
done
[[ -z $BASELINE || -x $BASELINE ]] || { echo "BASELINE_CLIENT $BASELINE is not a program"; exit 1; }
command -v perf >/dev/null || PERF_SECS=0 TRACE_SECS=0
WORK=$(mktemp -d "/tmp/$P.XXXXXX")
WGC_IF=$P-wgc
NULL_IF=$P-nul
HOG_PID=
PROBES=()
remove_probes() { [[ ${#PROBES[@]} -gt 0 ]] && perf probe -q -d "${PROBES[@]}" 2>/dev/null; PROBES=(); }
stop_hog() { [[ -n $HOG_PID ]] && kill "$HOG_PID" 2>/dev/null && wait "$HOG_PID" 2>/dev/null; HOG_PID=; }
trap 'stop_hog; remove_probes; topo_cleanup; rm -f /var/run/wireguard/$WGC_IF.sock; rm -rf "$WORK"' EXIT
trap 'exit 130' INT TERM
die() { echo "bench failed: $*"; [[ -f $WORK/client.err ]] && cat "$WORK/client.err"; exit 1; }
field() { sed -n "s/.*$1=\([^ ]*\).*/\1/p" <<<"$2"; }

topo_networks || die "namespaces"
topo_relay || die "relay"
topo_echo_servers
topo_start_bg ip netns exec $NS_GAME "$BUILD/udp_load" echo $TOPO_GAME_EU $LOAD_PORT
topo_client_files

# A client key of our own for each client, added to the relay as a peer.
client_conf() {  # name tunnel-address
  (umask 077; wg genkey >"$WORK/$1.key")
  topo_in $NS_RELAY wg set $WG_IF peer "$(wg pubkey <"$WORK/$1.key")" allowed-ips "$2/32"
  cat >"$WORK/$1.conf" <<EOF2
[Interface]
PrivateKey = $(cat "$WORK/$1.key")
Address = $2/32
[Peer]
PublicKey = $RELAY_PUB
Endpoint = $TOPO_RELAY_IP:51820
PersistentKeepalive = 25
EOF2
}

# The game server's traffic goes through one client at a time: velkar-client routes
# the region's /24 itself; a /32 through another client's interface outranks it.
route_through() {  # interface, or "ours"
  if [[ $1 == ours ]]; then
    ip -n $NS_CLIENT route del $TOPO_GAME_EU/32 2>/dev/null
  else
    ip -n $NS_CLIENT route replace $TOPO_GAME_EU/32 dev "$1"
  fi
}

# The 60 pps flow while tcpdump records, with nanosecond stamps, the client's
# tunnel interface and its uplink. Prints the flow's round trip; the captures are
# $WORK/KEY.tun.pcap and $WORK/KEY.up.pcap.
captured_flow() {  # key tunnel-interface
  local key=$1 tun_if=$2 pids=() side iface _
  for side in tun up; do
    iface=$tun_if; [[ $side == up ]] && iface=$P-c0
    topo_start_bg ip netns exec $NS_CLIENT tcpdump -i "$iface" -n -s 128 --time-stamp-precision=nano \
      -w "$WORK/$key.$side.pcap" udp 2>"$WORK/$key.$side.tcpdump"
    pids+=("$LAST_PID")
  done
  for _ in $(seq 50); do
    [[ $(grep -l 'listening on' "$WORK/$key".*.tcpdump 2>/dev/null | wc -l) == 2 ]] && break
    sleep 0.1
  done
  topo_rtt $TOPO_GAME_EU 36005 "$SECS"
  sleep 0.3
  kill -INT "${pids[@]}" 2>/dev/null; wait "${pids[@]}" 2>/dev/null
}

# One measured flow of one client in one run; appends a row to $WORK/rows:
#   scenario|run|label|p50_us|p99_us|pairs|unpaired|rtt_median_ms|rtt_p99_ms|received/sent
measure() {  # scenario run label tunnel-interface
  local key="m$1.$2.${3//[^a-z]/}" rtt row
  rtt=$(captured_flow "$key" "$4")
  row=$(python3 "$SRC/bench/pcap_share.py" --rows $TOPO_RELAY_IP $TOPO_GAME_EU $((1000000 / 60)) \
    "$3=$WORK/$key.tun.pcap,$WORK/$key.up.pcap")
  rm -f "$WORK/$key".*
  echo "$1|$2|$row|$(field median_ms "$rtt")|$(field p99_ms "$rtt")|$(field received "$rtt")/$(field sent "$rtt")" \
    | tee -a "$WORK/rows" | awk -F'|' '{printf "  %-28s own p50 %7s us  p99 %7s us   rtt %s ms\n", $3, $4, $5, $8}'
}

# velkar-client (or the baseline) connected with a .conf of its own; CLIENT_PID.
connect_velkar() {  # binary key address
  cp "$1" "$WORK/app/velkar-client"
  [[ -f $WORK/$2.conf ]] || client_conf "$2" "$3"
  : >"$WORK/client.out"
  topo_client_connect "$WORK/$2.conf" --region eu
  topo_wait_output '^\[Connected\]' 20 || die "$1 did not connect"
}

# The wireguard-go client and the floor stay up for the whole bench.
client_conf wgc 10.66.0.3
WG_I_PREFER_BUGGY_USERSPACE_TO_POLISHED_KMOD=1 topo_start_bg \
  ip netns exec $NS_CLIENT wireguard-go -f $WGC_IF >"$WORK/wgc.log" 2>&1
wgc_pid=$LAST_PID
for _ in $(seq 100); do [[ -S /var/run/wireguard/$WGC_IF.sock ]] && break; sleep 0.1; done
topo_in $NS_CLIENT wg set $WGC_IF private-key "$WORK/wgc.key" peer "$RELAY_PUB" \
  endpoint $TOPO_RELAY_IP:51820 allowed-ips 192.0.2.0/24 persistent-keepalive 25 || die "wireguard-go client"
ip -n $NS_CLIENT addr add 10.66.0.3/32 dev $WGC_IF
ip -n $NS_CLIENT link set $WGC_IF up

topo_start_bg ip netns exec $NS_RELAY "$BUILD/null_forwarder" relay $P-nr $NULL_PORT
topo_start_bg ip netns exec $NS_CLIENT "$BUILD/null_forwarder" client $NULL_IF $TOPO_RELAY_IP $NULL_PORT
null_pid=$LAST_PID
for _ in $(seq 50); do
  ip -n $NS_RELAY link show $P-nr >/dev/null 2>&1 && ip -n $NS_CLIENT link show $NULL_IF >/dev/null 2>&1 && break
  sleep 0.1
done
ip -n $NS_RELAY addr add 10.67.0.1/24 dev $P-nr && ip -n $NS_RELAY link set $P-nr up &&
  ip -n $NS_CLIENT addr add 10.67.0.2/32 dev $NULL_IF && ip -n $NS_CLIENT link set $NULL_IF up || die "null forwarder"
route_through $WGC_IF
topo_udp_once $TOPO_GAME_EU 36005 >/dev/null  # wireguard-go's handshake
route_through ours

CLIENTS=(ours wgo null)
[[ -n $BASELINE ]] && CLIENTS+=(base)
label_of() {
  case $1 in
    ours) echo velkar-client ;; base) echo "velkar-client (baseline)" ;;
    wgo) echo "wireguard-go client" ;; null) echo "null forwarder (floor)" ;;
  esac
}
tunnel_thread_id() {  # pid
  local task
  for task in /proc/$1/task/*; do
    [[ $(cat "$task/comm" 2>/dev/null) == velkar-tunnel ]] && basename "$task" && return 0
  done
}

# The tunnel thread's scheduling class and nice value, as the kernel has them now.
thread_scheduling() {  # pid
  local task
  for task in /proc/$1/task/*; do
    [[ $(cat "$task/comm" 2>/dev/null) == velkar-tunnel ]] &&
      awk '{print ($41 == 1 ? "SCHED_FIFO" : "ordinary") ", nice " $19}' "$task/stat" && return 0
  done
  echo "?"
}
measure_client() {  # scenario run client
  case $3 in
    ours | base)
      route_through ours
      if [[ $3 == ours ]]; then connect_velkar "$BUILD/velkar-client" ours 10.66.0.2
      else connect_velkar "$BASELINE" base 10.66.0.4; fi
      measure "$1" "$2" "$(label_of "$3")" Velkar-Tunnel
      echo "    (tunnel thread at the end: $(thread_scheduling "$CLIENT_PID"))"
      topo_client_stop ;;
    wgo) route_through $WGC_IF; measure "$1" "$2" "$(label_of wgo)" $WGC_IF ;;
    null) route_through $NULL_IF; measure "$1" "$2" "$(label_of null)" $NULL_IF ;;
  esac
}

: >"$WORK/rows"
LOADAVG=()
start_hog() {  # seconds
  stress-ng --cpu 0 --timeout "$1s" -q >/dev/null 2>&1 &
  HOG_PID=$!
  sleep 2
}
for scenario in $SCENARIOS; do
  if [[ $scenario == 1 ]]; then
    echo "== under load: stress-ng --cpu 0 (a CPU hog of normal priority on each of $(nproc) cores)"
    start_hog $((RUNS * (${#CLIENTS[@]} * (SECS + 4) + 10) + 60))
  else
    echo "== idle"
  fi
  for run in $(seq "$RUNS"); do
    echo "run $run of $RUNS (load average $(cut -d' ' -f1-3 /proc/loadavg))"
    LOADAVG+=("$(cut -d' ' -f1 /proc/loadavg)")
    n=${#CLIENTS[@]}
    for i in $(seq 0 $((n - 1))); do
      measure_client "$scenario" "$run" "${CLIENTS[$(((i + run) % n))]}"
    done
  done
  stop_hog
done
route_through ours

# CPU time (user + system) of every thread of a process, in ns, from the scheduler's
# own accounting (/proc/PID/task/*/schedstat, first field): ns resolution, where
# /proc/PID/stat counts 10 ms ticks.
cpu_ns() {
  cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{n += $1} END {printf "%.0f", n}'
}

# Where packets were dropped, should any be lost: UDP datagrams the client, relay
# and game namespaces refused (InErrors: a full receive buffer mostly) or could
# not send (SndbufErrors), and packets the tunnel interfaces of the client and the
# relay namespace dropped (a reader that fell behind); counts so far:
# "client relay game client-tunnels relay-tunnels".
drops() {
  local ns
  for ns in $NS_CLIENT $NS_RELAY $NS_GAME; do
    topo_in "$ns" awk '/^Udp:/ && $2 ~ /^[0-9]/ {n = $4 + $7} END {printf "%d ", n}' /proc/net/snmp
  done
  for ns in $NS_CLIENT $NS_RELAY; do
    ip -n "$ns" -s -j link show 2>/dev/null | python3 -c '
import json, sys
print(sum(l["stats64"]["tx"]["dropped"] for l in json.load(sys.stdin) if l.get("link_type") == "none"), end=" ")'
  done
}
drops_since() {  # an earlier drops line
  local now; now=$(drops)
  paste -d' ' <(tr ' ' '\n' <<<"${1% }") <(tr ' ' '\n' <<<"${now% }") | awk 'NF == 2 {printf "%s%d", (NR > 1 ? "/" : ""), $2 - $1}'
}

# Steady load at each rate through the client of process $2; one row each.
load_rows() {  # label pid
  local rate out c0 c1
  for rate in $RATES; do
    # System calls of the process over the load (a tracepoint count: cheap, and what
    # a packet mostly costs here), beside its CPU time.
    perf stat -x, -e raw_syscalls:sys_enter -p "$2" -o "$WORK/sys.$2.$rate" -- sleep "$LOAD_SECS" >/dev/null 2>&1 &
    local stat=$!
    local d0; d0=$(drops)
    c0=$(cpu_ns "$2")
    out=$(topo_in $NS_CLIENT "$BUILD/udp_load" send $TOPO_GAME_EU $LOAD_PORT "$rate" "$LOAD_SECS" "$LOAD_SIZE")
    c1=$(cpu_ns "$2")
    wait $stat 2>/dev/null
    local calls; calls=$(awk -F, '/raw_syscalls/ {print $1}' "$WORK/sys.$2.$rate" 2>/dev/null)
    echo "  $rate pps: $out cpu_ms=$(( (c1 - c0) / 1000000 )) syscalls=${calls:-?} drops=$(drops_since "$d0")"
    LOAD_ROWS+=("$1|$rate|$out|$((c1 - c0))|${calls:-0}")
  done
}

profile() {  # label pid
  local rate=${RATES##* }
  topo_in $NS_CLIENT "$BUILD/udp_load" send $TOPO_GAME_EU $LOAD_PORT "$rate" $((PERF_SECS + 2)) "$LOAD_SIZE" \
    >/dev/null &
  local load=$!
  sleep 1
  perf record -q -F 4999 -p "$2" -o "$WORK/perf.$2.data" -- sleep "$PERF_SECS" >/dev/null 2>&1
  wait $load
  PROFILES+=("$1|$WORK/perf.$2.data")
}

# A flow of TRACE_SECS at 60 pps while perf records, on every CPU, the tracepoints
# a packet passes in the client namespace; then each step's time (tunnel_trace.py).
# With TRACE_PROBES=1, uprobes on velkar-client's per-packet functions and
# libgcrypt's cipher calls mark the steps between two system calls.
PROBED_FUNCTIONS=(passes_l4_filter PeerEngine11encapsulate TransportSession4seal PeerEngine6jitter
  PeerEngine11decapsulate TransportSession4open)
GCRYPT=$(ldconfig -p 2>/dev/null | awk '/libgcrypt.so.20 .*x86-64/ {print $NF; exit}')
add_probes() {  # binary
  local f symbol
  for f in "${PROBED_FUNCTIONS[@]}"; do
    # By address: perf looks C++ names up demangled.
    symbol=$(nm "$1" 2>/dev/null | awk -v f="$f" '$2 == "T" && index($3, f) {print $1; exit}')
    [[ -n $symbol ]] && perf probe -q -x "$1" -a "probe_vk:${f//[0-9]/}=0x$symbol" 2>/dev/null &&
      PROBES+=("probe_vk:${f//[0-9]/}")
  done
  for f in gcry_cipher_setiv gcry_cipher_gettag gcry_cipher_checktag; do
    [[ -n $GCRYPT ]] && perf probe -q -x "$GCRYPT" -a "probe_vk:$f=$f" 2>/dev/null && PROBES+=("probe_vk:$f")
  done
}
trace_flow() {  # label tunnel-interface thread-name thread-id [binary to probe]
  local events=()
  [[ ${TRACE_PROBES:-0} == 1 && -n ${5:-} ]] && add_probes "$5"
  [[ ${#PROBES[@]} -gt 0 ]] && events=(-e "$(IFS=,; echo "${PROBES[*]}")")
  perf record -q -a -o "$WORK/trace.data" -e sched:sched_waking,sched:sched_switch \
    -e raw_syscalls:sys_enter,raw_syscalls:sys_exit -e net:net_dev_queue,net:netif_receive_skb,net:netif_rx \
    "${events[@]}" -- sleep $((TRACE_SECS + 1)) >/dev/null 2>&1 &
  local rec=$!
  sleep 0.5
  topo_rtt $TOPO_GAME_EU 36005 "$TRACE_SECS" >/dev/null
  wait $rec
  remove_probes
  perf script -i "$WORK/trace.data" --ns -F comm,tid,cpu,time,event,trace 2>/dev/null >"$WORK/trace.txt"
  TRACES+=("$1|$2|$3|$4|$WORK/trace.$3.txt")
  mv "$WORK/trace.txt" "$WORK/trace.$3.txt"
}

LOAD_ROWS=() PROFILES=() TRACES=() IDLE_ROWS=()
if [[ $CPU_PHASE == 1 || $TRACE_SECS != 0 ]]; then
  echo "== CPU per packet$([[ $CPU_UNDER_LOAD == 1 ]] && echo ' under load (stress-ng --cpu 0)')$([[ $TRACE_SECS != 0 ]] && echo ', traces'), idle wake-ups"
  [[ $CPU_UNDER_LOAD == 1 ]] && start_hog 900
  echo "-- velkar-client"
  connect_velkar "$BUILD/velkar-client" ours 10.66.0.2
  [[ $TRACE_SECS != 0 ]] && trace_flow velkar-client Velkar-Tunnel velkar-tunnel "$(tunnel_thread_id "$CLIENT_PID")" \
    "$WORK/app/velkar-client"
  [[ $CPU_PHASE == 1 ]] && load_rows velkar-client "$CLIENT_PID"
  [[ $CPU_PHASE == 1 && $PERF_SECS != 0 ]] && profile velkar-client "$CLIENT_PID"
  stop_hog
  rss=$(topo_client_rss_kib "$CLIENT_PID")
  sleep 2
  w0=$(topo_tunnel_thread_switches "$CLIENT_PID") || die "tunnel thread not found"
  sleep 10
  w1=$(topo_tunnel_thread_switches "$CLIENT_PID")
  IDLE_ROWS+=("velkar-client|$(awk -v a="$w0" -v b="$w1" 'BEGIN {printf "%.1f", (b - a) / 10}')|$rss")
  topo_client_stop
  [[ $CPU_UNDER_LOAD == 1 ]] && start_hog 900
  if [[ $CPU_PHASE == 1 && -n $BASELINE ]]; then
    echo "-- velkar-client (baseline)"
    connect_velkar "$BASELINE" base 10.66.0.4
    load_rows "velkar-client (baseline)" "$CLIENT_PID"
    topo_client_stop
  fi
  if [[ $CPU_PHASE == 1 ]]; then
    echo "-- wireguard-go client"; route_through $WGC_IF; load_rows "wireguard-go client" "$wgc_pid"
    echo "-- null forwarder"; route_through $NULL_IF; load_rows "null forwarder (floor)" "$null_pid"
  fi
  stop_hog
  if [[ $TRACE_SECS != 0 ]]; then route_through $NULL_IF; trace_flow "null forwarder (floor)" $NULL_IF null_forwarder "$null_pid"; fi
  route_through ours
fi
wgo_rss_kib=$(awk '/^VmRSS/ {print $2}' /proc/$wgc_pid/status 2>/dev/null || echo 0)

echo
echo "== 1. The client's own time per round trip (out + in; 60 pps, $SECS s per client and run, $RUNS runs"
echo "      interleaved; tcpdump stamps, tunnel interface vs uplink; load average over the runs"
echo "      $(printf '%s\n' "${LOADAVG[@]}" | sort -n | awk '{a[NR] = $1} END {printf "%s-%s, median %s", a[1], a[NR], a[int((NR + 1) / 2)]}'), $(nproc) cores)"
python3 "$SRC/bench/tunnel_runs.py" "$WORK/rows"

if [[ ${#LOAD_ROWS[@]} -gt 0 ]]; then
  echo
  echo "== 2. CPU per packet ($LOAD_SIZE-byte UDP both ways, $LOAD_SECS s per rate; user+system of every"
  echo "      thread from /proc/PID/task/*/schedstat; a packet is one datagram in either direction;"
  echo "      calls/pkt: system calls of the process per packet, perf stat raw_syscalls:sys_enter)"
  printf '%-28s %7s %10s %9s %12s %8s %9s %9s\n' "" pps "us/packet" "calls/pkt" lost late_ms "rtt p50" "rtt p99"
  for row in "${LOAD_ROWS[@]}"; do
    IFS='|' read -r label rate out ns calls <<<"$row"
    sent=$(field sent "$out"); got=$(field received "$out")
    printf '%-28s %7s %10s %9s %12s %8s %8sus %8sus\n' "$label" "$rate" \
      "$(awk -v n="$ns" -v p="$((sent + got))" 'BEGIN {printf "%.2f", p ? n / p / 1000 : 0}')" \
      "$(awk -v n="$calls" -v p="$((sent + got))" 'BEGIN {printf "%.2f", p ? n / p : 0}')" \
      "$(field lost "$out")/$sent" "$(field late_ms "$out")" "$(field median_us "$out")" "$(field p99_us "$out")"
  done
  for rate in $RATES; do
    awk -v rate="$rate" -F'|' -v rows="$(printf '%s\n' "${LOAD_ROWS[@]}")" 'BEGIN {
      n = split(rows, line, "\n")
      for (i = 1; i <= n; i++) {
        split(line[i], f, "|"); if (f[2] != rate) continue
        match(f[3], /sent=[0-9]+/); s = substr(f[3], RSTART + 5, RLENGTH - 5)
        match(f[3], /received=[0-9]+/); g = substr(f[3], RSTART + 9, RLENGTH - 9)
        per[f[1]] = f[4] / (s + g)
      }
      if (per["wireguard-go client"] > 0)
        printf "ratio velkar-client / wireguard-go CPU per packet at %s pps: %.2f%s\n",
          rate, per["velkar-client"] / per["wireguard-go client"], (rate >= 1000 ? " (goal <= 0.5)" : "")
      if (per["velkar-client (baseline)"] > 0)
        printf "ratio velkar-client / baseline CPU per packet at %s pps: %.2f\n", rate,
          per["velkar-client"] / per["velkar-client (baseline)"]
    }'
  done
  echo "(a game flow is at most 128 pps each way; rates far above it are not a goal)"
fi

for row in "${PROFILES[@]}"; do
  echo
  echo "== perf: ${row%%|*} at ${RATES##* } pps (cpu-clock samples, self time, top symbols)"
  perf report -i "${row#*|}" --no-children --stdio --sort dso,sym 2>/dev/null | grep -v '^#' | grep -v '^$' | head -25
done

for row in "${TRACES[@]}"; do
  IFS='|' read -r label tun_if thread tid file <<<"$row"
  echo
  echo "== 3. Trace: $label ($TRACE_SECS s at 60 pps; µs from the packet's tracepoint on the way in, median over packets)"
  python3 "$SRC/bench/tunnel_trace.py" "$file" "$tun_if" $P-c0 "$thread" $tid
done

if [[ ${#IDLE_ROWS[@]} -gt 0 ]]; then
  echo
  echo "== 4. Idle and memory"
  for row in "${IDLE_ROWS[@]}"; do
    IFS='|' read -r label wk rss <<<"$row"
    printf '%-28s idle tunnel-thread wake-ups %s /s (goal <= 2), resident %.1f MB (target <= 12)\n' \
      "$label" "$wk" "$(awk -v r="$rss" 'BEGIN {print r / 1024}')"
  done
  printf '%-28s resident %.1f MB\n' "wireguard-go client" "$(awk -v r="$wgo_rss_kib" 'BEGIN {print r / 1024}')"
fi

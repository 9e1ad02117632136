#!/usr/bin/env bash
# Measures, in one run and in namespaces of its own (scripts/tunnel-topology.bash),
# velkar-client against a wireguard-go client and a crypto-free null forwarder (the
# floor: bench/null_forwarder.cpp), all through the same relay namespace:
#  1. each client's own time per packet and direction, from two nanosecond packet
#     captures taken at once in the client namespace (tunnel interface and uplink),
#     for a 60 pps game-like flow; and that flow's end-to-end round trip;
#  2. CPU time of the client process per packet at steady loads (bench/udp_load.cpp
#     both ways), with loss; a perf profile of velkar-client at the highest load;
#  3. velkar-client's idle tunnel-thread wake-ups and resident memory.
# Not a pass/fail test and not part of CI: the machine is shared, read the ratios.
#
# usage: scripts/bench-tunnel.sh [BUILD_DIR]   (root)
# Environment: P (name prefix, default vkbt), SECONDS_PER_FLOW (60 pps flow, 15),
#   LOAD_RATES ("2000 20000"), LOAD_SECONDS (20), LOAD_SIZE (100 bytes),
#   CPU_PHASE (1; 0 skips section 2), PERF_SECONDS (10; 0 skips the profile),
#   BASELINE_CLIENT (another velkar-client binary, measured the same way in the same
#   run and shown beside ours: a before/after on a noisy machine).
set -uo pipefail
SRC=$(cd "$(dirname "$0")/.." && pwd)
. "$SRC/scripts/usage.bash"
args_check "scripts/bench-tunnel.sh [BUILD_DIR]   (as root; settings in the environment, see its header)" 0 1 "$@"
BUILD=${1:-${BUILD:-$SRC/build/linux}}
P=${P:-vkbt}
SECS=${SECONDS_PER_FLOW:-15}
RATES=${LOAD_RATES:-2000 20000}
LOAD_SECS=${LOAD_SECONDS:-20}
LOAD_SIZE=${LOAD_SIZE:-100}
CPU_PHASE=${CPU_PHASE:-1}
PERF_SECS=${PERF_SECONDS:-10}
BASELINE=${BASELINE_CLIENT:-}
LOAD_PORT=36010     # a game port of region eu, answered by udp_load echo
NULL_PORT=51821     # the null relay's UDP port, beside wireguard-go's 51820
. "$SRC/scripts/tunnel-topology.bash"
topo_requirements || exit 1
command -v tcpdump >/dev/null || { echo "SKIP: tcpdump missing (scripts/install-deps.sh)"; exit 77; }
for exe in velkar-client null_forwarder udp_load; do
  [[ -x $BUILD/$exe ]] || { echo "build $exe first ($BUILD)"; exit 1; }
done
[[ -z $BASELINE || -x $BASELINE ]] || { echo "BASELINE_CLIENT $BASELINE is not a program"; exit 1; }
[[ $PERF_SECS == 0 ]] || command -v perf >/dev/null || PERF_SECS=0
WORK=$(mktemp -d "/tmp/$P.XXXXXX")
WGC_IF=$P-wgc
trap 'topo_cleanup; rm -f /var/run/wireguard/$WGC_IF.sock; rm -rf "$WORK"' EXIT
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

# The 60 pps flow while tcpdump records, with nanosecond stamps, the client's
# tunnel interface and its uplink; adds to SHARES and RTT_ROWS.
captured_flow() {  # key tunnel-interface label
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
  local rtt; rtt=$(topo_rtt $TOPO_GAME_EU 36005 "$SECS"); echo "  60 pps: $rtt"
  sleep 0.3
  kill -INT "${pids[@]}" 2>/dev/null; wait "${pids[@]}" 2>/dev/null
  SHARES+=("$3=$WORK/$key.tun.pcap,$WORK/$key.up.pcap")
  RTT_ROWS+=("$3:$rtt")
}

# CPU time (user + system) of every thread of a process, in ns, from the scheduler's
# own accounting (/proc/PID/task/*/schedstat, first field): ns resolution, where
# /proc/PID/stat counts 10 ms ticks.
cpu_ns() {
  cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{n += $1} END {printf "%.0f", n}'
}

# Steady load at each rate through the client of process $2; one row each.
load_rows() {  # label pid
  local rate out c0 c1
  for rate in $RATES; do
    # System calls of the process over the load (a tracepoint count: cheap, and what
    # a packet mostly costs here), beside its CPU time.
    [[ $PERF_SECS != 0 ]] && perf stat -x, -e raw_syscalls:sys_enter -p "$2" -o "$WORK/sys.$2.$rate" \
      -- sleep "$LOAD_SECS" >/dev/null 2>&1 &
    local stat=$!
    c0=$(cpu_ns "$2")
    out=$(topo_in $NS_CLIENT "$BUILD/udp_load" send $TOPO_GAME_EU $LOAD_PORT "$rate" "$LOAD_SECS" "$LOAD_SIZE")
    c1=$(cpu_ns "$2")
    wait $stat 2>/dev/null
    local calls; calls=$(awk -F, '/raw_syscalls/ {print $1}' "$WORK/sys.$2.$rate" 2>/dev/null)
    echo "  $rate pps: $out cpu_ms=$(( (c1 - c0) / 1000000 )) syscalls=${calls:-?}"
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

SHARES=() RTT_ROWS=() LOAD_ROWS=() PROFILES=()

echo "== direct ($SECS s at 60 pps)"
direct=$(topo_rtt $TOPO_GAME_DIRECT 36005 "$SECS"); echo "  $direct"
RTT_ROWS+=("direct:$direct")

run_ours() {  # label binary key
  echo "== $1"
  cp "$2" "$WORK/app/velkar-client"
  client_conf "$3" 10.66.0.2
  topo_client_connect "$WORK/$3.conf" --region eu
  topo_wait_output '^\[Connected\]' 20 || die "$1 did not connect"
  captured_flow "$3" Velkar-Tunnel "$1"
  [[ $CPU_PHASE == 1 ]] && load_rows "$1" "$CLIENT_PID"
  [[ $CPU_PHASE == 1 && $PERF_SECS != 0 ]] && profile "$1" "$CLIENT_PID"
  local rss w0 w1
  rss=$(topo_client_rss_kib "$CLIENT_PID")
  sleep 2
  w0=$(topo_tunnel_thread_switches "$CLIENT_PID") || die "tunnel thread not found"
  sleep 10
  w1=$(topo_tunnel_thread_switches "$CLIENT_PID")
  IDLE_ROWS+=("$1|$(awk -v a="$w0" -v b="$w1" 'BEGIN {printf "%.1f", (b - a) / 10}')|$rss")
  topo_client_stop
  : >"$WORK/client.out"
}
IDLE_ROWS=()
run_ours velkar-client "$BUILD/velkar-client" ours

echo "== wireguard-go client"
client_conf wgc 10.66.0.3
WG_I_PREFER_BUGGY_USERSPACE_TO_POLISHED_KMOD=1 topo_start_bg \
  ip netns exec $NS_CLIENT wireguard-go -f $WGC_IF >"$WORK/wgc.log" 2>&1
wgc_pid=$LAST_PID
for _ in $(seq 100); do [[ -S /var/run/wireguard/$WGC_IF.sock ]] && break; sleep 0.1; done
topo_in $NS_CLIENT wg set $WGC_IF private-key "$WORK/wgc.key" peer "$RELAY_PUB" \
  endpoint $TOPO_RELAY_IP:51820 allowed-ips 192.0.2.0/24 persistent-keepalive 25 || die "wireguard-go client"
ip -n $NS_CLIENT addr add 10.66.0.3/32 dev $WGC_IF
ip -n $NS_CLIENT link set $WGC_IF up
ip -n $NS_CLIENT route add 192.0.2.0/24 dev $WGC_IF
topo_udp_once $TOPO_GAME_EU 36005 >/dev/null  # the handshake
captured_flow wgo $WGC_IF "wireguard-go client"
[[ $CPU_PHASE == 1 ]] && load_rows "wireguard-go client" "$wgc_pid"
wgo_rss_kib=$(awk '/^VmRSS/ {print $2}' /proc/$wgc_pid/status 2>/dev/null || echo 0)
ip -n $NS_CLIENT link set $WGC_IF down

echo "== null forwarder (the floor)"
topo_start_bg ip netns exec $NS_RELAY "$BUILD/null_forwarder" relay $P-nr $NULL_PORT
topo_start_bg ip netns exec $NS_CLIENT "$BUILD/null_forwarder" client $P-nul $TOPO_RELAY_IP $NULL_PORT
null_pid=$LAST_PID
for _ in $(seq 50); do
  ip -n $NS_RELAY link show $P-nr >/dev/null 2>&1 && ip -n $NS_CLIENT link show $P-nul >/dev/null 2>&1 && break
  sleep 0.1
done
ip -n $NS_RELAY addr add 10.67.0.1/24 dev $P-nr && ip -n $NS_RELAY link set $P-nr up &&
  ip -n $NS_CLIENT addr add 10.67.0.2/32 dev $P-nul && ip -n $NS_CLIENT link set $P-nul up &&
  ip -n $NS_CLIENT route replace 192.0.2.0/24 dev $P-nul || die "null forwarder"
captured_flow null $P-nul "null forwarder (floor)"
[[ $CPU_PHASE == 1 ]] && load_rows "null forwarder (floor)" "$null_pid"
ip -n $NS_CLIENT route del 192.0.2.0/24 dev $P-nul

if [[ -n $BASELINE ]]; then
  run_ours "velkar-client (baseline)" "$BASELINE" base
fi

echo
echo "== 1. The client's own time per packet (60 pps, $SECS s; tcpdump stamps, tunnel interface vs uplink)"
python3 "$SRC/bench/pcap_share.py" $TOPO_RELAY_IP $TOPO_GAME_EU $((1000000 / 60)) "${SHARES[@]}"
echo "goals: velkar-client / floor p50 out+in <= 1.2; / wireguard-go p50 out+in <= 0.5, p99 <= 1"

echo
echo "== Round trip (ms, 60 pps, $SECS s each, captures running)"
printf '%-28s %9s %9s %9s\n' "" median p99 received
d=$(field median_ms "$direct")
for row in "${RTT_ROWS[@]}"; do
  r=${row#*:}
  printf '%-28s %9s %9s %9s %s\n' "${row%%:*}" "$(field median_ms "$r")" "$(field p99_ms "$r")" \
    "$(field received "$r")/$(field sent "$r")" \
    "$(awk -v d="$d" -v m="$(field median_ms "$r")" 'BEGIN {if (m != d) printf "adds %.3f", m - d}')"
done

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
        printf "ratio velkar-client / wireguard-go CPU per packet at %s pps: %.2f (goal <= 0.5)\n",
          rate, per["velkar-client"] / per["wireguard-go client"]
      if (per["velkar-client (baseline)"] > 0)
        printf "ratio velkar-client / baseline CPU per packet at %s pps: %.2f\n", rate,
          per["velkar-client"] / per["velkar-client (baseline)"]
    }'
  done
fi

for row in "${PROFILES[@]}"; do
  echo
  echo "== perf: ${row%%|*} at ${RATES##* } pps (cpu-clock samples, self time, top symbols)"
  perf report -i "${row#*|}" --no-children --stdio --sort dso,sym 2>/dev/null | grep -v '^#' | grep -v '^$' | head -25
done

echo
echo "== 3. Idle and memory"
for row in "${IDLE_ROWS[@]}"; do
  IFS='|' read -r label wk rss <<<"$row"
  printf '%-28s idle tunnel-thread wake-ups %s /s (target <= 5), resident %.1f MB (target <= 12)\n' \
    "$label" "$wk" "$(awk -v r="$rss" 'BEGIN {print r / 1024}')"
done
printf '%-28s resident %.1f MB\n' "wireguard-go client" "$(awk -v r="$wgo_rss_kib" 'BEGIN {print r / 1024}')"

#!/usr/bin/env bash
# Measures, in one run and in namespaces of its own (scripts/tunnel-topology.bash):
#  - the round trip of a 60 pps game-like UDP flow directly, through velkar-client,
#    and through a wireguard-go client, both to the same wireguard-go relay;
#  - the tunnel thread's wake-ups per second while the tunnel is idle;
#  - velkar-client's resident memory while connected.
# Prints median and p99 and the ratios against the targets. Not a pass/fail test.
# usage: scripts/bench-tunnel.sh [BUILD_DIR]   (root; SECONDS_PER_FLOW, default 20)
set -uo pipefail
SRC=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-${BUILD:-$SRC/build/linux}}
P=${P:-vkbench}
SECS=${SECONDS_PER_FLOW:-20}
. "$SRC/scripts/tunnel-topology.bash"
topo_requirements || exit 1
[[ -x $BUILD/velkar-client ]] || { echo "build velkar-client first ($BUILD)"; exit 1; }
WORK=$(mktemp -d "/tmp/$P.XXXXXX")
WGC_IF=$P-wgc
trap 'topo_cleanup; rm -f /var/run/wireguard/$WGC_IF.sock; rm -rf "$WORK"' EXIT
trap 'exit 130' INT TERM
die() { echo "bench failed: $*"; [[ -f $WORK/client.err ]] && cat "$WORK/client.err"; exit 1; }
field() { sed -n "s/.*$1=\([^ ]*\).*/\1/p" <<<"$2"; }

topo_networks || die "namespaces"
topo_relay || die "relay"
topo_echo_servers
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

echo "== direct ($SECS s at 60 pps)"
direct=$(topo_rtt $TOPO_GAME_DIRECT 36005 "$SECS"); echo "$direct"

echo "== velkar-client"
client_conf ours 10.66.0.2
topo_client_connect "$WORK/ours.conf" --region eu
topo_wait_output '^\[Connected\]' 20 || die "velkar-client did not connect"
ours=$(topo_rtt $TOPO_GAME_EU 36005 "$SECS"); echo "$ours"
rss_kib=$(topo_client_rss_kib "$CLIENT_PID")
sleep 2
w0=$(topo_tunnel_thread_switches "$CLIENT_PID") || die "tunnel thread not found"
sleep 10
w1=$(topo_tunnel_thread_switches "$CLIENT_PID")
wakeups=$(awk -v a="$w0" -v b="$w1" 'BEGIN {printf "%.1f", (b - a) / 10}')
topo_client_stop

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
wgo=$(topo_rtt $TOPO_GAME_EU 36005 "$SECS"); echo "$wgo"
wgo_rss_kib=$(awk '/^VmRSS/ {print $2}' /proc/$wgc_pid/status 2>/dev/null || echo 0)

echo
echo "== Results (round trip in ms, 60 pps, $SECS s each)"
printf '%-26s %9s %9s %9s\n' "" median p99 received
for row in "direct:$direct" "velkar-client:$ours" "wireguard-go client:$wgo"; do
  printf '%-26s %9s %9s %9s\n' "${row%%:*}" "$(field median_ms "${row#*:}")" "$(field p99_ms "${row#*:}")" \
    "$(field received "${row#*:}")/$(field sent "${row#*:}")"
done
awk -v d="$(field median_ms "$direct")" -v o="$(field median_ms "$ours")" -v w="$(field median_ms "$wgo")" \
    -v o99="$(field p99_ms "$ours")" -v wk="$wakeups" -v rss="$rss_kib" -v wrss="$wgo_rss_kib" 'BEGIN {
  printf "added by velkar-client      %.3f ms\n", o - d
  printf "added by wireguard-go       %.3f ms\n", w - d
  printf "ratio ours / wireguard-go   %.2f   (target <= 0.55)\n", (o - d) / (w - d)
  printf "velkar-client p99 / p50     %.2f   (target <= 2)\n", o99 / o
  printf "idle tunnel-thread wake-ups %s /s (target <= 5)\n", wk
  printf "velkar-client resident      %.1f MB (target <= 12)\n", rss / 1024
  printf "wireguard-go client resident %.1f MB\n", wrss / 1024
}'

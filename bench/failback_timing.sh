#!/usr/bin/env bash
# How long the failback rules take on a real relay, for one or more builds side
# by side: (a) a relay that never answers, from the client's start to its
# "Stopped cleanly" line (the rule: 10 s); (b) a relay that goes silent (the
# wireguard-go relay stopped right after a game packet's echo came back), from
# that echo to the line (the rules: 25 s to the probe, 10 s more). Both include
# the client's own start or teardown, which is the same for every build.
# Not a pass/fail test.
# usage: bench/failback_timing.sh BUILD_DIR [BUILD_DIR...]   (root)
set -uo pipefail
SRC=$(cd "$(dirname "$0")/.." && pwd)
. "$SRC/scripts/usage.bash"
args_check "bench/failback_timing.sh BUILD_DIR [BUILD_DIR...]   (as root)" 1 99 "$@"
P=${P:-vkfbt}
. "$SRC/scripts/tunnel-topology.bash"
topo_requirements || exit 1
WORK=$(mktemp -d "/tmp/$P.XXXXXX")
trap 'topo_cleanup; rm -rf "$WORK"' EXIT
trap 'exit 130' INT TERM
now() { date +%s.%N; }

# Waits for the client's last line; prints the time it appeared.
stopped_at() {
  local _
  for _ in $(seq 6000); do
    grep -q '^Stopped cleanly' "$WORK/client.out" 2>/dev/null && { now; return 0; }
    sleep 0.01
  done
  return 1
}

conf_for() {  # name key-file-of-a-peer-the-relay-knows-or-not
  cat >"$WORK/$1.conf" <<EOF2
[Interface]
PrivateKey = $(cat "$WORK/$1.key")
Address = 10.66.0.2/32
[Peer]
PublicKey = $RELAY_PUB
Endpoint = $TOPO_RELAY_IP:51820
EOF2
}

one_build() {
  BUILD=$1
  topo_networks && topo_relay || { echo "topology failed"; return 1; }
  topo_echo_servers
  topo_client_files
  (umask 077; wg genkey >"$WORK/stranger.key"; wg genkey >"$WORK/known.key")
  conf_for stranger
  conf_for known
  topo_in $NS_RELAY wg set $WG_IF peer "$(wg pubkey <"$WORK/known.key")" allowed-ips 10.66.0.2/32

  local t0 t1
  t0=$(now)
  topo_client_connect "$WORK/stranger.conf" --region eu
  t1=$(stopped_at) || { echo "no failback (a)"; return 1; }
  wait "$CLIENT_PID"
  NEVER=$(awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.3f", b - a}')

  : >"$WORK/client.out"
  topo_client_connect "$WORK/known.conf" --region eu
  topo_wait_output '^\[Connected\]' 20 || { echo "no connection (b)"; return 1; }
  sleep 1
  [[ -n $(topo_udp_once $TOPO_GAME_EU 36005) ]] || { echo "no echo (b)"; return 1; }
  t0=$(now)
  kill -STOP "$RELAY_WG_PID"
  t1=$(stopped_at) || { echo "no failback (b)"; return 1; }
  wait "$CLIENT_PID"
  kill -CONT "$RELAY_WG_PID"
  SILENT=$(awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.3f", b - a}')
  topo_cleanup
}

printf '%-40s %18s %18s\n' build "never answers (s)" "goes silent (s)"
for build in "$@"; do
  one_build "$build" || continue
  printf '%-40s %18s %18s\n' "$build" "$NEVER" "$SILENT"
done

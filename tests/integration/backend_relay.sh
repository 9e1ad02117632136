#!/usr/bin/env bash
# The backend's relay hook against a real wireguard-go interface in a private
# network namespace: peers appear on session start and go on stop, expiry and
# exhausted credit, and a WireGuard client in a second namespace reaches the
# relay through the tunnel exactly while its session runs. Needs root; skips (77)
# when namespaces or wireguard-go are missing.
# usage: backend_relay.sh BUILD_DIR SOURCE_DIR
set -uo pipefail
build=$1 src=$2
bin=$build/velkar-backend
ns=vk3b-relay ifname=vk3b-wg0 cns=vk3b-client cifname=vk3b-wg1
sock=/var/run/wireguard/$ifname.sock csock=/var/run/wireguard/$cifname.sock
[[ -x $bin ]] || { echo "velkar-backend not built"; exit 77; }
[[ $(id -u) == 0 ]] || { echo "needs root"; exit 77; }
for tool in wireguard-go wg ip python3; do
  command -v $tool >/dev/null || { echo "$tool missing"; exit 77; }
done
work=$(mktemp -d -t vk3b-relay.XXXXXX)
wgpid= cwgpid=
cleanup() {
  for pid in $wgpid $cwgpid; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
  ip netns del $ns 2>/dev/null
  ip netns del $cns 2>/dev/null
  rm -f "$sock" "$csock"
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
ip netns add $ns 2>/dev/null || { echo "cannot create a network namespace"; exit 77; }
ip netns add $cns || exit 1
for n in $ns $cns; do ip netns exec $n ip link set lo up; done
# The underlay between client and relay.
ip link add vk3b-vr netns $ns type veth peer name vk3b-vc netns $cns || exit 1
ip netns exec $ns ip addr add 192.0.2.1/24 dev vk3b-vr
ip netns exec $cns ip addr add 192.0.2.2/24 dev vk3b-vc
ip netns exec $ns ip link set vk3b-vr up
ip netns exec $cns ip link set vk3b-vc up

start_wg() {  # namespace interface socket log
  WG_PROCESS_FOREGROUND=1 WG_I_PREFER_BUGGY_USERSPACE_TO_POLISHED_KMOD=1 \
    ip netns exec "$1" wireguard-go "$2" >"$4" 2>&1 &
  for _ in $(seq 100); do [[ -S $3 ]] && break; sleep 0.1; done
}
start_wg $ns $ifname "$sock" "$work/relay-wg.log"; wgpid=$!
start_wg $cns $cifname "$csock" "$work/client-wg.log"; cwgpid=$!
[[ -S $sock && -S $csock ]] || { echo "wireguard-go did not start:"; cat "$work"/*-wg.log; exit 77; }
(umask 077; wg genkey >"$work/relay.key"; wg genkey >"$work/client.key")
ip netns exec $ns wg set $ifname private-key "$work/relay.key" listen-port 51820 || exit 1
ip netns exec $ns ip addr add 10.66.0.1/24 dev $ifname
ip netns exec $ns ip link set $ifname up
relay_pub=$(wg pubkey <"$work/relay.key")
# The client side: the relay as its only peer; its tunnel address comes from the session.
ip netns exec $cns wg set $cifname private-key "$work/client.key" \
  peer "$relay_pub" endpoint 192.0.2.1:51820 allowed-ips 10.66.0.1/32 || exit 1
ip netns exec $cns ip link set $cifname up
ip netns exec $cns ip route add 10.66.0.1/32 dev $cifname
client_pub=$(wg pubkey <"$work/client.key")
PYTHONPATH=$src/tools/backend/tests python3 "$src/tools/backend/tests/relay_test.py" \
  "$bin" "$work" $ns $ifname "$sock" "$relay_pub" $cns $cifname "$client_pub"

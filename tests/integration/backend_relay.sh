#!/usr/bin/env bash
# The backend's relay hook against a real wireguard-go interface in a private
# network namespace: peers appear on session start and go on stop, expiry and
# exhausted credit. Needs root; skips (77) when namespaces or wireguard-go are missing.
# usage: backend_relay.sh BUILD_DIR SOURCE_DIR
set -uo pipefail
build=$1 src=$2
bin=$build/velkar-backend
ns=vk3b-relay ifname=vk3b-wg0
sock=/var/run/wireguard/$ifname.sock
[[ -x $bin ]] || { echo "velkar-backend not built"; exit 77; }
[[ $(id -u) == 0 ]] || { echo "needs root"; exit 77; }
for tool in wireguard-go wg ip python3; do
  command -v $tool >/dev/null || { echo "$tool missing"; exit 77; }
done
work=$(mktemp -d /tmp/vk3b-relay.XXXXXX)
wgpid=
cleanup() {
  [[ -n $wgpid ]] && kill "$wgpid" 2>/dev/null && wait "$wgpid" 2>/dev/null
  ip netns del $ns 2>/dev/null
  rm -f "$sock"
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
ip netns add $ns 2>/dev/null || { echo "cannot create a network namespace"; exit 77; }
ip netns exec $ns ip link set lo up
WG_PROCESS_FOREGROUND=1 WG_I_PREFER_BUGGY_USERSPACE_TO_POLISHED_KMOD=1 \
  ip netns exec $ns wireguard-go $ifname >"$work/wireguard-go.log" 2>&1 &
wgpid=$!
for _ in $(seq 100); do [[ -S $sock ]] && break; sleep 0.1; done
[[ -S $sock ]] || { echo "wireguard-go did not start:"; cat "$work/wireguard-go.log"; exit 77; }
(umask 077; wg genkey >"$work/relay.key")
ip netns exec $ns wg set $ifname private-key "$work/relay.key" listen-port 51820 || exit 1
ip netns exec $ns ip addr add 10.66.0.1/24 dev $ifname
ip netns exec $ns ip link set $ifname up
relay_pub=$(wg pubkey <"$work/relay.key")
PYTHONPATH=$src/tools/backend/tests python3 "$src/tools/backend/tests/relay_test.py" \
  "$bin" "$work" $ns $ifname "$sock" "$relay_pub"

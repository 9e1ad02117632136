#!/bin/bash
# Our WireGuard engine against wireguard-go, an independent implementation, in
# two network namespaces of our own: handshake, data both ways, a rekey, a
# forced handshake, and a handshake that the relay starts.
# Usage: wg_interop.sh BUILD_DIR SOURCE_DIR. Exit 77 when it cannot run here.
set -u
build_dir=${1:?build dir}
peer_bin="$build_dir/wg_interop_peer"

[ "$(id -u)" = 0 ] || { echo "SKIP: needs root"; exit 77; }
for tool in wireguard-go wg ip; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool missing"; exit 77; }
done
[ -x "$peer_bin" ] || { echo "SKIP: $peer_bin not built"; exit 77; }

ns_client=vk4-client
ns_relay=vk4-relay
wg_if=vk4wg0
work=$(mktemp -d -t vk4-interop.XXXXXX)
wg_pid=
serve_pid=

cleanup() {
  [ -n "$serve_pid" ] && kill "$serve_pid" 2>/dev/null && wait "$serve_pid" 2>/dev/null
  [ -n "$wg_pid" ] && kill "$wg_pid" 2>/dev/null && wait "$wg_pid" 2>/dev/null
  ip netns del "$ns_client" 2>/dev/null
  ip netns del "$ns_relay" 2>/dev/null
  rm -f "/var/run/wireguard/$wg_if.sock"
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; [ -f "$work/wg.log" ] && tail -40 "$work/wg.log"; exit 1; }

# Leftovers of an interrupted run.
ip netns del "$ns_client" 2>/dev/null
ip netns del "$ns_relay" 2>/dev/null

ip netns add "$ns_client" && ip netns add "$ns_relay" || fail "netns"
ip link add vk4c0 netns "$ns_client" type veth peer name vk4r0 netns "$ns_relay" || fail "veth"
ip -n "$ns_client" addr add 192.0.2.1/24 dev vk4c0
ip -n "$ns_relay" addr add 192.0.2.2/24 dev vk4r0
for ns in "$ns_client" "$ns_relay"; do ip -n "$ns" link set lo up; done
ip -n "$ns_client" link set vk4c0 up
ip -n "$ns_relay" link set vk4r0 up

umask 077
wg genkey >"$work/client.key"
wg genkey >"$work/relay.key"
wg genpsk >"$work/psk"
client_pub=$(wg pubkey <"$work/client.key")
relay_pub=$(wg pubkey <"$work/relay.key")

# wireguard-go refuses to run beside the kernel module unless told otherwise.
LOG_LEVEL=verbose WG_I_PREFER_BUGGY_USERSPACE_TO_POLISHED_KMOD=1 ip netns exec "$ns_relay" \
  wireguard-go -f "$wg_if" >"$work/wg.log" 2>&1 &
wg_pid=$!
for _ in $(seq 50); do
  ip -n "$ns_relay" link show "$wg_if" >/dev/null 2>&1 && [ -S "/var/run/wireguard/$wg_if.sock" ] && break
  sleep 0.1
done
ip -n "$ns_relay" link show "$wg_if" >/dev/null 2>&1 || fail "wireguard-go did not start"

add_peer() {
  ip netns exec "$ns_relay" wg set "$wg_if" peer "$client_pub" preshared-key "$work/psk" \
    allowed-ips 10.77.0.2/32 "$@" || fail "wg set peer"
}
ip netns exec "$ns_relay" wg set "$wg_if" private-key "$work/relay.key" listen-port 51820 || fail "wg set"
add_peer
ip -n "$ns_relay" addr add 10.77.0.1/24 dev "$wg_if"
ip -n "$ns_relay" link set "$wg_if" mtu 1420 up

common=(--bind 192.0.2.1:51821 --endpoint 192.0.2.2:51820 --key "$work/client.key" --peer "$relay_pub" --psk "$work/psk")

echo "== we start the handshake"
ip netns exec "$ns_client" "$peer_bin" initiate "${common[@]}" >"$work/initiate.out" 2>&1
rc=$?
cat "$work/initiate.out"
[ $rc = 0 ] || fail "initiate scenario (rc $rc)"
for line in HANDSHAKE_OK DATA_OK REKEY_OK FORCED_HANDSHAKE_OK; do
  grep -q "^$line" "$work/initiate.out" || fail "missing $line"
done

echo "== the relay starts the handshake"
# A fresh peer entry on the relay has no session: its first packet to us makes
# wireguard-go initiate towards our fixed port.
ip netns exec "$ns_relay" wg set "$wg_if" peer "$client_pub" remove || fail "wg remove peer"
add_peer endpoint 192.0.2.1:51821
ip netns exec "$ns_client" "$peer_bin" serve "${common[@]}" --seconds 6 >"$work/serve.out" 2>&1 &
serve_pid=$!
# The relay's first datagram makes wireguard-go initiate towards us: our socket must be bound by then.
bound() { ip netns exec "$ns_client" ss -Huan 'sport = :51821' | grep -q .; }
for _ in $(seq 100); do bound || ! kill -0 "$serve_pid" 2>/dev/null && break; sleep 0.05; done
bound || { cat "$work/serve.out"; fail "our peer did not bind 192.0.2.1:51821 within 5 s"; }
ip netns exec "$ns_relay" "$peer_bin" probe --to 10.77.0.2:9000 --count 3 --size 1300 >"$work/ping.out" 2>&1
ping_rc=$?
wait "$serve_pid"
serve_rc=$?
serve_pid=
cat "$work/ping.out" "$work/serve.out"
[ $ping_rc = 0 ] || fail "relay's datagrams through the tunnel (rc $ping_rc)"
[ $serve_rc = 0 ] || fail "serve scenario (rc $serve_rc)"
grep -q "initiations=0" "$work/serve.out" || fail "we initiated instead of answering"
ip netns exec "$ns_relay" wg show "$wg_if" latest-handshakes | grep -q "$client_pub" || fail "relay shows no handshake"

echo "PASS"
exit 0

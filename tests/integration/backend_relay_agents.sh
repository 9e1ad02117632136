#!/usr/bin/env bash
# Relay agents against real wireguard-go interfaces: a backend in one network
# namespace, two relay nodes in two others, each running "velkar-backend agent"
# over HTTPS with a test CA. Sessions add and remove peers through the agents,
# hand-added peers survive, a backend restart is ridden out, and a stopped
# agent takes its node offline. Needs root; skips (77) when namespaces,
# wireguard-go or openssl are missing.
# usage: backend_relay_agents.sh BUILD_DIR SOURCE_DIR
set -uo pipefail
build=$1 src=$2
bin=$build/velkar-backend
P=vkra
bns=$P-be
[[ -x $bin ]] || { echo "velkar-backend not built"; exit 77; }
[[ $(id -u) == 0 ]] || { echo "needs root"; exit 77; }
for tool in wireguard-go wg ip python3 openssl; do
  command -v $tool >/dev/null || { echo "$tool missing"; exit 77; }
done
work=$(mktemp -d -t $P.XXXXXX)
wgpids=()
cleanup() {
  local pid ns
  for ns in $bns $P-r1 $P-r2; do ip netns pids $ns 2>/dev/null | xargs -r kill 2>/dev/null; done
  for pid in "${wgpids[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
  for ns in $bns $P-r1 $P-r2; do ip netns del $ns 2>/dev/null; done
  rm -f /var/run/wireguard/$P-wg1.sock /var/run/wireguard/$P-wg2.sock
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
ip netns add $bns 2>/dev/null || { echo "cannot create a network namespace (in use by another run?)"; exit 77; }
ip netns add $P-r1 && ip netns add $P-r2 || exit 1
for ns in $bns $P-r1 $P-r2; do ip netns exec $ns ip link set lo up; done
# Each relay reaches the backend over a link of its own.
ip link add $P-b1 netns $bns type veth peer name $P-x1 netns $P-r1 || exit 1
ip link add $P-b2 netns $bns type veth peer name $P-x2 netns $P-r2 || exit 1
ip netns exec $bns ip addr add 198.51.100.1/30 dev $P-b1
ip netns exec $bns ip addr add 198.51.100.5/30 dev $P-b2
ip netns exec $P-r1 ip addr add 198.51.100.2/30 dev $P-x1
ip netns exec $P-r2 ip addr add 198.51.100.6/30 dev $P-x2
for pair in "$bns $P-b1" "$bns $P-b2" "$P-r1 $P-x1" "$P-r2 $P-x2"; do
  set -- $pair
  ip netns exec "$1" ip link set "$2" up
done

for i in 1 2; do
  WG_PROCESS_FOREGROUND=1 WG_I_PREFER_BUGGY_USERSPACE_TO_POLISHED_KMOD=1 \
    ip netns exec $P-r$i wireguard-go $P-wg$i >"$work/wg$i.log" 2>&1 &
  wgpids+=($!)
done
for i in 1 2; do
  sock=/var/run/wireguard/$P-wg$i.sock
  for _ in $(seq 100); do [[ -S $sock ]] && break; sleep 0.1; done
  [[ -S $sock ]] || { echo "wireguard-go did not start:"; cat "$work"/wg*.log; exit 77; }
  (umask 077; wg genkey >"$work/relay$i.key")
  ip netns exec $P-r$i wg set $P-wg$i private-key "$work/relay$i.key" listen-port 51820 || exit 1
  ip netns exec $P-r$i ip addr add 10.66.0.1/24 dev $P-wg$i
  ip netns exec $P-r$i ip link set $P-wg$i up
done

# A test CA, the backend's certificate for the addresses the relays use, and a
# second CA that must not be trusted.
(
  cd "$work" || exit 1
  for ca in ca other-ca; do
    openssl req -x509 -newkey rsa:2048 -nodes -keyout $ca.key -out $ca.pem -days 2 -subj /CN=$P-$ca || exit 1
  done
  openssl req -newkey rsa:2048 -nodes -keyout tls.key -out tls.csr -subj /CN=$P-backend || exit 1
  echo "subjectAltName=IP:127.0.0.1,IP:198.51.100.1,IP:198.51.100.5" >ext.cnf
  openssl x509 -req -in tls.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out tls.pem -days 2 -extfile ext.cnf
) >/dev/null 2>&1 || { echo "openssl could not make the test certificates"; exit 1; }

ip netns exec $bns env PYTHONPATH="$src/tools/backend/tests" python3 "$src/tools/backend/tests/relay_agents_test.py" \
  "$bin" "$work" $P "$(wg pubkey <"$work/relay1.key")" "$(wg pubkey <"$work/relay2.key")"

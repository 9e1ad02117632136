#!/usr/bin/env bash
# Three stand-in backend instances behind HAProxy on one PostgreSQL store, one
# killed under load: nothing lost beyond its in-flight requests, every account
# billed exactly. Both relay nodes are wireguard-go interfaces in network
# namespaces of their own, each kept by a relay agent that reaches the
# instances through the balancer over HTTPS with a test CA (loopback only;
# PostgreSQL is started by the test in a temporary folder as an unprivileged
# user; skipped with 77 without PostgreSQL or HAProxy; without root,
# namespaces or wireguard-go the nodes run without agents).
# usage: backend_scale_out.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 src=$2
bin=$build/velkar-backend
P=vksc
[[ -x $bin ]] || { echo "velkar-backend not built"; exit 77; }
for tool in python3 psql; do
  command -v $tool >/dev/null || { echo "$tool missing"; exit 77; }
done
work=$(mktemp -d /tmp/vk3b-scale.XXXXXX)
wgpids=()
made_ns=()
cleanup() {
  local pid ns
  for pid in "${wgpids[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
  for ns in "${made_ns[@]}"; do ip netns del "$ns" 2>/dev/null; done
  rm -f /var/run/wireguard/$P-wg1.sock /var/run/wireguard/$P-wg2.sock
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# The relays: one wireguard-go interface per namespace. Their agents run on
# this side and reach them through the UAPI sockets.
agents=0
relays_up() {
  [[ $(id -u) == 0 ]] || { echo "note: not root: nodes without agents"; return 1; }
  local tool i sock
  for tool in wireguard-go wg ip openssl; do
    command -v $tool >/dev/null || { echo "note: $tool missing: nodes without agents"; return 1; }
  done
  for i in 1 2; do
    ip netns add $P-r$i 2>/dev/null || { echo "note: cannot create namespace $P-r$i (in use by another run?)"; return 1; }
    made_ns+=($P-r$i)
    WG_PROCESS_FOREGROUND=1 WG_I_PREFER_BUGGY_USERSPACE_TO_POLISHED_KMOD=1 \
      ip netns exec $P-r$i wireguard-go $P-wg$i >"$work/wg$i.log" 2>&1 &
    wgpids+=($!)
  done
  for i in 1 2; do
    sock=/var/run/wireguard/$P-wg$i.sock
    for _ in $(seq 100); do [[ -S $sock ]] && break; sleep 0.1; done
    [[ -S $sock ]] || { echo "note: wireguard-go did not start: nodes without agents"; return 1; }
    (umask 077; wg genkey >"$work/relay$i.key")
    ip netns exec $P-r$i wg set $P-wg$i private-key "$work/relay$i.key" listen-port 51820 || return 1
    ip netns exec $P-r$i ip link set $P-wg$i up || return 1
  done
  # A test CA and the balancer's certificate for 127.0.0.1 (HAProxy wants key and chain in one file).
  (
    cd "$work" || exit 1
    openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj /CN=$P-ca || exit 1
    openssl req -newkey rsa:2048 -nodes -keyout tls.key -out tls.csr -subj /CN=$P-balancer || exit 1
    echo "subjectAltName=IP:127.0.0.1" >ext.cnf
    openssl x509 -req -in tls.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out tls.pem -days 2 -extfile ext.cnf || exit 1
    cat tls.pem tls.key >balancer.pem
  ) >/dev/null 2>&1 || { echo "note: openssl could not make the test certificates: nodes without agents"; return 1; }
}
relays_up && agents=1

VK_SCALE_AGENTS=$agents VK_SCALE_PREFIX=$P PYTHONPATH=$src/tools/backend/tests \
  python3 "$src/tools/backend/tests/scale_out_test.py" "$bin" "$work"

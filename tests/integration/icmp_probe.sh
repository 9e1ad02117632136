#!/usr/bin/env bash
# ICMP echoes and node ranking in a network namespace of the test's own: an
# answering address (local to the namespace), a silent one (behind a veth link
# whose far end has no address), with the raw socket and with the datagram
# socket the namespace's ping_group_range may allow.
set -u
build=$(cd "$1" && pwd)
src=$2
. "$src/tests/integration/lib/modes.bash"
probe=$build/probe_tool
[ -x "$probe" ] || { echo "no $probe"; exit 77; }
[ "$(id -u)" = 0 ] || { echo "needs root"; exit 77; }
ns=vk5ping$$
cleanup() { ip netns del "$ns" 2>/dev/null; }
trap cleanup EXIT
ip netns add "$ns" || exit 77
inns() { ip netns exec "$ns" "$@"; }
inns ip link set lo up
inns ip link add vk5a type veth peer name vk5b || exit 77
inns ip addr add 192.0.2.10/24 dev vk5a
inns ip link set vk5a up
inns ip link set vk5b up

for kind in raw datagram; do
  if [ $kind = datagram ]; then
    inns sysctl -q -w net.ipv4.ping_group_range="0 2147483647"
    # Without CAP_NET_RAW only the datagram socket is possible.
    run() { inns setpriv --inh-caps=-all --bounding-set=-net_raw --ambient-caps=-all "$@"; }
  else
    inns sysctl -q -w net.ipv4.ping_group_range="1 0"
    run() { inns "$@"; }
  fi
  expect_same "$kind: answering address" "Some(N)" "$(run "$probe" echo 192.0.2.10 1000 | sed -E 's/[0-9]+/N/')"
  expect_same "$kind: silent address" "None" "$(run "$probe" echo 192.0.2.99 300)"
  expect_same "$kind: loopback" "Some(N)" "$(run "$probe" echo 127.0.0.1 1000 | sed -E 's/[0-9]+/N/')"
  # The silent node is scored with its country estimate plus 500: 500 + (0 + (0 + (12 + 160))).
  out=$(run "$probe" rank eu silent,192.0.2.99,th answering,192.0.2.10,DE bad,not-an-ip,US)
  masked=$(sed -E 's/local_rtt=Some\([0-9.]+\)ms/local_rtt=Some(R)ms/; 1s/score=[0-9.]+ms/score=S/' <<<"$out")
  expect_same "$kind: ranking" "  Rank #1: answering (Node answering) local_rtt=Some(R)ms est_game=160ms score=S
  Rank #2: silent (Node silent) local_rtt=Nonems est_game=160ms score=672.0ms
  Rank #3: bad (Node bad) local_rtt=Nonems est_game=160ms score=935.0ms" "$masked"
done
# Without either socket kind the echo is simply unanswered.
inns sysctl -q -w net.ipv4.ping_group_range="1 0"
expect_same "no socket allowed" "None" \
  "$(inns setpriv --inh-caps=-all --bounding-set=-net_raw --ambient-caps=-all "$probe" echo 127.0.0.1 300)"

[ "$failures" = 0 ]

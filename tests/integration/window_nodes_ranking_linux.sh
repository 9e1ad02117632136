#!/usr/bin/env bash
# The nodes page against relay nodes that answer pings at different delays, in
# a network namespace the test makes behind the window's own: the rows on screen
# follow what the window measured, not the backend's order, and a connect with
# "auto" opens its session on the fastest node. Linux window under Xvfb.
#
# The delays come from a small echo responder in the nodes' namespace (the
# kernel's own echo replies are off there); this kernel has no netem qdisc.
set -u
build=$(cd "$1" && pwd)
src=$2
if [ -z "${VELKAR_WINDOW_NETNS:-}" ]; then
  for tool in Xvfb xdotool python3 nsenter; do command -v "$tool" >/dev/null || { echo "no $tool"; exit 77; }; done
  [ "$(id -u)" = 0 ] || { echo "needs root"; exit 77; }
  exec unshare -n env VELKAR_WINDOW_NETNS=1 bash "$0" "$@" || { echo "cannot make a network namespace"; exit 77; }
fi
ip link set lo up
. "$src/tests/integration/lib/modes.bash"
. "$src/tests/integration/lib/screenshot.bash"
. "$src/tests/integration/lib/x_window.bash"

tmp=$(mktemp -d -t vk-nodes-ranking.XXXXXX)
xvfb_pid="" backend_pid="" window_pid="" nodes_pid="" responder_pid=""
cleanup() {
  local pid
  for pid in "$window_pid" "$responder_pid" "$nodes_pid" "$backend_pid" "$xvfb_pid"; do
    [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  done
  rm -rf "$tmp"
}
trap cleanup EXIT

# The nodes' namespace: a child of this one, joined by a veth pair; the three
# node addresses answer echoes after 300, 120 and 230 ms.
unshare -n sleep 600 &
nodes_pid=$!
for _ in $(seq 50); do [ "$(readlink /proc/$nodes_pid/ns/net)" != "$(readlink /proc/self/ns/net)" ] && break; sleep 0.1; done
in_nodes() { nsenter -t "$nodes_pid" -n "$@"; }
ip link add vk-win type veth peer name vk-nodes || { echo "cannot make a veth pair"; exit 77; }
ip link set vk-nodes netns "$nodes_pid"
ip addr add 198.51.100.1/24 dev vk-win
ip link set vk-win up
in_nodes ip link set lo up
in_nodes ip link set vk-nodes up
for a in 11 12 13; do in_nodes ip addr add "198.51.100.$a/24" dev vk-nodes; done
in_nodes sysctl -qw net.ipv4.icmp_echo_ignore_all=1
cat >"$tmp/echo_responder.py" <<'PY'
# Answers ICMP echo requests to each ADDRESS=MS after MS milliseconds.
import heapq, select, socket, struct, sys, time

def checksum(data):
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack(f"!{len(data) // 2}H", data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF

sockets = {}
for pair in sys.argv[1:]:
    address, ms = pair.split("=")
    s = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_ICMP)
    s.bind((address, 0))
    sockets[s] = int(ms) / 1000
print("ready", flush=True)
due, n = [], 0
while True:
    wait = max(0.0, due[0][0] - time.monotonic()) if due else None
    ready, _, _ = select.select(list(sockets), [], [], wait)
    for s in ready:
        packet, (source, _) = s.recvfrom(65535)
        icmp = packet[(packet[0] & 15) * 4:]
        if len(icmp) < 8 or icmp[0] != 8:
            continue
        reply = b"\0\0\0\0" + icmp[4:]
        reply = reply[:2] + struct.pack("!H", checksum(reply)) + reply[4:]
        n += 1
        heapq.heappush(due, (time.monotonic() + sockets[s], n, s, source, reply))
    while due and due[0][0] <= time.monotonic():
        _, _, s, target, reply = heapq.heappop(due)
        s.sendto(reply, (target, 0))
PY
# Started without the shell function, so the pid kept is the responder's own
# (nsenter runs it in its place).
nsenter -t "$nodes_pid" -n python3 "$tmp/echo_responder.py" 198.51.100.11=300 198.51.100.12=120 198.51.100.13=230 \
  >"$tmp/responder.out" 2>&1 &
responder_pid=$!
for _ in $(seq 50); do grep -q ready "$tmp/responder.out" && break; sleep 0.1; done

# -noreset: the pointer position set below outlives each client.
start_xvfb 140 180 -noreset
export DISPLAY=$display
xdotool mousemove 1279 799

make_app "$tmp" "$build/velkar-client"
test_profile "$tmp/app/profiles/rob-run.json" 127.0.0.1
mkdir -p "$tmp/bin" "$tmp/shots"
# A click must never open a real browser.
printf '#!/bin/sh\necho "$@" >>"%s/opened"\n' "$tmp" >"$tmp/bin/xdg-open"
chmod +x "$tmp/bin/xdg-open"

start_backend "$tmp" "$build" || { echo "FAIL: backend did not start"; exit 1; }
# The eu nodes, replaced (by id) with the delayed ones, listed slowest first.
key=$(head -c 32 /dev/urandom | base64)
node() {
  printf '{"id": "%s", "name": "Relay %s", "region": "eu", "country": "DE", "probe_ip": "198.51.100.%s",
    "public_key": "%s", "endpoint": "198.51.100.%s:51820"}' "$1" "$1" "$2" "$key" "$2"
}
backend_admin add-node "$(node eu-1 11)" >/dev/null
backend_admin add-node "$(node eu-2 12)" >/dev/null
backend_admin add-node "$(node eu-3 13)" >/dev/null
backend_admin create-user alice secret123 --hours 2 --display-name Alice >/dev/null
token=$(backend_admin issue-token alice)

# A test run's mark (scripts/run-leftovers.bash) is the one variable kept from outside.
(cd "$tmp/work" && exec env -i ${VELKAR_TEST_RUN:+VELKAR_TEST_RUN=$VELKAR_TEST_RUN} PATH="$tmp/bin:/usr/bin:/bin" HOME="$tmp/home" \
  XDG_CONFIG_HOME="$tmp/xdg" DISPLAY="$display" LC_ALL=C.UTF-8 TKZ_API_URL="$api_url" TKZ_AUTH_TOKEN="$token" \
  "$tmp/app/velkar-client" --gui-smoke 60000 --tab nodes) >"$tmp/window.out" 2>"$tmp/window.err" &
window_pid=$!
wid=$(find_window Velkar)
[ -n "$wid" ] || { echo "FAIL: no window"; exit 1; }

# Rows appear once all three nodes are probed (three echoes of up to 300 ms each).
three_rows() {
  capture_window "$wid" "$tmp/shots/nodes.bmp" && read -r r g b <<<"$(pixel "$tmp/shots/nodes.bmp" 600 340)" &&
    [ "$r" -ge 16 ] && [ "$b" -ge 24 ]
}
for _ in $(seq 100); do three_rows && break; sleep 0.1; done
shot=$tmp/shots/nodes.bmp
near "first row (120 ms): fourth bar green" "$shot" 674 214 34 197 94
near "second row (230 ms): third bar amber" "$shot" 668 282 245 158 11
near "second row: fourth bar off" "$shot" 674 282 47 49 59
near "third row (300 ms): second bar red" "$shot" 663 350 255 42 54
near "third row: third bar off" "$shot" 668 348 47 49 59
reddish "auto stays chosen" "$shot" 770 152

# The dashboard, then the connect button, with "auto" chosen.
click_at "$wid" 100 108
click_at "$wid" 316 252
session_node() {
  backend_admin list-sessions --user alice | python3 -c 'import json, sys
line = sys.stdin.readline()
print(json.loads(line)["node_id"] if line else "")'
}
node_id=""
for _ in $(seq 100); do node_id=$(session_node); [ -n "$node_id" ] && break; sleep 0.1; done
expect_same "a connect with auto opens its session on the fastest node" eu-2 "$node_id"

click_at "$wid" 795 22
wait "$window_pid"
rc=$?
window_pid=""
expect_same "the window closes cleanly after the connect" 0 "$rc"
expect_same "the session ended with the window" yes \
  "$(backend_admin list-sessions --user alice --active | grep -q . && echo no || echo yes)"

[ "$failures" = 0 ]

# Sourced by scripts/demo.sh, scripts/bench-tunnel.sh and the tunnel integration
# tests. Builds, in network namespaces of its own, the world one tunnel needs:
#
#   client ns                    relay ns                         game ns
#   velkar-client  --veth--  198.51.100.1  wireguard-go  --veth--  203.0.113.2
#   198.51.100.2             (IP forwarding, 10.66.0.1/24)          192.0.2.10 (eu server)
#   backend on 127.0.0.1                                            203.0.113.77 (learned)
#
# The game servers answer UDP (echo) on every port listed in ECHO_PORTS. Region
# "eu" of the test profile is 192.0.2.0/24 with game ports 36000-36020; the
# client's direct path to 203.0.113.2 stays outside the tunnel, for comparison.
#
# Caller sets: P (name prefix, unique per user of this file), WORK (an empty
# directory), BUILD (build directory), SRC (source directory). Call topo_cleanup
# from an EXIT trap; it removes everything topo_* created, whatever state it is in.

TOPO_RELAY_IP=198.51.100.1
TOPO_CLIENT_IP=198.51.100.2
TOPO_GAME_EU=192.0.2.10
TOPO_GAME_DIRECT=203.0.113.2
TOPO_GAME_LEARNED=203.0.113.77
TOPO_PIDS=()

topo_names() {
  NS_CLIENT=$P-client NS_RELAY=$P-relay NS_GAME=$P-game
  WG_IF=$P-wg0
  WG_SOCK=/var/run/wireguard/$WG_IF.sock
}

topo_cleanup() {
  topo_names
  local pid
  for pid in "${TOPO_PIDS[@]}"; do kill -CONT "$pid" 2>/dev/null; kill "$pid" 2>/dev/null; done
  for pid in "${TOPO_PIDS[@]}"; do wait "$pid" 2>/dev/null; done
  TOPO_PIDS=()
  local ns
  for ns in $NS_CLIENT $NS_RELAY $NS_GAME; do
    # Whatever still runs inside (a client started by hand, say) goes with it.
    ip netns pids "$ns" 2>/dev/null | xargs -r kill 2>/dev/null
    ip netns del "$ns" 2>/dev/null
  done
  rm -f "$WG_SOCK"
}

topo_requirements() {
  [[ $(id -u) == 0 ]] || { echo "SKIP: needs root"; return 77; }
  local tool
  for tool in ip wg wireguard-go python3; do
    command -v $tool >/dev/null || { echo "SKIP: $tool missing"; return 77; }
  done
  return 0
}

topo_in() { local ns=$1; shift; ip netns exec "$ns" "$@"; }

topo_networks() {
  topo_names
  topo_cleanup
  ip netns add $NS_CLIENT && ip netns add $NS_RELAY && ip netns add $NS_GAME || return 1
  ip link add $P-c0 netns $NS_CLIENT type veth peer name $P-r0 netns $NS_RELAY || return 1
  ip link add $P-r1 netns $NS_RELAY type veth peer name $P-g0 netns $NS_GAME || return 1
  local ns
  for ns in $NS_CLIENT $NS_RELAY $NS_GAME; do
    ip -n $ns link set lo up
    topo_in $ns sysctl -qw net.ipv4.conf.all.rp_filter=0 net.ipv4.conf.default.rp_filter=0
  done
  ip -n $NS_CLIENT addr add $TOPO_CLIENT_IP/24 dev $P-c0
  ip -n $NS_CLIENT link set $P-c0 up
  ip -n $NS_CLIENT route add default via $TOPO_RELAY_IP
  ip -n $NS_RELAY addr add $TOPO_RELAY_IP/24 dev $P-r0
  ip -n $NS_RELAY addr add 203.0.113.1/28 dev $P-r1
  ip -n $NS_RELAY link set $P-r0 up
  ip -n $NS_RELAY link set $P-r1 up
  ip -n $NS_RELAY route add 192.0.2.0/24 via $TOPO_GAME_DIRECT
  ip -n $NS_RELAY route add $TOPO_GAME_LEARNED/32 via $TOPO_GAME_DIRECT
  topo_in $NS_RELAY sysctl -qw net.ipv4.ip_forward=1
  ip -n $NS_GAME addr add $TOPO_GAME_DIRECT/28 dev $P-g0
  ip -n $NS_GAME addr add $TOPO_GAME_EU/32 dev lo
  ip -n $NS_GAME addr add $TOPO_GAME_LEARNED/32 dev lo
  ip -n $NS_GAME link set $P-g0 up
  ip -n $NS_GAME route add default via 203.0.113.1
}

topo_start_bg() {  # command... ; appends the pid to TOPO_PIDS and sets LAST_PID
  "$@" &
  LAST_PID=$!
  TOPO_PIDS+=("$LAST_PID")
}

# wireguard-go as the relay's WireGuard interface, 10.66.0.1/24, port 51820.
topo_relay() {
  (umask 077; wg genkey >"$WORK/relay.key")
  RELAY_PUB=$(wg pubkey <"$WORK/relay.key")
  WG_I_PREFER_BUGGY_USERSPACE_TO_POLISHED_KMOD=1 topo_start_bg \
    ip netns exec $NS_RELAY wireguard-go -f $WG_IF >"$WORK/wireguard-go.log" 2>&1
  RELAY_WG_PID=$LAST_PID
  local _
  for _ in $(seq 100); do [[ -S $WG_SOCK ]] && break; sleep 0.1; done
  [[ -S $WG_SOCK ]] || { echo "wireguard-go did not start"; return 1; }
  topo_in $NS_RELAY wg set $WG_IF private-key "$WORK/relay.key" listen-port 51820 || return 1
  ip -n $NS_RELAY addr add 10.66.0.1/24 dev $WG_IF
  ip -n $NS_RELAY link set $WG_IF up
}

# UDP echo servers in the game namespace on ECHO_PORTS (default: 36005 9999).
topo_echo_servers() {
  cat >"$WORK/udp_echo.py" <<'PY'
import selectors, socket, sys
# One socket per address, so that each reply leaves from the address the client
# wrote to (a socket bound to 0.0.0.0 would answer from the routed source).
sel = selectors.DefaultSelector()
addresses, ports = sys.argv[1].split(","), sys.argv[2:]
for address in addresses:
    for port in ports:
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind((address, int(port)))
        sel.register(s, selectors.EVENT_READ)
while True:
    for key, _ in sel.select():
        data, peer = key.fileobj.recvfrom(65535)
        key.fileobj.sendto(data, peer)
PY
  topo_start_bg ip netns exec $NS_GAME python3 "$WORK/udp_echo.py" \
    $TOPO_GAME_EU,$TOPO_GAME_DIRECT,$TOPO_GAME_LEARNED ${ECHO_PORTS:-36005 9999}
  # A TCP listener on a game port: the filter must keep TCP out of the tunnel.
  topo_start_bg ip netns exec $NS_GAME python3 -c '
import socket
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("0.0.0.0", 36005)); s.listen(8)
while True:
    c, _ = s.accept(); c.close()'
}

# The program's copy with its test profile, in $WORK/app; USERPROFILE-relative
# Player.log in $WORK/home.
topo_client_files() {
  mkdir -p "$WORK/app/profiles" "$WORK/home/Game" "$WORK/config"
  cp "$BUILD/velkar-client" "$WORK/app/"
  # The window program and the tunnel helper it starts, looked for beside it.
  local companion
  for companion in velkar-client-window velkar-tunnel-helper; do
    [[ -x $BUILD/$companion ]] && cp "$BUILD/$companion" "$WORK/app/"
  done
  : >"$WORK/home/Game/Player.log"
  cat >"$WORK/app/profiles/rob-run.json" <<'JSON'
{
  "schema_version": 1,
  "game_id": "rob-run",
  "display_name": "ROB RUN",
  "process_name": "ROB RUN.exe",
  "player_log_rel_path": "Game\\Player.log",
  "recommended_mtu": 1380,
  "max_observed_packet_bytes": 1230,
  "regions": {
    "eu": {"label": "Test Europe", "probe_ip": "192.0.2.10", "subnets": ["192.0.2.0/24"],
           "udp_ports": ["36000-36020"], "hostname_contains": ["-eu-"]},
    "us": {"label": "Test America", "probe_ip": "203.0.113.130", "subnets": ["203.0.113.128/25"],
           "udp_ports": ["36000-36020"], "hostname_contains": ["-us-"]}
  },
  "always_exclude_subnets": [{"cidr": "203.0.113.96/27", "reason": "test voice"}]
}
JSON
}

# The stand-in backend inside the client namespace (127.0.0.1), with one node for
# the relay, a demo account (CREDIT_HOURS, default 5) and its token in TOKEN.
# BACKEND_ARGS are extra serve options.
topo_backend() {
  cat >"$WORK/nodes.json" <<EOF2
[{"id": "eu-test-1", "name": "Test Relay EU", "region": "eu", "country": "DE",
  "probe_ip": "$TOPO_RELAY_IP", "public_key": "$RELAY_PUB", "endpoint": "$TOPO_RELAY_IP:51820",
  "status": "online", "recommended": true, "tunnel_subnet": "10.66.0.0/24",
  "mtu": 1380, "keepalive_secs": 25, "uapi_socket": "$WG_SOCK"}]
EOF2
  BACKEND_DB=$WORK/backend.db
  topo_start_bg ip netns exec $NS_CLIENT "$BUILD/velkar-backend" serve --db "$BACKEND_DB" --port 0 \
    --nodes "$WORK/nodes.json" --password-iterations 1000 ${BACKEND_ARGS:-} \
    >"$WORK/backend.out" 2>"$WORK/backend.log"
  BACKEND_PID=$LAST_PID
  local _
  for _ in $(seq 100); do grep -q '^listening on' "$WORK/backend.out" 2>/dev/null && break; sleep 0.1; done
  BACKEND_URL="http://$(sed -n 's/^listening on //p' "$WORK/backend.out")"
  [[ $BACKEND_URL != http:// ]] || { echo "backend did not start"; cat "$WORK/backend.log"; return 1; }
  "$BUILD/velkar-backend" admin --db "$BACKEND_DB" create-user demo demo-password --hours "${CREDIT_HOURS:-5}" \
    >/dev/null || return 1
  TOKEN=$("$BUILD/velkar-backend" admin --db "$BACKEND_DB" issue-token demo) || return 1
}

# One field of the only session of the demo account, as the backend recorded it.
session_field() {
  "$BUILD/velkar-backend" admin --db "$BACKEND_DB" list-sessions --user demo |
    python3 -c 'import json, sys; print(json.loads(sys.stdin.readline())[sys.argv[1]])' "$1"
}

# velkar-client --connect ARGS... in the client namespace, in the background,
# output in $WORK/client.out (or CLIENT_OUT, a pipe say) / client.err; CLIENT_PID.
topo_client_connect() {
  topo_start_bg env -i PATH="$PATH" HOME="$WORK/config" XDG_CONFIG_HOME="$WORK/config" \
    USERPROFILE="$WORK/home" TKZ_API_URL="${BACKEND_URL:-}" TKZ_AUTH_TOKEN="${TOKEN:-}" \
    ip netns exec $NS_CLIENT "$WORK/app/velkar-client" --connect "$@" \
    >"${CLIENT_OUT:-$WORK/client.out}" 2>"$WORK/client.err"
  CLIENT_PID=$LAST_PID
}

# Waits (up to $2 s, default 15) for a line matching $1 in the client's output.
topo_wait_output() {
  local _
  for _ in $(seq $(( ${2:-15} * 10 ))); do grep -q -- "$1" "$WORK/client.out" 2>/dev/null && return 0; sleep 0.1; done
  return 1
}

topo_client_routes() { ip -n $NS_CLIENT route show table main; }

# Ends the client with SIGINT (its Ctrl+C) and waits; CLIENT_STATUS is its exit status.
topo_client_stop() {
  kill -INT "$CLIENT_PID" 2>/dev/null
  wait "$CLIENT_PID"
  CLIENT_STATUS=$?
}

# One UDP round trip from the client namespace: prints the reply or nothing.
topo_udp_once() {  # address port
  topo_in $NS_CLIENT python3 -c '
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.settimeout(1.0)
s.sendto(b"ping-through", (sys.argv[1], int(sys.argv[2])))
try:
    print(s.recvfrom(2048)[0].decode())
except OSError:
    pass' "$1" "$2"
}

topo_tcp_connects() {  # address port: true when a TCP connection is accepted
  topo_in $NS_CLIENT python3 -c '
import socket, sys
s = socket.socket(); s.settimeout(1.5)
try:
    s.connect((sys.argv[1], int(sys.argv[2]))); sys.exit(0)
except OSError:
    sys.exit(1)' "$1" "$2"
}

# Game-like UDP: PPS packets a second of SIZE bytes to address:port for SECONDS,
# from the client namespace. Prints one line:
#   "sent=N received=M median_ms=X p99_ms=Y"
topo_rtt() {  # address port seconds [pps] [size]
  cat >"$WORK/udp_rtt.py" <<'PY'
import select, socket, struct, sys, time
addr, port, secs = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
pps = int(sys.argv[4]) if len(sys.argv) > 4 else 60
size = int(sys.argv[5]) if len(sys.argv) > 5 else 120
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.connect((addr, port)); s.setblocking(False)
sent, rtts, pad = {}, [], b"g" * max(0, size - 12)
start = time.perf_counter_ns(); period = 1e9 / pps; seq = 0
end = start + secs * 1e9
while True:
    now = time.perf_counter_ns()
    if now >= end + 1e9: break
    due = start + seq * period
    if now >= due and now < end:
        try: s.send(struct.pack("!IQ", seq, now) + pad)
        except OSError: pass
        sent[seq] = now; seq += 1; continue
    wait = max(0.0, (due - now) / 1e9) if now < end else 0.05
    r, _, _ = select.select([s], [], [], wait)
    while r:
        try: data = s.recv(65535)
        except OSError: break
        got = time.perf_counter_ns()
        if len(data) >= 12:
            n, t = struct.unpack("!IQ", data[:12])
            if n in sent: rtts.append((got - t) / 1e6); del sent[n]
        r, _, _ = select.select([s], [], [], 0)
rtts.sort()
def pct(p): return rtts[min(len(rtts) - 1, int(p * len(rtts)))] if rtts else float("nan")
print(f"sent={seq} received={len(rtts)} median_ms={pct(0.5):.3f} p99_ms={pct(0.99):.3f}")
PY
  topo_in $NS_CLIENT python3 "$WORK/udp_rtt.py" "$@"
}

# The tunnel thread's context switches (voluntary + involuntary) of process $1.
topo_tunnel_thread_switches() {
  local task
  for task in /proc/$1/task/*; do
    if [[ $(cat "$task/comm" 2>/dev/null) == velkar-tunnel ]]; then
      awk '/ctxt_switches/ {n += $2} END {print n}' "$task/status"
      return 0
    fi
  done
  return 1
}

# The velkar-client process started by topo_client_connect (the ip netns exec
# wrapper execs it, so CLIENT_PID is the program itself).
topo_client_rss_kib() { awk '/^VmRSS/ {print $2}' /proc/$1/status; }

#!/usr/bin/env bash
# Ways out of a connected --connect run other than Ctrl+C, against a real relay
# and the stand-in backend, in namespaces:
#  1. standard output closed early (`--connect | head -n 1`): the client keeps
#     running with nobody reading; its Ctrl+C then restores the routes and ends
#     the billed session;
#  2. SIGKILL of a connected client: the next --connect first deletes the relay
#     bypass the killed one left (and nothing else: a route to the same
#     destination set up by hand with another metric stays), ends its billed
#     session at the backend, and after its own Ctrl+C the table is as before;
#     routes planted in the killed run's record (the default route, a static
#     route and the link's own route, each exactly as the system has it) stay:
#     only routes that carry the program's mark are swept.
# usage: tunnel_exits.sh BUILD_DIR SOURCE_DIR (exit 77 when it cannot run)
set -uo pipefail
P=vk12-ex
. "$(dirname "$0")/lib/tunnel.bash"

client_alive() { kill -0 "$CLIENT_PID" 2>/dev/null; }

reset_world() {
  topo_cleanup
  rm -rf "${WORK:?}"/*
}

# A field of the demo account's session with the given id.
session_by_id() {  # id field
  "$BUILD/velkar-backend" admin --db "$BACKEND_DB" list-sessions --user demo |
    python3 -c '
import json, sys
for line in sys.stdin:
    s = json.loads(line)
    if s["session_id"] == sys.argv[1]:
        print(s[sys.argv[2]])' "$1" "$2"
}

# Waits up to $2 s until the client's routes show a line matching $1.
wait_route() {
  local _
  for _ in $(seq $(( $2 * 10 ))); do topo_client_routes | grep -q -- "$1" && return 0; sleep 0.1; done
  return 1
}

echo "== 1. output closed by its reader"
tunnel_world
mkfifo "$WORK/client.pipe"
head -n 1 <"$WORK/client.pipe" >"$WORK/client.out" &
HEAD_PID=$!
CLIENT_OUT=$WORK/client.pipe topo_client_connect --region eu
wait "$HEAD_PID"
grep -qx 'Tunnel started. Press Ctrl+C to disconnect and restore routes cleanly.' "$WORK/client.out" ||
  fail "head did not get the first line"
wait_route "^192.0.2.0/24 dev Velkar-Tunnel" 10 || fail "no region route"
# Two status lines (every 2 s) written into the closed pipe.
sleep 4.5
client_alive || fail "the client ended when its reader went away"
[[ $(session_field state) == active ]] || fail "session state $(session_field state)"
topo_client_stop
[[ $CLIENT_STATUS == 0 ]] || fail "exit status $CLIENT_STATUS"
routes_restored
[[ $(session_field client_reason) == user_disconnect ]] || fail "client_reason $(session_field client_reason)"
[[ $(session_field state) != active ]] || fail "the billed session is still running"

echo "== 2. killed, then started again"
reset_world
tunnel_up_through_backend
RECORD=$WORK/config/Velkar/tunnel-record.json
BYPASS="^$TOPO_RELAY_IP dev $P-c0 proto 158 scope link metric 1 *$"
KILLED_SESSION=$(session_field session_id)
[[ -s $RECORD ]] || fail "no tunnel record while connected"
grep -q "\"$KILLED_SESSION\"" "$RECORD" || fail "the record does not name the session: $(cat "$RECORD")"
kill -KILL "$CLIENT_PID"
wait "$CLIENT_PID" 2>/dev/null
# The tunnel's own routes went with its interface; the bypass stayed.
topo_client_routes | grep -q "$BYPASS" || fail "no bypass left by the killed client: $(topo_client_routes)"
ip -n "$NS_CLIENT" route add "$TOPO_RELAY_IP" dev "$P-c0" metric 7 || fail "hand-made route"
ip -n "$NS_CLIENT" route add 203.0.113.64/26 via "$TOPO_RELAY_IP" proto static || fail "static route"
UPLINK=$(ip -n "$NS_CLIENT" -o link show "$P-c0" | cut -d: -f1)
python3 - "$RECORD" "$UPLINK" "$TOPO_RELAY_IP" <<'PY' || fail "planting routes in the record"
import json, sys
path, uplink, relay = sys.argv[1], int(sys.argv[2]), sys.argv[3]
record = json.load(open(path))
record["routes"] = [
    {"destination": "0.0.0.0/0", "interface": uplink, "next_hop": relay, "metric": 0},
    {"destination": "203.0.113.64/26", "interface": uplink, "next_hop": relay, "metric": 0},
    {"destination": "198.51.100.0/24", "interface": uplink, "next_hop": "0.0.0.0", "metric": 0},
] + record["routes"]
json.dump(record, open(path, "w"))
PY
PLANTED=("default via $TOPO_RELAY_IP dev $P-c0"
         "203.0.113.64/26 via $TOPO_RELAY_IP dev $P-c0 proto static"
         "198.51.100.0/24 dev $P-c0 proto kernel scope link src $TOPO_CLIENT_IP")
topo_start_bg ip -n "$NS_CLIENT" monitor route >"$WORK/monitor.log"
sleep 0.3
topo_client_connect --region eu
topo_wait_output '^\[Connected\]' 20 || fail "the second run did not connect"
# The first change to the relay's or the tunnel's routes is the killed run's bypass going.
first=$(grep -m1 -E "Velkar-Tunnel|$TOPO_RELAY_IP " "$WORK/monitor.log")
[[ $first =~ ^Deleted\ $TOPO_RELAY_IP\ dev\ $P-c0\ .*metric\ 1\ *$ ]] ||
  fail "first route change: '$first'"$'\n'"$(cat "$WORK/monitor.log")"
grep -q "metric 7" "$WORK/monitor.log" && fail "the hand-made route was touched"
topo_client_routes | grep -q "^$TOPO_RELAY_IP dev $P-c0 scope link metric 7" || fail "the hand-made route is gone"
for planted in "${PLANTED[@]}"; do
  topo_client_routes | grep -qxF -- "$planted " || topo_client_routes | grep -qxF -- "$planted" ||
    fail "a route named in the record but not the program's was deleted: $planted"$'\n'"$(topo_client_routes)"
done
grep -q "^Deleted.*\(default\|203.0.113.64\|198.51.100.0/24\)" "$WORK/monitor.log" && fail "a planted route changed"
[[ $(session_by_id "$KILLED_SESSION" state) != active ]] || fail "the killed run's session still runs"
[[ $(session_by_id "$KILLED_SESSION" client_reason) == failback_or_error ]] ||
  fail "killed session's client_reason $(session_by_id "$KILLED_SESSION" client_reason)"
[[ $(session_by_id "$KILLED_SESSION" tx_bytes) == 0 ]] || fail "killed session's counters must be 0"
topo_client_stop
[[ $CLIENT_STATUS == 0 ]] || fail "exit status $CLIENT_STATUS"
[[ -e $RECORD ]] && fail "the record outlived a clean stop: $(cat "$RECORD")"
ip -n "$NS_CLIENT" route del "$TOPO_RELAY_IP" dev "$P-c0" metric 7 || fail "the hand-made route is gone"
ip -n "$NS_CLIENT" route del 203.0.113.64/26 via "$TOPO_RELAY_IP" || fail "the static route is gone"
routes_restored
echo "PASS"

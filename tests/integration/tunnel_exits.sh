#!/usr/bin/env bash
# Ways out of a connected --connect run other than Ctrl+C, against a real relay
# and the stand-in backend, in namespaces:
#  1. standard output closed early (`--connect | head -n 1`): the client keeps
#     running with nobody reading; its Ctrl+C then restores the routes and ends
#     the billed session.
# usage: tunnel_exits.sh BUILD_DIR SOURCE_DIR (exit 77 when it cannot run)
set -uo pipefail
P=vk12-ex
. "$(dirname "$0")/lib/tunnel.bash"

client_alive() { kill -0 "$CLIENT_PID" 2>/dev/null; }

# Waits up to $2 s until the client's routes show a line matching $1.
wait_route() {
  local _
  for _ in $(seq $(( $2 * 10 ))); do topo_client_routes | grep -q -- "$1" && return 0; sleep 0.1; done
  return 1
}

echo "== 1. output closed by its reader"
topo_networks || fail "namespaces"
topo_relay || fail "relay"
topo_echo_servers
topo_client_files
topo_backend || fail "backend"
ROUTES_BEFORE=$(topo_client_routes)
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
echo "PASS"

#!/usr/bin/env bash
# An unprivileged user's --connect through the tunnel helper, against a real
# relay and the stand-in backend, in namespaces. Only the helper copy carries a
# capabilities (cap_net_admin and cap_sys_nice, as the .deb grants them); the
# client runs as uid nobody without any:
#  1. it connects through the helper: game UDP through the tunnel, the helper
#     holds those two alone and its tunnel thread runs SCHED_FIFO, the routes
#     carry the program's mark (proto 158); SIGINT restores the routes and ends
#     the billed session;
#  2. a helper granted cap_net_admin alone still connects, its tunnel thread an
#     ordinary one; SIGKILL of the client: the helper, left alone, restores the
#     routes and ends the billed session by itself, and removes its tunnel record.
# usage: tunnel_helper.sh BUILD_DIR SOURCE_DIR (exit 77 when it cannot run)
set -uo pipefail
P=vk21-hl
. "$(dirname "$0")/lib/tunnel.bash"
command -v setcap >/dev/null && command -v setpriv >/dev/null || { echo "SKIP: setcap/setpriv missing"; exit 77; }
[[ -x $BUILD/velkar-tunnel-helper ]] || { echo "SKIP: no tunnel helper built"; exit 77; }
USER_ID=65534

helper_pids() { pgrep -u $USER_ID -x velkar-tunnel-h; }
caps_of() { awk '/^Uid:/ {print $3} /^CapEff:/ {print $2}' "/proc/$1/status" | paste -sd' '; }
# The scheduling of process $1's tunnel thread: "policy nice" (policy 0 ordinary,
# 1 SCHED_FIFO, which it takes only while the machine's CPUs are all busy).
tunnel_thread_scheduling() {
  local task
  for task in /proc/$1/task/*; do
    [[ $(cat "$task/comm" 2>/dev/null) == velkar-tunnel ]] && { awk '{print $41, $19}' "$task/stat"; return 0; }
  done
  return 1
}

# Waits up to $1 s until no helper of the test user runs.
wait_helper_gone() {
  local _
  for _ in $(seq $(( $1 * 10 ))); do helper_pids >/dev/null || return 0; sleep 0.1; done
  return 1
}

tunnel_world
setcap cap_net_admin,cap_sys_nice+ep "$WORK/app/velkar-tunnel-helper" 2>/dev/null ||
  { echo "SKIP: no file capabilities on $WORK"; exit 77; }
chmod 755 "$WORK"
chown -R $USER_ID:$USER_ID "$WORK/config" "$WORK/home"
chmod 700 "$WORK/config"
# Without udev /dev/net/tun may be root's alone: the user's namespace gets a node
# like udev's (mode 0666) over it, in its own mount namespace (ip netns exec makes one).
tun_bind=()
if [[ $(stat -c %a /dev/net/tun) != 666 ]]; then
  mknod -m 666 "$WORK/tun" c 10 200 || fail "mknod"
  tun_bind=(sh -c 'mount --bind "$0" /dev/net/tun && exec "$@"' "$WORK/tun")
fi
# The latency probes of an unprivileged user use ICMP datagram sockets.
topo_in $NS_CLIENT sysctl -qw net.ipv4.ping_group_range="0 2147483647"

user_connect() {
  topo_start_bg ip netns exec $NS_CLIENT "${tun_bind[@]}" env -i PATH="$PATH" HOME="$WORK/config" \
    XDG_CONFIG_HOME="$WORK/config" USERPROFILE="$WORK/home" TKZ_API_URL="$BACKEND_URL" TKZ_AUTH_TOKEN="$TOKEN" \
    setpriv --reuid=$USER_ID --regid=$USER_ID --clear-groups -- "$WORK/app/velkar-client" --connect --region eu \
    >"$WORK/client.out" 2>"$WORK/client.err"
  CLIENT_PID=$LAST_PID
  topo_wait_output '^\[Connected\]' 20 || fail "no Connected status line"
  PROGRAM=$(pgrep -u $USER_ID -x velkar-client) || fail "velkar-client does not run as uid $USER_ID"
  HELPER=$(helper_pids) || fail "no tunnel helper runs for the client"
}

echo "== 1. connect through the helper, SIGINT"
user_connect
[[ $(caps_of "$PROGRAM") == "$USER_ID 0000000000000000" ]] || fail "the client runs as: $(caps_of "$PROGRAM")"
[[ $(caps_of "$HELPER") == "$USER_ID 0000000000801000" ]] || fail "the helper runs as: $(caps_of "$HELPER")"
[[ $(tunnel_thread_scheduling "$HELPER") =~ ^[01]\ -10$ ]] ||
  fail "the helper's tunnel thread scheduling: $(tunnel_thread_scheduling "$HELPER")"
routes=$(topo_client_routes)
grep -q "^192.0.2.0/24 dev Velkar-Tunnel proto 158 " <<<"$routes" || fail "no marked region route: $routes"
grep -q "^$TOPO_RELAY_IP dev $P-c0 proto 158 " <<<"$routes" || fail "no marked bypass route: $routes"
[[ $(topo_udp_once $TOPO_GAME_EU 36005) == ping-through ]] || fail "game UDP did not come back through the tunnel"
kill -INT "$PROGRAM"
wait "$CLIENT_PID"
CLIENT_STATUS=$?
[[ $CLIENT_STATUS == 0 ]] || fail "exit status $CLIENT_STATUS"
tail -n 1 "$WORK/client.out" | grep -q '^Stopped cleanly: \[Disconnected\]' ||
  fail "final line: $(tail -n 1 "$WORK/client.out")"
wait_helper_gone 5 || fail "the helper outlived its client"
routes_restored
[[ $(session_field state) != active ]] || fail "the billed session is still running"
[[ $(session_field client_reason) == user_disconnect ]] || fail "client_reason $(session_field client_reason)"

echo "== 2. the client killed: the helper cleans up alone"
"$BUILD/velkar-backend" admin --db "$BACKEND_DB" create-user demo2 demo-password --hours 5 >/dev/null ||
  fail "create-user"
TOKEN=$("$BUILD/velkar-backend" admin --db "$BACKEND_DB" issue-token demo2) || fail "issue-token"
setcap cap_net_admin+ep "$WORK/app/velkar-tunnel-helper" || fail "setcap"
user_connect
# Ordinary, at the helper's own nice value (whatever the test itself runs at).
[[ $(tunnel_thread_scheduling "$HELPER") == "0 $(awk '{print $19}' "/proc/$HELPER/stat")" ]] ||
  fail "without cap_sys_nice, scheduling $(tunnel_thread_scheduling "$HELPER")"
kill -KILL "$PROGRAM"
wait "$CLIENT_PID" 2>/dev/null
wait_helper_gone 15 || fail "the helper still runs 15 s after its client was killed"
routes_restored
read -r state reason < <("$BUILD/velkar-backend" admin --db "$BACKEND_DB" list-sessions --user demo2 |
  python3 -c 'import json, sys; s = json.loads(sys.stdin.readline()); print(s["state"], s["client_reason"])')
[[ $state != active && $reason == user_disconnect ]] || fail "the killed client's session: $state $reason"
[[ -e $WORK/config/Velkar/tunnel-record.json ]] && fail "the record outlived the helper's clean-up"
echo "PASS"

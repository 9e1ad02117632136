#!/usr/bin/env bash
# An unprivileged user's window connects through the tunnel helper, in the
# namespaces of the tunnel tests under Xvfb: only the helper copy carries
# cap_net_admin, the window runs as uid nobody without any capability. A click
# connects (game UDP through the tunnel); SIGKILL of the window leaves the helper
# to restore the routes and end the billed session by itself.
# usage: window_helper_linux.sh BUILD_DIR SOURCE_DIR (exit 77 when it cannot run)
set -uo pipefail
P=vk21-wh
. "$(dirname "$0")/lib/tunnel.bash"
. "$SRC/scripts/window-driver.bash"
for tool in Xvfb xdotool setcap setpriv; do command -v $tool >/dev/null || { echo "SKIP: $tool missing"; exit 77; }; done
[[ -x $BUILD/velkar-tunnel-helper && -x $BUILD/velkar-client-window ]] || { echo "SKIP: programs not built"; exit 77; }
USER_ID=65534

xvfb_pid=""
trap 'window_stop; [[ -n $xvfb_pid ]] && kill $xvfb_pid 2>/dev/null; topo_cleanup; rm -rf "$WORK"' EXIT
start_xvfb 221 260

tunnel_world
window_settings "$BACKEND_URL" "$TOKEN"
setcap cap_net_admin+ep "$WORK/app/velkar-tunnel-helper" 2>/dev/null ||
  { echo "SKIP: no file capabilities on $WORK"; exit 77; }
chmod 755 "$WORK"
chown -R $USER_ID:$USER_ID "$WORK/config" "$WORK/home"
chmod 700 "$WORK/config" "$WORK/config/Velkar"
tun_bind=()
if [[ $(stat -c %a /dev/net/tun) != 666 ]]; then
  mknod -m 666 "$WORK/tun" c 10 200 || fail "mknod"
  tun_bind=(sh -c 'mount --bind "$0" /dev/net/tun && exec "$@"' "$WORK/tun")
fi
topo_in $NS_CLIENT sysctl -qw net.ipv4.ping_group_range="0 2147483647"
WINDOW_RUNNER=("${tun_bind[@]}" setpriv --reuid=$USER_ID --regid=$USER_ID --clear-groups --)
SHOTS=$WORK/shots
helper_pids() { pgrep -u $USER_ID -x velkar-tunnel-h; }

window_start || fail "window"
[[ $(awk '/^Uid:/ {print $3} /^CapEff:/ {print $2}' "/proc/$WINDOW_PID/status" | paste -sd' ') == \
   "$USER_ID 0000000000000000" ]] || fail "the window runs as: $(grep -E '^(Uid|CapEff):' "/proc/$WINDOW_PID/status")"
window_wait_look look_account_arrived 15 || fail "the account did not arrive (balance pill)"
window_click 316 252
window_wait_look look_connected 20 || fail "the state pill did not turn green: $(cat "$WORK/window.err")"
helper=$(helper_pids) || fail "no tunnel helper runs for the window"
grep -q "^192.0.2.0/24 dev Velkar-Tunnel proto 158 " <<<"$(topo_client_routes)" || fail "no marked region route"
[[ $(topo_udp_once $TOPO_GAME_EU 36005) == ping-through ]] || fail "game UDP did not come back through the tunnel"

kill -KILL "$WINDOW_PID"
wait "$WINDOW_PID" 2>/dev/null
WINDOW_PID=""
for _ in $(seq 150); do helper_pids >/dev/null || break; sleep 0.1; done
helper_pids >/dev/null && fail "the helper still runs 15 s after the window was killed"
routes_restored
[[ $(session_field state) != active ]] || fail "the billed session is still running"
[[ $(session_field client_reason) == user_disconnect ]] || fail "client_reason $(session_field client_reason)"
echo "PASS"

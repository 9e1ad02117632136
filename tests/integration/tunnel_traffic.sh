#!/usr/bin/env bash
# velkar-client --connect through the backend path to a wireguard-go relay, in
# namespaces: game UDP passes both ways, TCP and other UDP ports are filtered out,
# the bypass and region routes exist only while connected, a server named in the
# appended Player.log gets a /32 route, SIGINT restores the routes exactly, and
# the backend records the stop with the reason and non-zero counters.
# usage: tunnel_traffic.sh BUILD_DIR SOURCE_DIR (exit 77 when it cannot run)
set -uo pipefail
P=vk6b-tt
. "$(dirname "$0")/lib/tunnel.bash"

tunnel_up_through_backend
routes=$(topo_client_routes)
grep -q "^192.0.2.0/24 dev Velkar-Tunnel .*metric 5" <<<"$routes" || fail "no region route: $routes"
grep -q "^$TOPO_RELAY_IP dev $P-c0 .*metric 1" <<<"$routes" || fail "no relay bypass route: $routes"

[[ $(topo_udp_once $TOPO_GAME_EU 36005) == ping-through ]] || fail "game UDP did not come back through the tunnel"
[[ -z $(topo_udp_once $TOPO_GAME_EU 9999) ]] || fail "UDP to a non-game port passed the filter"
topo_tcp_connects $TOPO_GAME_EU 36005 && fail "TCP to a game port passed the filter"
# Outside the tunnel both still work directly.
[[ $(topo_udp_once $TOPO_GAME_DIRECT 9999) == ping-through ]] || fail "direct UDP broken"
topo_tcp_connects $TOPO_GAME_DIRECT 36005 || fail "direct TCP broken"

echo "[Network] ConnectUpdater.GetAddress completed id=Game host=lobby-eu-7.test addresses=$TOPO_GAME_LEARNED" \
  >>"$WORK/home/Game/Player.log"
echo "[Network] ConnectUpdater.GetAddress completed id=Game host=lobby-us-1.test addresses=203.0.113.50" \
  >>"$WORK/home/Game/Player.log"
for _ in $(seq 30); do topo_client_routes | grep -q "^$TOPO_GAME_LEARNED dev Velkar-Tunnel" && break; sleep 0.1; done
topo_client_routes | grep -q "^$TOPO_GAME_LEARNED dev Velkar-Tunnel" || fail "learned route missing"
topo_client_routes | grep -q "^203.0.113.50 " && fail "a server of another host pattern was routed"
[[ $(topo_udp_once $TOPO_GAME_LEARNED 36005) == ping-through ]] || fail "no traffic to the learned server"
topo_wait_output '(+1 log)' 5 || fail "status line does not count the learned route"

topo_client_stop
[[ $CLIENT_STATUS == 0 ]] || fail "exit status $CLIENT_STATUS"
tail -n 2 "$WORK/client.out" | head -1 | grep -q '^Ctrl+C received — rolling back' || fail "no roll-back line"
tail -n 1 "$WORK/client.out" | grep -qx 'Stopped cleanly: \[Disconnected\] ตัดการเชื่อมต่อแล้ว (คืนค่าเส้นทางปกติ)' ||
  fail "final line: $(tail -n 1 "$WORK/client.out")"
routes_restored

[[ $(session_field end_reason) == user_disconnect ]] || fail "end_reason $(session_field end_reason)"
[[ $(session_field client_reason) == user_disconnect ]] || fail "client_reason $(session_field client_reason)"
(( $(session_field tx_bytes) > 0 && $(session_field rx_bytes) > 0 )) || fail "counters not reported"
[[ $(session_field relay_peer) == False ]] || fail "relay peer left behind"
echo "PASS"

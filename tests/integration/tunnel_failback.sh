#!/usr/bin/env bash
# The three failback rules against a real relay, in namespaces:
#  1. a relay that never answers (unknown client key): Failback after 10 s;
#  2. a relay that goes silent (wireguard-go stopped): one forced handshake after
#     25 s, Failback 10 s later, the billed session stopped with failback_or_error;
#  3. a heartbeat reply saying the credit is used up: Failback with the credit
#     text, the session ended as credit_exhausted.
# Each run ends by itself with exit status 0 and the routes as before.
# usage: tunnel_failback.sh BUILD_DIR SOURCE_DIR (exit 77 when it cannot run)
set -uo pipefail
P=vk6b-tf
. "$(dirname "$0")/lib/tunnel.bash"

final_line_is() {
  local last
  last=$(tail -n 1 "$WORK/client.out")
  [[ $last == "Stopped cleanly: [Failback] $1" ]] || fail "final line: $last"
  grep -q '^Ctrl+C received' "$WORK/client.out" && fail "roll-back line without Ctrl+C"
  [[ $CLIENT_STATUS == 0 ]] || fail "exit status $CLIENT_STATUS"
}

reset_world() {
  topo_cleanup
  rm -rf "${WORK:?}"/*
}

echo "== 1. relay never answers"
topo_networks || fail "namespaces"
topo_relay || fail "relay"
topo_client_files
ROUTES_BEFORE=$(topo_client_routes)
cat >"$WORK/never.conf" <<EOF2
[Interface]
PrivateKey = $(wg genkey)
Address = 10.66.0.9/32
[Peer]
PublicKey = $(wg genkey | wg pubkey)
Endpoint = $TOPO_RELAY_IP:51820
EOF2
topo_client_connect "$WORK/never.conf" --region eu
topo_wait_output '^\[Connecting\]' 10 || fail "no Connecting line"
wait_client_end 20
final_line_is "อุโมงค์ไม่ตอบสนองใน 10 วินาที: สลับกลับเน็ตปกติให้อัตโนมัติแล้ว"
routes_restored

echo "== 2. relay goes silent"
reset_world
tunnel_up_through_backend
kill -STOP "$RELAY_WG_PID"
wait_client_end 60
kill -CONT "$RELAY_WG_PID"
final_line_is "ขาดการเชื่อมต่อจากโหนดปลายทาง: ถอดอุโมงค์กลับเน็ตปกติอัตโนมัติแล้ว"
routes_restored
[[ $(session_field client_reason) == failback_or_error ]] || fail "client_reason $(session_field client_reason)"
[[ $(session_field tx_bytes) == 0 && $(session_field rx_bytes) == 0 ]] || fail "failback counters must be 0"

echo "== 3. credit used up"
reset_world
BACKEND_ARGS="--manual-clock --session-timeout-secs 18000" tunnel_up_through_backend
# Five hours of credit, exactly the expiry window a start needs; five hours pass
# at the backend before the first heartbeat (30 s after the loop started), so
# the session has not expired yet and that heartbeat takes the last second.
topo_in $NS_CLIENT python3 -c '
import sys, urllib.request
req = urllib.request.Request(sys.argv[1] + "/v1/test/clock", data=b"{\"advance_secs\":18000}",
                             headers={"Content-Type": "application/json"}, method="POST")
urllib.request.urlopen(req, timeout=5).read()' "$BACKEND_URL" || fail "clock advance"
wait_client_end 45
final_line_is "เครดิตชั่วโมงใช้งานหมดแล้ว: สลับกลับเน็ตปกติให้อัตโนมัติ"
routes_restored
[[ $(session_field end_reason) == credit_exhausted ]] || fail "end_reason $(session_field end_reason)"
[[ $(session_field client_reason) == failback_or_error ]] || fail "client_reason $(session_field client_reason)"
(( $(session_field heartbeats) >= 1 )) || fail "no heartbeat recorded"
echo "PASS"

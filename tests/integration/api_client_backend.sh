#!/usr/bin/env bash
# Every ApiClient operation against the stand-in backend on loopback: replies,
# error codes and their Thai messages, 401/402/429, an unreachable backend, and
# an HTTPS backend whose certificate the client does not trust.
# usage: api_client_backend.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
backend=$build/velkar-backend
probe=$build/api_client_probe
for f in "$backend" "$probe"; do [[ -x $f ]] || { echo "$f not built"; exit 77; }; done
command -v openssl >/dev/null || { echo "openssl missing"; exit 77; }

work=$(mktemp -d -t vk3c-api.XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }
# expect LINE PATTERN: the probe's line must match the extended regex.
expect() { [[ $1 =~ $2 ]] || fail "got '$1', want /$2/"; }

# start_backend NAME ARGS...: runs serve and sets url_NAME from its first line.
start_backend() {
  local name=$1; shift
  "$backend" serve --db "$work/$name.db" --port 0 "$@" > "$work/$name.out" 2> "$work/$name.err" &
  pids+=($!)
  for _ in $(seq 100); do [[ -s $work/$name.out ]] && break; sleep 0.1; done
  local addr
  addr=$(sed -n 's/^listening on //p' "$work/$name.out")
  [[ -n $addr ]] || { cat "$work/$name.err" >&2; fail "backend $name did not start"; }
  printf -v "url_$name" '%s' "http://$addr"
}

key() { head -c 32 /dev/urandom | base64; }
relay_key=$(key)
cat > "$work/nodes.json" <<JSON
[{"id":"eu-1","name":"Test EU","region":"eu","country":"DE","probe_ip":"192.0.2.10",
  "public_key":"$relay_key","endpoint":"192.0.2.10:51820","recommended":true},
 {"id":"us-1","name":"Test US","region":"us","probe_ip":"198.51.100.10",
  "public_key":"$relay_key","endpoint":"198.51.100.10:51820","status":"offline"}]
JSON

start_backend main --nodes "$work/nodes.json" --password-iterations 1000 --auth-attempts 0
url=$url_main
admin() { "$backend" admin --db "$work/main.db" "$@"; }
admin add-invite BETA1 --uses 1 --hours 5 >/dev/null

expect "$("$probe" "$url/" "" health)" '^OK reachable=1$'

# Sign-in family.
out=$("$probe" "$url" "" register alice secret1 BETA1)
expect "$out" '^OK token=vkt_[0-9a-f]+ id=[^ ]+ username=alice display_name=alice balance_secs=25200$'
expect "$("$probe" "$url" "" register alice secret1 "")" \
  '^ERR status=409 rate_limited=0 retry=60 message=ชื่อผู้ใช้นี้มีคนใช้แล้ว กรุณาใช้ชื่ออื่น$'
expect "$("$probe" "$url" "" register ab secret1 "")" \
  '^ERR status=400 rate_limited=0 retry=60 message=ชื่อผู้ใช้ต้องยาว 3-32 ตัวอักษร \(a-z, 0-9, \., _, -\)$'
expect "$("$probe" "$url" "" register carol 123 "")" '^ERR status=400 .* message=รหัสผ่านต้องมีอย่างน้อย 6 ตัวอักษร$'
expect "$("$probe" "$url" "" login alice wrong1)" '^ERR status=401 rate_limited=0 retry=60 message=ชื่อผู้ใช้หรือรหัสผ่านไม่ถูกต้อง$'
expect "$("$probe" "$url" "" login "" "")" '^ERR status=400 .* message=กรุณากรอกชื่อผู้ใช้และรหัสผ่าน$'
out=$("$probe" "$url" "" login alice secret1)
expect "$out" '^OK token=vkt_[0-9a-f]+ .* username=alice '
token=$(sed 's/^OK token=\([^ ]*\) .*/\1/' <<<"$out")
expect "$("$probe" "$url" "" redeem BETA1 "")" '^ERR status=409 .* message=รหัสเชิญนี้ถูกใช้ครบจำนวนแล้ว$'
expect "$("$probe" "$url" "" redeem NOPE "")" '^ERR status=400 .* message=รหัสเชิญไม่ถูกต้อง กรุณาตรวจสอบอีกครั้ง$'
admin add-invite BETA2 --uses 1 --hours 3 >/dev/null
expect "$("$probe" "$url" "" redeem BETA2 'Ann "the" Gamer')" \
  '^OK token=vkt_[0-9a-f]+ id=[^ ]+ username=beta-[0-9a-f]+ display_name=Ann "the" Gamer balance_secs=10800$'

# Bootstrap.
expect "$("$probe" "$url" "$token" bootstrap)" '^OK user=alice balance_secs=25200 nodes=eu-1,us-1$'
expect "$("$probe" "$url" "vkt_bogus" bootstrap)" '^ERR UNAUTHORIZED_401$'

# A billed session: start, heartbeat, stop; then the session operations' failures.
client_key=$(key)
out=$("$probe" "$url" "$token" start rob-run eu eu-1 "$client_key")
expect "$out" "^OK session=[^ ]+ node=eu-1 endpoint=192.0.2.10:51820 tunnel_ip=10\.66\.0\.2/32 mtu=1380 keepalive=25 balance_secs=25200$"
session=$(sed 's/^OK session=\([^ ]*\) .*/\1/' <<<"$out")
expect "$("$probe" "$url" "$token" heartbeat "$session" 100 200 - 0)" '^OK ok=1 balance_secs=[0-9]+ continue=1$'
expect "$("$probe" "$url" "$token" heartbeat "$session" 300 400 23 1.5)" '^OK ok=1 balance_secs=[0-9]+ continue=1$'
expect "$("$probe" "$url" "$token" stop "$session" user_disconnect 300 400)" '^OK ok=1 total_billed_secs=[0-9]+ balance_secs=[0-9]+$'
session_row=$(admin show-session "$session")
[[ $session_row == *'"user_disconnect"'* && $session_row == *'"tx_bytes":300'* ]] || fail "session row: $session_row"
expect "$("$probe" "$url" "$token" heartbeat "$session" 1 1 - 0)" '^ERR heartbeat failed \(HTTP 409\): \{.*"session_not_active".*\}$'
expect "$("$probe" "$url" "$token" stop nope user_disconnect 0 0)" '^ERR stop_session failed \(HTTP 404\): \{.*"session_not_found".*\}$'
expect "$("$probe" "$url" "vkt_bogus" heartbeat "$session" 1 1 - 0)" '^ERR heartbeat failed \(HTTP 401\): '
expect "$("$probe" "$url" "vkt_bogus" start rob-run eu eu-1 "$(key)")" '^ERR เซสชันหมดอายุ กรุณาเข้าสู่ระบบใหม่อีกครั้ง$'
expect "$("$probe" "$url" "$token" start rob-run eu nowhere "$(key)")" '^ERR start_session failed \(HTTP 404\): \{.*"node_unavailable".*\}$'
expect "$("$probe" "$url" "$token" start rob-run us us-1 "$(key)")" '^ERR start_session failed \(HTTP 503\): '
admin create-user bob secret1 --hours 0 >/dev/null
bob=$(admin issue-token bob)
expect "$("$probe" "$url" "$bob" start rob-run eu eu-1 "$(key)")" '^ERR เครดิตชั่วโมงไม่พอ กรุณาเติมเครดิตผ่านเมนูเติมชั่วโมง$'

# Top-up orders.
expect "$("$probe" "$url" "$token" order starter_30h)" \
  '^OK order=[^ ]+ pack=starter_30h amount_thb=29 hours=30 status=pending qr_rows=[1-9][0-9]+ payload_prefix=000201$'
expect "$("$probe" "$url" "$token" order nope_1h)" '^ERR เกิดข้อผิดพลาดจากเซิร์ฟเวอร์ \(invalid_pack\)$'
expect "$("$probe" "$url" "vkt_bogus" order starter_30h)" '^ERR เซสชันหมดอายุ กรุณาเข้าสู่ระบบใหม่อีกครั้ง$'

# Sign-out revokes the token.
expect "$("$probe" "$url" "$token" logout)" '^OK$'
expect "$("$probe" "$url" "$token" bootstrap)" '^ERR UNAUTHORIZED_401$'

# Rate limiting: the second attempt within the window is refused with a wait.
start_backend limited --password-iterations 1000 --auth-attempts 1 --auth-window-secs 60
"$probe" "$url_limited" "" login nobody secret1 >/dev/null
expect "$("$probe" "$url_limited" "" login nobody secret1)" \
  '^ERR status=429 rate_limited=1 retry=([1-9][0-9]*) message=ลองบ่อยเกินไป กรุณารออีก [1-9][0-9]* วินาทีแล้วลองใหม่$'

# An HTTPS backend whose certificate no trusted CA signed is refused.
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/tls.key" -out "$work/tls.pem" -days 2 \
  -subj /CN=localhost -addext subjectAltName=DNS:localhost >/dev/null 2>&1
start_backend tls --cert "$work/tls.pem" --key "$work/tls.key"
tls_url=${url_tls/http:\/\/127.0.0.1/https://localhost}
expect "$("$probe" "$tls_url" "x" bootstrap)" "^ERR request to ${tls_url//./\\.}/v1/bootstrap failed: .*[Cc]ertificate"
expect "$("$probe" "$tls_url" "" health)" '^ERR unreachable$'

# An unreachable backend: the fixed Thai texts, the transport's text for the rest.
kill "${pids[0]}"; wait "${pids[0]}" 2>/dev/null || true
expect "$("$probe" "$url" "" health)" '^ERR unreachable$'
expect "$("$probe" "$url" "" login alice secret1)" \
  '^ERR status=0 rate_limited=0 retry=60 message=ไม่สามารถเชื่อมต่อเซิร์ฟเวอร์ Velkar ได้ กรุณาตรวจสอบอินเทอร์เน็ตหรือเปิดเซิร์ฟเวอร์$'
expect "$("$probe" "$url" "t" order starter_30h)" '^ERR ไม่สามารถสร้าง QR PromptPay ได้ \(ติดต่อเซิร์ฟเวอร์ไม่ได้\)$'
expect "$("$probe" "$url" "t" bootstrap)" "^ERR request to ${url//./\\.}/v1/bootstrap failed: "
expect "$("$probe" "$url" "t" stop s user_disconnect 0 0)" "^ERR request to ${url//./\\.}/v1/sessions/stop failed: "
expect "$("$probe" "$url" "t" logout)" '^OK$'
echo "api_client_backend: all operations behaved"

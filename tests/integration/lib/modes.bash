# Shared by the console-mode scripts: a private copy of the program with its own
# profile and settings, run with a clean environment.

# make_app DIR EXE: DIR/app holds a copy of EXE (and of the programs it starts);
# DIR/home is the user profile, DIR/xdg the settings folder (empty), DIR/work the
# current directory.
make_app() {
  local dir=$1 exe=$2
  mkdir -p "$dir/app/profiles" "$dir/home" "$dir/xdg" "$dir/work"
  cp "$exe" "$dir/app/"
  # Linux: the window program and the tunnel helper that velkar-client starts,
  # looked for beside it.
  local companion
  for companion in velkar-client-window velkar-tunnel-helper; do
    [[ -x $(dirname "$exe")/$companion ]] && cp "$(dirname "$exe")/$companion" "$dir/app/"
  done
  return 0
}

# test_profile FILE EU_PROBE: a profile like the built-in one whose eu probe is
# EU_PROBE (no eu region at all when EU_PROBE is "-"); the us probe is 127.0.0.1.
test_profile() {
  local file=$1 probe=$2 eu=""
  if [ "$probe" != "-" ]; then
    eu='"eu": {"label": "Test EU", "probe_ip": "'"$probe"'", "subnets": ["198.51.100.0/24", "203.0.113.0/25"],
             "udp_ports": ["36000-36020"], "hostname_contains": ["-eu-"]},'
  fi
  cat >"$file" <<JSON
{"schema_version": 1, "game_id": "rob-run", "display_name": "ROB RUN Test", "process_name": "ROB RUN.exe",
 "player_log_rel_path": "AppData\\\\LocalLow\\\\Kefir\\\\ROB RUN\\\\Player.log",
 "recommended_mtu": 1380, "max_observed_packet_bytes": 1230,
 "regions": {$eu
   "us": {"label": "Test US", "probe_ip": "127.0.0.1", "subnets": ["203.0.113.128/25"],
          "udp_ports": ["36500-36510"], "hostname_contains": []}},
 "always_exclude_subnets": [{"cidr": "192.0.2.128/25", "reason": "voice"}]}
JSON
}

# Working-set figures and round-trip times vary from run to run.
mask_figures() {
  sed -E -e 's/^(Working Set  : )[0-9]+\.[0-9]{2}/\1N.NN/' -e 's/(ram_mb=)[0-9]+\.[0-9]{2}/\1N.NN/' \
    -e 's/Some\("[0-9]+ ms"\)/Some("N ms")/'
}

failures=0
# expect_same NAME EXPECTED ACTUAL
expect_same() {
  if [ "$2" != "$3" ]; then
    echo "FAIL: $1"
    diff <(printf '%s\n' "$2") <(printf '%s\n' "$3") | sed 's/^/    /'
    failures=$((failures + 1))
  else
    echo "ok: $1"
  fi
}

# start_backend DIR BUILD [SERVE_OPTION...]: the stand-in backend on loopback with
# the test nodes (probe addresses on 127.0.0.0/8 only), sign-in attempts unlimited
# unless an option says otherwise; sets api_url, backend_pid.
start_backend() {
  local dir=$1 build=$2 key
  shift 2
  key=$(head -c 32 /dev/urandom | base64)
  cat >"$dir/nodes.json" <<JSON
[{"id": "eu-1", "name": "Frankfurt 1", "region": "eu", "country": "DE", "probe_ip": "127.0.0.1",
  "public_key": "$key", "endpoint": "127.0.0.1:51820", "recommended": true},
 {"id": "eu-2", "name": "Lux 2", "region": "EU", "country": "LU", "probe_ip": "127.0.0.2",
  "public_key": "$key", "endpoint": "127.0.0.1:51821", "max_peers": 0, "estimated_game_ms": 300},
 {"id": "us-1", "name": "Ashburn 1", "region": "us", "country": "US", "probe_ip": "127.0.0.1",
  "public_key": "$key", "endpoint": "127.0.0.1:51822"}]
JSON
  "$build/velkar-backend" serve --db "$dir/backend.db" --port 0 --nodes "$dir/nodes.json" \
    --password-iterations 1000 --auth-attempts 0 "$@" >"$dir/backend.out" 2>"$dir/backend.err" &
  backend_pid=$!
  for _ in $(seq 100); do grep -q '^listening on ' "$dir/backend.out" 2>/dev/null && break; sleep 0.1; done
  api_url="http://$(sed -n 's/^listening on //p' "$dir/backend.out")"
  [ "$api_url" != "http://" ]
}

backend_admin() { "$build/velkar-backend" admin --db "$tmp/backend.db" "$@"; }

# run_api_cases RUN: the API-check and simulated-session cases, with RUN the
# command that runs the program with its arguments (env assignments first).
run_api_cases() {
  local run=$1 token out err rc
  backend_admin create-user alice secret123 --hours 1.5 --display-name Alice >/dev/null
  token=$(backend_admin issue-token alice)
  backend_admin add-invite VK5-GOOD --uses 1 --hours 2 >/dev/null

  out=$($run "" "" --api-check 2>"$tmp/err"); rc=$?
  expect_same "api-check without a token refuses" "1||ERROR: Set TKZ_API_URL + TKZ_AUTH_TOKEN or place velkar.json next to velkar-client.exe" \
    "$rc|$out|$(cat "$tmp/err")"
  out=$($run "$api_url" "vkt_wrong" --api-check 2>"$tmp/err"); rc=$?
  expect_same "api-check with a revoked token" "1||API_CHECK_FAILED: UNAUTHORIZED_401" "$rc|$out|$(cat "$tmp/err")"

  out=$($run "$api_url" "$token" --api-check --region eu 2>"$tmp/err"); rc=$?
  out=$(mask_figures <<<"$out" | sed -E 's/local_rtt=Some\([0-9.]+\)ms/local_rtt=Some(R)ms/; s/score=[0-9.]+ms( ?)$/score=S\1/; ')
  expect_same "api-check ranks the eu nodes" "0|API_CHECK_OK user=Alice balance_secs=5400 balance_hours=1.50 nodes=3
  Rank #1: eu-1 (Frankfurt 1) local_rtt=Some(R)ms est_game=160ms score=S
  Rank #2: eu-2 (Lux 2) local_rtt=Some(R)ms est_game=300ms score=S
Working Set  : N.NN MB|" "$rc|$out|$(cat "$tmp/err")"
  out=$($run "$api_url" "$token" --api-check --region asia 2>&1); rc=$?
  expect_same "api-check for a region without nodes" "0|API_CHECK_OK user=Alice balance_secs=5400 balance_hours=1.50 nodes=3
Working Set  : N.NN MB" "$rc|$(mask_figures <<<"$out")"
  out=$($run "$api_url" "$token" --api-check --region 2>&1); rc=$?
  expect_same "--region as the last word: the preferred region (eu)" "0|2" "$rc|$(grep -c 'Rank #' <<<"$out")"

  out=$($run "$api_url" "" --simulate-session 2>"$tmp/err"); rc=$?
  expect_same "simulate without a token" "1||SIMULATE_BOOTSTRAP_FAILED: UNAUTHORIZED_401" "$rc|$out|$(cat "$tmp/err")"
  out=$($run "$api_url" "$token" --simulate-session --region asia 2>"$tmp/err"); rc=$?
  expect_same "simulate in a region without nodes" "1||SIMULATE_NO_NODES_FOR_REGION: asia" "$rc|$out|$(cat "$tmp/err")"

  out=$($run "$api_url" "$token" --simulate-session 2>"$tmp/err"); rc=$?
  expect_same "simulated session: exit status and stderr" "0|" "$rc|$(cat "$tmp/err")"
  check_session_lines "simulated session" "$out" ""

  out=$($run "$api_url" "" --simulate-session --redeem VK5-NOPE 2>"$tmp/err"); rc=$?
  expect_same "redeem of an unknown code" "1||1" "$rc|$out|$(grep -c '^SIMULATE_REDEEM_FAILED: .' "$tmp/err")"
  out=$($run "$api_url" "" --simulate-session --redeem vk5-good --name Tester 2>"$tmp/err"); rc=$?
  expect_same "redeem: exit status and stderr" "0|" "$rc|$(cat "$tmp/err")"
  check_session_lines "redeemed session" "$out" "REDEEM_OK user=Tester balance_secs=7200"
}

# The three session lines (after an optional first line), with figures that
# vary checked by form; the pause before the heartbeat bills at least 2 s.
check_session_lines() {
  local name=$1 out=$2 first=$3 expected billed
  expected='^SESSION_START_OK session=[^ ]+ node=eu-1 endpoint=127\.0\.0\.1:51820 tunnel_ip=10\.66\.0\.[0-9]+ mtu=1380
HEARTBEAT_OK ok=true continue=true balance_secs=[0-9]+
SESSION_STOP_OK ok=true billed_secs=[0-9]+ balance_secs=[0-9]+ ram_mb=[0-9]+\.[0-9]{2}$'
  if [ -n "$first" ]; then
    expect_same "$name: first line" "$first" "$(head -n 1 <<<"$out")"
    out=$(tail -n +2 <<<"$out")
  fi
  if [ "$(wc -l <<<"$out")" = 3 ] && [[ "$out" =~ $expected ]]; then echo "ok: $name: lines"; else
    echo "FAIL: $name: lines"; printf '    %s\n' "$out"; failures=$((failures + 1)); fi
  billed=$(sed -n 's/.*billed_secs=\([0-9]*\).*/\1/p' <<<"$out")
  expect_same "$name: billed at least the 2 s pause" yes "$([ "${billed:-0}" -ge 2 ] && echo yes || echo no)"
}

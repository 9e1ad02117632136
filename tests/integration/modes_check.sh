#!/usr/bin/env bash
# "--check" as a process, byte for byte, inside a network namespace of its own
# (no route out): the built-in profile's public probe address is never reached.
# 192.0.2.10 is a local address there (answers); 192.0.2.99 lies behind a veth
# link whose far end has no address, so it never answers.
set -u
build=$(cd "$1" && pwd)
src=$2
. "$src/tests/integration/lib/modes.bash"
exe=$build/velkar-client
[ -x "$exe" ] || { echo "no $exe"; exit 77; }
[ "$(id -u)" = 0 ] || { echo "needs root"; exit 77; }
ns=vk5chk$$
tmp=$(mktemp -d -t vk5-check.XXXXXX)
cleanup() { ip netns del "$ns" 2>/dev/null; rm -rf "$tmp"; }
trap cleanup EXIT
ip netns add "$ns" || exit 77
inns() { ip netns exec "$ns" "$@"; }
inns ip link set lo up
inns ip link add vk5a type veth peer name vk5b || exit 77
inns ip addr add 192.0.2.10/24 dev vk5a
inns ip link set vk5a up
inns ip link set vk5b up

make_app "$tmp" "$exe"
log_dir="$tmp/home/AppData/LocalLow/Kefir/ROB RUN"
run_check() {
  (cd "$tmp/work" && inns env -i PATH="$PATH" HOME="$tmp/home" USERPROFILE="$tmp/home" XDG_CONFIG_HOME="$tmp/xdg" \
    "$@" "$tmp/app/velkar-client" --check)
}
# checked NAME [VAR=VALUE...]: runs --check, which must exit 0; sets out to its
# report with the figures masked.
checked() {
  local name=$1 rc
  shift
  out=$(run_check "$@")
  rc=$?
  out=$(mask_figures <<<"$out")
  expect_same "$name: exit status" 0 "$rc"
}

# 1. Built-in profile, no settings, no log, nothing answers.
checked "built-in profile, offline"
expect_same "built-in profile, offline" "=== Velkar Client v0.4.0 Self-Check ===
Game Profile : ROB RUN (v1, MTU 1380, L4 filter=true)
  Region [eu] Europe (Luxembourg): 5 subnets (probe 178.107.15.39)
  Region [us] North America (East US): 2 subnets (probe 178.107.13.212)
  Excluded   : 4 rules (AWS Mumbai Voice & Tokyo protected)
Backend Cfg  : https://api.velkar.example (auth=OFFLINE)
Admin Rights : YES
TUN Device   : /dev/net/tun (FOUND)
WG Config    : Not found (optional when Backend velkar.json is set) (AllowedIPs overridden by rob-run.json split-tunnel)
Player.log   : Not found at $log_dir/Player.log
Live Ping EU : 178.107.15.39 -> None
Working Set  : N.NN MB (Target: < 20.00 MB)" "$out"

# 2. Test profile with an answering eu probe, settings from the environment, a log with events.
test_profile "$tmp/app/profiles/rob-run.json" 192.0.2.10
mkdir -p "$log_dir"
printf '%s\r\n' "[Network] ConnectUpdater.GetPing completed id=R address=1.2.3.4 ping=57" \
  "noise" "[Network] ConnectUpdater.GetAddress completed id=Lobby host=lobby-eu-1 addresses=198.51.100.7, 198.51.100.8." \
  "not network" >"$log_dir/Player.log"
touch "$tmp/app/velkar-poc-eu.conf"
checked "test profile, answering probe" TKZ_API_URL=http://127.0.0.1:9 TKZ_AUTH_TOKEN=tok
expect_same "test profile, answering probe, environment settings" "=== Velkar Client v0.4.0 Self-Check ===
Game Profile : ROB RUN Test (v1, MTU 1380, L4 filter=true)
  Region [eu] Test EU: 2 subnets (probe 192.0.2.10)
  Region [us] Test US: 1 subnets (probe 127.0.0.1)
  Excluded   : 1 rules (AWS Mumbai Voice & Tokyo protected)
Backend Cfg  : http://127.0.0.1:9 (auth=SET)
Admin Rights : YES
TUN Device   : /dev/net/tun (FOUND)
WG Config    : $tmp/app/velkar-poc-eu.conf (AllowedIPs overridden by rob-run.json split-tunnel)
Player.log   : FOUND (Some(ServerResolved { role: \"Lobby\", hostname: \"lobby-eu-1\", primary_ip: 198.51.100.7, fallback_ip: Some(198.51.100.8) }))
Live Ping EU : 192.0.2.10 -> Some(\"N ms\")
Working Set  : N.NN MB (Target: < 20.00 MB)" "$out"

# 3. A silent eu probe, settings from velkar.json beside the program, a log without events.
test_profile "$tmp/app/profiles/rob-run.json" 192.0.2.99
printf '{"api_base_url": "http://127.0.0.1:9", "auth_token": "tok", "enforce_l4_filter": false}' >"$tmp/app/velkar.json"
printf 'nothing to see\n' >"$log_dir/Player.log"
checked "velkar.json and log without events"
expect_same "velkar.json and log without events" "Game Profile : ROB RUN Test (v1, MTU 1380, L4 filter=false)
Backend Cfg  : $tmp/app/velkar.json (auth=SET)
Player.log   : FOUND (None)
Live Ping EU : 192.0.2.99 -> None" "$(grep -E '^(Game Profile|Backend Cfg|Player.log|Live Ping)' <<<"$out")"

# 4. No eu region: no live ping line; USERPROFILE and HOME unset: no log line.
test_profile "$tmp/app/profiles/rob-run.json" -
out=$(cd "$tmp/work" && inns env -i PATH="$PATH" XDG_CONFIG_HOME="$tmp/xdg" "$tmp/app/velkar-client" --check)
expect_same "no eu region, no user profile: exit status" 0 "$?"
expect_same "no eu region, no user profile" "" "$(grep -E '^(Live Ping|Player.log)' <<<"$out")"
expect_same "still ends with the working set" 1 "$(tail -n 1 <<<"$out" | grep -c '^Working Set  : ')"

[ "$failures" = 0 ]

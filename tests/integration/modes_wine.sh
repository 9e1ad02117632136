#!/usr/bin/env bash
# The Windows build's console modes under Wine: "--check", "--watch-log",
# "--api-check" and "--simulate-session", byte for byte where the figures allow.
# Wine creates its sockets in the machine's own namespace, so everything here
# points at 127.0.0.0/8 only: a test profile whose probes are 127.0.0.1, nodes
# probed at 127.0.0.1/127.0.0.2, and the stand-in backend on loopback.
# The Windows build is taken from VELKAR_WINDOWS_BUILD (default build/windows).
set -u
build=$(cd "$1" && pwd)
src=$2
. "$src/tests/integration/lib/modes.bash"
win_build=${VELKAR_WINDOWS_BUILD:-$src/build/windows}
exe=$win_build/velkar-client.exe
[ -f "$exe" ] || { echo "no $exe"; exit 77; }
command -v wine >/dev/null && command -v Xvfb >/dev/null || { echo "no wine"; exit 77; }
[ -x "$build/velkar-backend" ] || { echo "no velkar-backend"; exit 77; }

. "$src/scripts/wine-env.sh"
# The prefix outlives the run, and so would the game log written into its user profile below.
velkar_wine_forget_user_files
tmp=$(mktemp -d -t vk5-wine.XXXXXX)
backend_pid=""
watch_pid=""
# Waits only for what it stops: a bare "wait" would also wait for the Xvfb that
# wine-env.sh started, which only velkar_wine_cleanup ends.
cleanup() {
  [ -n "$watch_pid" ] && kill -INT "$watch_pid" 2>/dev/null && wait "$watch_pid" 2>/dev/null
  [ -n "$backend_pid" ] && kill "$backend_pid" 2>/dev/null && wait "$backend_pid" 2>/dev/null
  velkar_wine_forget_user_files
  velkar_wine_cleanup
  rm -rf "$tmp"
}
trap cleanup EXIT
mkdir -p "$tmp/app/profiles" "$tmp/work"
cp "$exe" "$tmp/app/"
test_profile "$tmp/app/profiles/rob-run.json" 127.0.0.1
app_win=$(winepath -w "$tmp/app" 2>/dev/null)

# run URL TOKEN ARGS...: the Windows program; empty URL or TOKEN leave them unset.
run_wine() {
  local url=$1 token=$2
  shift 2
  local vars=()
  [ -n "$url" ] && vars+=(TKZ_API_URL="$url")
  [ -n "$token" ] && vars+=(TKZ_AUTH_TOKEN="$token")
  (cd "$tmp/work" && env -u TKZ_API_URL -u TKZ_AUTH_TOKEN "${vars[@]}" wine "$tmp/app/velkar-client.exe" "$@")
}

# --check: first without a log, which tells where Wine's user profile keeps it.
out=$(run_wine "" "" --check 2>"$tmp/err")
rc=$?
log_win=$(sed -n 's/^Player.log   : Not found at //p' <<<"$out" | tr -d '\r')
expect_same "check: exit status and stderr" "0|" "$rc|$(cat "$tmp/err")"
expect_same "check without a log" "=== Velkar Client v0.4.0 Self-Check ===
Game Profile : ROB RUN Test (v1, MTU 1380, L4 filter=true)
  Region [eu] Test EU: 2 subnets (probe 127.0.0.1)
  Region [us] Test US: 1 subnets (probe 127.0.0.1)
  Excluded   : 1 rules (AWS Mumbai Voice & Tokyo protected)
Backend Cfg  : https://api.velkar.example (auth=OFFLINE)
Admin Rights : YES
WinTun DLL   : $app_win\\assets\\wintun.dll (MISSING)
WG Config    : Not found (optional when Backend velkar.json is set) (AllowedIPs overridden by rob-run.json split-tunnel)
Player.log   : Not found at $log_win
Live Ping EU : 127.0.0.1 -> Some(\"N ms\")
Working Set  : N.NN MB (Target: < 20.00 MB)" "$(mask_figures <<<"$out")"

log=$(winepath -u "$log_win" 2>/dev/null)
mkdir -p "$(dirname "$log")"
printf '%s\r\n' "[Network] ConnectUpdater.PeerConnect started id=Match address=198.51.100.9:7777" \
  "[Network] ConnectUpdater.GetAddress completed id=Lobby host=\"q\" addresses=198.51.100.7" >"$log"
out=$(run_wine "" "" --check 2>/dev/null | grep '^Player.log')
expect_same "check with a log" \
  'Player.log   : FOUND (Some(ServerResolved { role: "Lobby", hostname: "\"q\"", primary_ip: 198.51.100.7, fallback_ip: None }))' \
  "$out"

# --watch-log: what is there, then what the game appends; a damaged line is passed over.
(cd "$tmp/work" && exec wine "$tmp/app/velkar-client.exe" --watch-log >"$tmp/watch" 2>"$tmp/watch.err") &
watch_pid=$!
for _ in $(seq 100); do [ "$(wc -l <"$tmp/watch")" -ge 3 ] && break; sleep 0.1; done
printf '\xff bad\n[Network] ConnectUpdater.GetPing completed id=Match address=198.51.100.9 ping=42\n' >>"$log"
for _ in $(seq 100); do [ "$(wc -l <"$tmp/watch")" -ge 4 ] && break; sleep 0.1; done
kill -INT "$watch_pid" 2>/dev/null
wait "$watch_pid" 2>/dev/null
watch_pid=""
expect_same "watch-log" "Watching Player.log (read-only): $log_win
[LOG] PeerConnecting { role: \"Match\", ip: 198.51.100.9, port: 7777 }
[LOG] ServerResolved { role: \"Lobby\", hostname: \"\\\"q\\\"\", primary_ip: 198.51.100.7, fallback_ip: None }
[LOG] ServerPing { role: \"Match\", ip: 198.51.100.9, ping_ms: 42 }" "$(cat "$tmp/watch")"

# --api-check and --simulate-session against the backend on loopback.
start_backend "$tmp" "$build" || { echo "backend did not start"; exit 1; }
run_api_cases run_wine
[ "$failures" = 0 ]

#!/usr/bin/env bash
# "--api-check" and "--simulate-session" as processes against the stand-in
# backend on loopback; the test nodes' probe addresses are on 127.0.0.0/8.
set -u
build=$(cd "$1" && pwd)
src=$2
. "$src/tests/integration/lib/modes.bash"
exe=$build/velkar-client
[ -x "$exe" ] && [ -x "$build/velkar-backend" ] || { echo "needs velkar-client and velkar-backend"; exit 77; }
tmp=$(mktemp -d -t vk5-api.XXXXXX)
backend_pid=""
cleanup() { [ -n "$backend_pid" ] && kill "$backend_pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$tmp"; }
trap cleanup EXIT
make_app "$tmp" "$exe"
start_backend "$tmp" "$build" || { echo "backend did not start"; cat "$tmp/backend.err"; exit 1; }

# run URL TOKEN ARGS...: empty URL or TOKEN leave that variable unset.
run_linux() {
  local url=$1 token=$2
  shift 2
  local vars=(PATH="$PATH" HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/xdg")
  [ -n "$url" ] && vars+=(TKZ_API_URL="$url")
  [ -n "$token" ] && vars+=(TKZ_AUTH_TOKEN="$token")
  (cd "$tmp/work" && env -i "${vars[@]}" "$tmp/app/velkar-client" "$@")
}
run_api_cases run_linux
[ "$failures" = 0 ]

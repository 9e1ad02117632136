#!/usr/bin/env bash
# The WinHTTP transport's exchange tests under Wine against loopback servers run
# on the Linux side: plain HTTP, a closed port, and HTTPS to "localhost" with a
# test CA (refused until the test imports the CA into CurrentUser\Root). Then a
# few ApiClient operations of the Windows build against the stand-in backend.
# The Windows build is taken from VELKAR_WINDOWS_BUILD (default build/windows).
# usage: api_wine_transport.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
src=$2
win_build=${VELKAR_WINDOWS_BUILD:-$src/build/windows}
tests_exe=$win_build/windows_tests.exe
probe_exe=$win_build/api_client_probe.exe
server=$build/http_exchange_server
[[ -f $tests_exe ]] || { echo "no $tests_exe"; exit 77; }
[[ -x $server ]] || { echo "no $server"; exit 77; }
[[ -f $probe_exe ]] || { echo "no $probe_exe"; exit 77; }
[[ -x $build/velkar-backend ]] || { echo "no $build/velkar-backend"; exit 77; }
command -v wine >/dev/null && command -v Xvfb >/dev/null && command -v openssl >/dev/null \
  || { echo "wine, Xvfb or openssl missing"; exit 77; }

. "$src/scripts/wine-env.sh"
work=$(mktemp -d -t vk3c-wine.XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  velkar_wine_cleanup
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# serve NAME CMD...: starts a server that prints "listening on ADDR:PORT", sets port_NAME.
serve() {
  local name=$1; shift
  "$@" > "$work/$name.out" 2> "$work/$name.err" &
  pids+=($!)
  for _ in $(seq 100); do [[ -s $work/$name.out ]] && break; sleep 0.1; done
  local port
  port=$(sed -n 's/^listening on [0-9.]*:\([0-9]*\)$/\1/p' "$work/$name.out")
  [[ -n $port ]] || { cat "$work/$name.err" >&2; fail "$name did not start"; }
  printf -v "port_$name" '%s' "$port"
}

(
  cd "$work"
  openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj /CN=vk3c-wine-test-ca \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign
  openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj /CN=localhost
  printf 'subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' > ext.cnf
  openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 -extfile ext.cnf
) >/dev/null 2>&1 || fail "openssl could not make the test certificates"

serve plain "$server"
serve other "$server"
serve drip "$server" --drip-headers
serve tls "$server" --cert "$work/server.pem" --key "$work/server.key"
serve closed "$server"
kill "${pids[4]}"; wait "${pids[4]}" 2>/dev/null || true

export VELKAR_HTTP_TEST_BASE="http://127.0.0.1:$port_plain"
export VELKAR_HTTP_OTHER_BASE="http://127.0.0.1:$port_other"
export VELKAR_HTTP_DRIP_BASE="http://127.0.0.1:$port_drip"
export VELKAR_HTTP_CLOSED_BASE="http://127.0.0.1:$port_closed"
export VELKAR_HTTPS_TEST_BASE="https://localhost:$port_tls"
export VELKAR_HTTPS_TEST_CA="Z:${work//\//\\}\\ca.pem"
export WINEDEBUG=-all
# One process per HTTPS case: a process reads the trusted roots once.
for filter in 'HttpWindows.*' 'HttpsWindows.UntrustedCertificateFails' 'HttpsWindows.ImportedCaIsTrusted'; do
  ( cd "$win_build" && wine "$tests_exe" --gtest_filter="$filter" --gtest_brief=1 ) \
    > "$work/gtest.txt" 2>&1 || { cat "$work/gtest.txt"; fail "Windows transport tests ($filter)"; }
  tr -d '\r' < "$work/gtest.txt" | grep -E '^\[  (PASSED|SKIPPED)' || true
  grep -q 'PASSED' "$work/gtest.txt" && ! grep -q 'SKIPPED' "$work/gtest.txt" || fail "$filter did not run"
done

# The Windows build's ApiClient against the stand-in backend.
serve backend "$build/velkar-backend" serve --db "$work/backend.db" --port 0 --password-iterations 1000
url="http://127.0.0.1:$port_backend"
expect() { [[ $1 =~ $2 ]] || fail "got '$1', want /$2/"; }
run() { wine "$probe_exe" "$@" | tr -d '\r'; }
expect "$(run "$url" "" health)" '^OK reachable=1$'
out=$(run "$url" "" register winuser secret1 "")
expect "$out" '^OK token=vkt_[0-9a-f]+ .* username=winuser '
token=$(sed 's/^OK token=\([^ ]*\) .*/\1/' <<<"$out")
expect "$(run "$url" "" login winuser wrong11)" '^ERR status=401 rate_limited=0 retry=60 message=ชื่อผู้ใช้หรือรหัสผ่านไม่ถูกต้อง$'
expect "$(run "$url" "$token" bootstrap)" '^OK user=winuser '
expect "$(run "$url" "bogus" bootstrap)" '^ERR UNAUTHORIZED_401$'
expect "$(run "$url" "$token" order gamer_80h)" '^OK order=[^ ]+ pack=gamer_80h amount_thb=59 hours=80 status=pending '
expect "$(run "http://127.0.0.1:$port_closed" "t" bootstrap)" \
  "^ERR WinHttpSendRequest to http://127\.0\.0\.1:$port_closed/v1/bootstrap failed$"
echo "api_wine_transport: WinHTTP exchanges behaved"

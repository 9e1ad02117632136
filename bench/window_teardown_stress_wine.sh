#!/usr/bin/env bash
# The Windows build's window under Wine, RUNS times (default 200), with a loopback
# backend that answers the health check only after DELAY_MS (default 300 ms), so
# the worker posts while the window is closing; counts the runs that did not end
# cleanly. Loopback only (Wine's sockets live in the machine's namespace). Not a
# pass/fail test.
#   bench/window_teardown_stress_wine.sh SRC [RUNS] [CLOSE_AFTER_MS] [DELAY_MS]
set -u
. "$(dirname "$0")/../scripts/usage.bash"
usage="bench/window_teardown_stress_wine.sh SOURCE_DIR [RUNS=200] [CLOSE_AFTER_MS=300] [DELAY_MS=300]"
args_check "$usage" 1 4 "$@"
src=$(cd "$1" && pwd) || usage_error "$usage" "no folder $1"
runs=${2:-200}
close_after=${3:-300}
delay_ms=${4:-300}
args_count "$usage" RUNS "$runs"
args_count "$usage" CLOSE_AFTER_MS "$close_after"
args_count "$usage" DELAY_MS "$delay_ms"
exe=$src/build/windows/velkar-client.exe
[ -f "$exe" ] || { echo "build the Windows program first"; exit 1; }
root=$src
. "$src/scripts/wine-env.sh"
tmp=$(mktemp -d /tmp/vk-stress-wine.XXXXXX)
trap 'kill $(jobs -p) 2>/dev/null; velkar_wine_cleanup; rm -rf "$tmp"' EXIT
wine reg add 'HKCU\Software\Wine\AppDefaults\velkar-client.exe\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
mkdir -p "$tmp/app/profiles" "$tmp/work"
cp "$exe" "$tmp/app/"
. "$src/tests/integration/lib/modes.bash"
test_profile "$tmp/app/profiles/rob-run.json" 127.0.0.1
python3 - "$delay_ms" >"$tmp/port" <<'PY' &
import http.server, socketserver, sys, time
delay = int(sys.argv[1]) / 1000
class Slow(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        time.sleep(delay)
        self.send_response(200); self.send_header("Content-Length", "2"); self.end_headers(); self.wfile.write(b"{}")
    def log_message(self, *args): pass
class Server(socketserver.ThreadingMixIn, http.server.HTTPServer): daemon_threads = True
server = Server(("127.0.0.1", 0), Slow)
print(server.server_address[1], flush=True)
server.serve_forever()
PY
for _ in $(seq 50); do [ -s "$tmp/port" ] && break; sleep 0.1; done
bad=0
start=$(date +%s)
for i in $(seq "$runs"); do
  (cd "$tmp/work" && env -u TKZ_AUTH_TOKEN TKZ_API_URL="http://127.0.0.1:$(cat "$tmp/port")" \
    wine "$tmp/app/velkar-client.exe" --gui-smoke "$close_after" >"$tmp/out" 2>"$tmp/err")
  rc=$?
  if [ "$rc" != 0 ] || ! grep -q '^GUI_VERIFIED_WORKING_SET_MB=' "$tmp/out"; then
    bad=$((bad + 1)); echo "run $i: exit $rc $(head -c 200 "$tmp/err")"
  fi
done
echo "runs=$runs not_clean=$bad seconds=$(( $(date +%s) - start )) close_after_ms=$close_after health_delay_ms=$delay_ms"

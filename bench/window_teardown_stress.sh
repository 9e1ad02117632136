#!/usr/bin/env bash
# Runs the Linux window RUNS times (default 200) with a backend that answers the
# health check only after DELAY_MS (default 300 ms), so the worker posts while
# the window is closing; counts the runs that did not end cleanly. Loopback only,
# in a network namespace of its own, under Xvfb. Not a pass/fail test.
#   bench/window_teardown_stress.sh BUILD [RUNS] [CLOSE_AFTER_MS] [DELAY_MS]
set -u
. "$(dirname "$0")/../scripts/usage.bash"
usage="bench/window_teardown_stress.sh BUILD_DIR [RUNS=200] [CLOSE_AFTER_MS=300] [DELAY_MS=300]   (as root)"
args_check "$usage" 1 4 "$@"
build=$(cd "$1" && pwd) || usage_error "$usage" "no folder $1"
runs=${2:-200}
close_after=${3:-300}
delay_ms=${4:-300}
args_count "$usage" RUNS "$runs"
args_count "$usage" CLOSE_AFTER_MS "$close_after"
args_count "$usage" DELAY_MS "$delay_ms"
if [ -z "${VELKAR_STRESS_NETNS:-}" ]; then
  exec unshare -n env VELKAR_STRESS_NETNS=1 bash "$0" "$@"
fi
ip link set lo up
tmp=$(mktemp -d /tmp/vk-stress.XXXXXX)
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$tmp"' EXIT
for n in $(seq 181 220); do [ -e "/tmp/.X11-unix/X$n" ] || { display=":$n"; break; }; done
Xvfb "$display" -nolisten tcp >/dev/null 2>&1 &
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
sleep 0.5
mkdir -p "$tmp/home" "$tmp/xdg"
bad=0
start=$(date +%s)
for i in $(seq "$runs"); do
  env -i PATH=/usr/bin:/bin HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/xdg" DISPLAY="$display" \
    TKZ_API_URL="http://127.0.0.1:$(cat "$tmp/port")" "$build/velkar-client" --gui-smoke "$close_after" \
    >/dev/null 2>"$tmp/err"
  rc=$?
  if [ "$rc" != 0 ]; then bad=$((bad + 1)); echo "run $i: exit $rc $(head -c 200 "$tmp/err")"; fi
done
echo "runs=$runs not_clean=$bad seconds=$(( $(date +%s) - start )) close_after_ms=$close_after health_delay_ms=$delay_ms"

# Common start of the tunnel integration tests: arguments, requirements (exit 77
# when they cannot run here), the namespaces of scripts/tunnel-topology.bash under
# the caller's prefix P, and cleanup on every way out.
BUILD=${1:?build dir} SRC=${2:?source dir}
. "$SRC/scripts/tunnel-topology.bash"
topo_requirements || exit 77
[[ -x $BUILD/velkar-client && -x $BUILD/velkar-backend ]] || { echo "SKIP: programs not built"; exit 77; }
WORK=$(mktemp -d -t "$P.XXXXXX")
trap 'topo_cleanup; rm -rf "$WORK"' EXIT
trap 'exit 1' INT TERM

fail() {
  echo "FAIL: $*"
  for f in client.out client.err backend.log; do
    [[ -f $WORK/$f ]] && { echo "--- $f"; tail -n 20 "$WORK/$f"; }
  done
  exit 1
}

# The whole world, no client yet: namespaces, relay, game servers, the client's
# files and the backend; ROUTES_BEFORE is the client's table as it starts.
tunnel_world() {
  topo_networks || fail "namespaces"
  topo_relay || fail "relay"
  topo_echo_servers
  topo_client_files
  topo_backend || fail "backend"
  ROUTES_BEFORE=$(topo_client_routes)
}

# The whole world with a connected client on the backend path (region eu).
tunnel_up_through_backend() {
  tunnel_world
  topo_client_connect --region eu
  topo_wait_output '^\[Connected\]' 20 || fail "no Connected status line"
}

# Waits up to $1 s for the client to end by itself; CLIENT_STATUS is its status.
wait_client_end() {
  local _
  for _ in $(seq $(( $1 * 10 ))); do
    kill -0 "$CLIENT_PID" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$CLIENT_PID" 2>/dev/null && fail "the client did not end within $1 s"
  wait "$CLIENT_PID"
  CLIENT_STATUS=$?
}

routes_restored() {
  [[ $(topo_client_routes) == "$ROUTES_BEFORE" ]] || fail "routes differ after the run: $(topo_client_routes)"
}

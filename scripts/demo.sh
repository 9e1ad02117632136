#!/usr/bin/env bash
# The main job, for real: game traffic through our client to a WireGuard relay.
#
# In network namespaces of its own (vkdemo-client, vkdemo-relay, vkdemo-game) it
# starts wireguard-go as the relay, the stand-in backend with a demo account and
# that relay as its node, UDP echo servers as game servers, and a test game
# profile whose regions use documentation addresses. It then runs
#   velkar-client --connect --region eu
# through the backend path, sends 60 packets a second of game-like UDP, prints the
# status lines and the round trip direct and through the tunnel, stops the client
# with SIGINT (its Ctrl+C), and shows that the routes are back as before.
# Everything it created is removed on exit, also when interrupted.
#
# With --window the same session is driven through the program's window instead:
# on the display in DISPLAY when it is set, else under Xvfb with a screenshot of
# every step in a folder it names (scripts/demo-window.bash).
#
# Needs root. Installs the Debian packages it needs; BUILD (default build/linux) is
# built first if the programs are missing.
set -uo pipefail
SRC=$(cd "$(dirname "$0")/.." && pwd)
. "$SRC/scripts/usage.bash"
usage="[BUILD=build/linux] [SHOTS=DIR] scripts/demo.sh [--window]   (as root or with sudo)"
window=0
case $# in
  0) ;;
  1) case $1 in
       --window) window=1 ;;
       *) args_check "$usage" 0 0 "$1" ;;
     esac ;;
  *) args_check "$usage" 0 1 "$@" ;;
esac
BUILD=${BUILD:-$SRC/build/linux}
P=vkdemo
# shellcheck source=tunnel-topology.bash
. "$SRC/scripts/tunnel-topology.bash"

"$SRC/scripts/install-deps.sh" || exit 1
topo_requirements || exit 1
if [[ ! -x $BUILD/velkar-client || ! -x $BUILD/velkar-client-window || ! -x $BUILD/velkar-backend ]]; then
  echo "== Building velkar-client (with its window program) and velkar-backend in $BUILD"
  generator=(); command -v ninja >/dev/null && generator=(-G Ninja)
  cmake -S "$SRC" -B "$BUILD" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release >/dev/null || exit 1
  cmake --build "$BUILD" -j "$(nproc)" --target velkar-client velkar-client-window velkar-tunnel-helper \
    velkar-backend || exit 1
fi

WORK=$(mktemp -d /tmp/vkdemo.XXXXXX)
finish() {
  topo_cleanup
  rm -rf "$WORK"
}
trap finish EXIT
trap 'echo; echo "== Interrupted: cleaning up"; exit 130' INT TERM
step() { echo; echo "== $*"; }
die() { echo "demo failed: $*"; [[ -f $WORK/client.err ]] && cat "$WORK/client.err"; exit 1; }

step "Network: namespaces $P-client / $P-relay / $P-game"
topo_networks || die "namespaces"
topo_relay || die "relay"
topo_echo_servers
topo_client_files
topo_backend || die "backend"
echo "relay: wireguard-go $WG_IF at $TOPO_RELAY_IP:51820, backend at $BACKEND_URL, account 'demo'"

if [[ $window == 1 ]]; then
  # shellcheck source=demo-window.bash
  . "$SRC/scripts/demo-window.bash"
  exit $?
fi

step "Client routes before connecting"
topo_client_routes | tee "$WORK/routes.before"

step "Direct round trip to a game server outside the tunnel ($TOPO_GAME_DIRECT), 60 pps for 5 s"
direct=$(topo_rtt $TOPO_GAME_DIRECT 36005 5)
echo "$direct"

step "velkar-client --connect --region eu (backend path)"
topo_client_connect --region eu
topo_wait_output '^\[Connected\]' 20 || { cat "$WORK/client.out"; die "the tunnel did not connect"; }
cat "$WORK/client.out"

step "Client routes while connected"
topo_client_routes

step "A game server named in Player.log is learned as a /32 route"
echo "[Network] ConnectUpdater.GetAddress completed id=Game host=lobby-eu-7.test addresses=$TOPO_GAME_LEARNED" \
  >>"$WORK/home/Game/Player.log"
sleep 1
topo_client_routes | grep "$TOPO_GAME_LEARNED" || echo "(not learned yet)"

step "Game traffic through the tunnel to $TOPO_GAME_EU:36005, 60 pps for 10 s"
tunnel=$(topo_rtt $TOPO_GAME_EU 36005 10)
echo "$tunnel"
echo "status lines meanwhile:"
tail -n 5 "$WORK/client.out"

step "Stopping with SIGINT (Ctrl+C)"
topo_client_stop
tail -n 3 "$WORK/client.out"
echo "exit status $CLIENT_STATUS"

step "Client routes after the stop"
topo_client_routes | tee "$WORK/routes.after"
if diff -u "$WORK/routes.before" "$WORK/routes.after"; then
  echo "routes are exactly as before"
else
  die "routes differ from before"
fi

step "The billed session at the backend"
"$BUILD/velkar-backend" admin --db "$BACKEND_DB" list-sessions --user demo

step "Summary"
field() { sed -n "s/.*$1=\([^ ]*\).*/\1/p" <<<"$2"; }
printf '%-22s %10s %10s %10s\n' "" "median ms" "p99 ms" "received"
printf '%-22s %10s %10s %10s\n' "direct" "$(field median_ms "$direct")" "$(field p99_ms "$direct")" \
  "$(field received "$direct")/$(field sent "$direct")"
printf '%-22s %10s %10s %10s\n' "through the tunnel" "$(field median_ms "$tunnel")" "$(field p99_ms "$tunnel")" \
  "$(field received "$tunnel")/$(field sent "$tunnel")"

# Sourced by scripts/demo.sh --window once the namespaces, the relay, the game
# servers and the backend run: the same billed session, driven through the window.
# shellcheck source=window-driver.bash
. "$SRC/scripts/window-driver.bash"

SHOTS=${SHOTS:-/tmp/velkar-demo-window}
if [[ -n ${DISPLAY:-} ]]; then
  display=$DISPLAY
  echo "window on your display $display"
else
  for n in $(seq 181 220); do [[ -e /tmp/.X11-unix/X$n ]] || { display=:$n; break; }; done
  Xvfb "$display" -nolisten tcp -screen 0 1280x800x24 >/dev/null 2>&1 &
  TOPO_PIDS+=($!)
  for _ in $(seq 50); do [[ -e /tmp/.X11-unix/X${display#:} ]] && break; sleep 0.1; done
  echo "no DISPLAY: the window runs under Xvfb ($display); screenshots of each step go to $SHOTS"
fi
rm -rf "$SHOTS"
mkdir -p "$SHOTS"
trap 'window_stop; finish' EXIT
shot_step() { window_shot "$1" >/dev/null && echo "screenshot: $SHOTS/$1.bmp"; }

step "Client routes before connecting"
topo_client_routes | tee "$WORK/routes.before"

step "The window, signed in as 'demo' (token in its settings file)"
window_settings "$BACKEND_URL" "$TOKEN"
window_start || die "the window did not open"
window_wait_look look_account_arrived 20 || die "the account did not arrive"
shot_step 1-signed-in

step "A click on the red connect button"
window_click 316 252
window_wait_look look_connected 25 || { shot_step connect-failed; die "the window did not connect"; }
shot_step 2-connected
"$BUILD/velkar-backend" admin --db "$BACKEND_DB" list-sessions --user demo --active
topo_client_routes

step "Game traffic through the tunnel to $TOPO_GAME_EU:36005, 60 pps for 10 s; the game reports its ping"
echo "[Network] ConnectUpdater.GetPing completed id=Game address=$TOPO_GAME_EU ping=42" >>"$WORK/home/Game/Player.log"
topo_rtt $TOPO_GAME_EU 36005 10
shot_step 3-live-panel

step "Another click: disconnect"
window_click 316 252
window_wait_look look_ready 20 || die "the window did not disconnect"
sleep 1
shot_step 4-disconnected
"$BUILD/velkar-backend" admin --db "$BACKEND_DB" list-sessions --user demo

step "Client routes after the disconnect"
topo_client_routes | tee "$WORK/routes.after"
if diff -u "$WORK/routes.before" "$WORK/routes.after"; then
  echo "routes are exactly as before"
else
  die "routes differ from before"
fi

step "The settings page"
window_click 100 246
sleep 1
shot_step 5-settings

step "Closing the window"
window_click 795 23
window_wait_end 10 || die "the window did not close"
echo "window exit status $WINDOW_STATUS"
[[ -n ${DISPLAY:-} ]] || echo "screenshots: $SHOTS"

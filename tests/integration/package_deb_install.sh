#!/usr/bin/env bash
# Both .debs installed on this machine with dpkg -i, used, and purged:
#  - /usr/bin/velkar-client and the window program carry no capability; the tunnel
#    helper /usr/libexec/velkar/velkar-tunnel-helper carries cap_net_admin and
#    cap_sys_nice alone, and neither it nor the console program links the window's libraries (cairo,
#    HarfBuzz, X11) or PulseAudio; the backend's system user and
#    its 0700 state folder exist; systemd accepts the unit;
#  - the backend runs with its unit's command line, as its user, without new
#    privileges or capabilities, inside the client namespace of
#    scripts/tunnel-topology.bash; it reaches the relay's UAPI socket through the
#    package's socket proxy (its socket unit's path, owner and mode; its service's
#    command line);
#  - an unprivileged user runs /usr/bin/velkar-client --connect through it: the
#    client starts the helper, game UDP flows through the tunnel and SIGINT
#    restores the routes (with the helper's grant removed the program refuses, so
#    the grant is what counts); SIGKILL of the client leaves the helper to
#    restore the routes and end the billed session;
#  - dpkg --purge leaves no file, folder, user, group or enable link behind.
# The machine is restored on every way out. Skipped (77) when not root, when a tool
# is missing, or when either package is already known to dpkg (a real installation
# is never touched).
# usage: package_deb_install.sh BUILD_DIR SOURCE_DIR
set -uo pipefail
P=vk15-deb
. "$(dirname "$0")/lib/tunnel.bash"
. "$SRC/tests/integration/lib/debs.bash"
for tool in cpack dpkg dpkg-deb setcap getcap setpriv useradd userdel groupdel systemd-socket-activate; do
  command -v $tool >/dev/null || { echo "SKIP: $tool missing"; exit 77; }
done
[[ -f $BUILD/CPackConfig.cmake ]] || { echo "SKIP: no CPack configuration in $BUILD"; exit 77; }
for pkg in velkar-client velkar-backend; do
  if [[ -n $(dpkg-query -W -f='${db:Status-Status}' $pkg 2>/dev/null | grep -v '^not-installed$') ]]; then
    echo "SKIP: $pkg is already known to dpkg here; purge it to run this test"
    exit 77
  fi
done
PLAYER=vk15-player
SERVICE_USER=velkar-backend
for leftover in /var/lib/velkar-backend /etc/velkar; do
  [[ -e $leftover ]] && { echo "SKIP: $leftover exists already"; exit 77; }
done
getent passwd $SERVICE_USER >/dev/null && { echo "SKIP: a user $SERVICE_USER exists already"; exit 77; }
getent group $SERVICE_USER >/dev/null && { echo "SKIP: a group $SERVICE_USER exists already"; exit 77; }
# The player's account only ever comes from this test: one left by a killed run goes.
getent passwd $PLAYER >/dev/null && userdel $PLAYER

dpkg_locked() {  # dpkg ARGS..., waiting up to 2 minutes for another dpkg to finish
  local _ out
  for _ in $(seq 60); do
    out=$(dpkg "$@" 2>&1) && return 0
    grep -q 'lock' <<<"$out" || { echo "$out"; return 1; }
    sleep 2
  done
  echo "$out"
  return 1
}
restore_machine() {
  [[ -n ${BACKEND_PID:-} ]] && kill "$BACKEND_PID" 2>/dev/null
  topo_cleanup
  local installed
  installed=$(dpkg-query -W -f='${db:Status-Status} ${Package}\n' velkar-client velkar-backend 2>/dev/null |
    awk '$1 != "not-installed" {print $2}')
  [[ -n $installed ]] && dpkg_locked --purge $installed >/dev/null
  # What a faulty purge would leave: none of it was here before (checked at start).
  rm -rf /var/lib/velkar-backend /etc/velkar
  rm -f /etc/systemd/system/*.wants/velkar-backend.service /etc/systemd/system/*.wants/velkar-relay-uapi@*.socket
  getent passwd $SERVICE_USER >/dev/null && userdel $SERVICE_USER
  getent group $SERVICE_USER >/dev/null && groupdel $SERVICE_USER
  getent passwd $PLAYER >/dev/null && userdel $PLAYER
  [[ -n ${RELAY_DIR_MADE:-} ]] && rm -rf "$RELAY_DIR_MADE"
  rm -rf "$WORK"
}
trap restore_machine EXIT

make_debs "$BUILD" "$WORK/debs" || fail "cpack"
# What the packages hold, and which of it the machine had before them.
dpkg-deb --fsys-tarfile "$CLIENT_DEB" | tar -t | sed 's|^\./|/|; s|/$||' >"$WORK/paths"
dpkg-deb --fsys-tarfile "$BACKEND_DEB" | tar -t | sed 's|^\./|/|; s|/$||' >>"$WORK/paths"
while read -r path; do
  [[ -n $path && ! -e $path && ! -L $path ]] && echo "$path"
done <"$WORK/paths" >"$WORK/new-paths"
[[ -s $WORK/new-paths ]] || fail "the packages would add nothing new here"

dpkg_locked -i "$CLIENT_DEB" "$BACKEND_DEB" >"$WORK/dpkg.log" || { cat "$WORK/dpkg.log"; fail "dpkg -i"; }

# The helper's grant and nobody else's, the service's account and store folder, the unit.
HELPER=/usr/libexec/velkar/velkar-tunnel-helper
[[ $(getcap "$HELPER") == "$HELPER cap_net_admin,cap_sys_nice=ep" ]] || fail "helper capabilities: $(getcap "$HELPER")"
for program in /usr/bin/velkar-client /usr/libexec/velkar/velkar-client-window; do
  [[ -x $program ]] || fail "$program is not installed"
  [[ -z $(getcap "$program") ]] || fail "$program carries capabilities: $(getcap "$program")"
done
for program in "$HELPER" /usr/bin/velkar-client; do
  linked=$(ldd "$program") || fail "ldd $program"
  grep -E 'libSDL2|libcairo|libpango|libharfbuzz|libthai|libX11|libpulse|libasound' <<<"$linked" &&
    fail "$program links a window or sound library"
  echo "$program: $(grep -c '=>' <<<"$linked") shared libraries"
done
service_uid=$(id -u $SERVICE_USER) || fail "no user $SERVICE_USER"
(( service_uid < 1000 )) || fail "$SERVICE_USER is not a system user (uid $service_uid)"
service_shell=$(getent passwd $SERVICE_USER | cut -d: -f7)
[[ $service_shell == */nologin || $service_shell == /bin/false ]] || fail "$SERVICE_USER has the shell $service_shell"
units=/lib/systemd/system
unit=$units/velkar-backend.service
unit_value() { sed -n "s/^$1=//p" "${2:-$unit}" | tail -n 1; }
state_dir=/var/lib/$(unit_value StateDirectory)
[[ $(stat -c '%a %U %G' "$state_dir") == "700 $SERVICE_USER $SERVICE_USER" ]] ||
  fail "state folder: $(stat -c '%a %U %G' "$state_dir")"
[[ $(unit_value User) == "$SERVICE_USER" ]] || fail "the unit runs as $(unit_value User)"
if command -v systemd-analyze >/dev/null; then
  systemd-analyze verify --man=no "$unit" "$units/velkar-relay-uapi@.socket" "$units/velkar-relay-uapi@.service" \
    "$units/velkar-relay-agent@.service" \
    >"$WORK/verify.log" 2>&1 || { cat "$WORK/verify.log"; fail "systemd-analyze verify"; }
fi

# The unit's ExecStart as systemd would run it: its EnvironmentFile's variables
# put in, $NAME split into words, ${NAME} kept as one word.
unit_command() {
  python3 - "$unit" <<'PY'
import re, shlex, sys
values = {}
for line in open(sys.argv[1]):
    line = line.strip()
    if "=" in line and line[0] not in "#;[":
        key, value = line.split("=", 1)
        values.setdefault(key.strip(), []).append(value.strip())
env = {}
for name in values.get("EnvironmentFile", []):
    for line in open(name.lstrip("-")):
        line = line.strip()
        if not line or line[0] in "#;" or "=" not in line:
            continue
        key, value = line.split("=", 1)
        value = value.strip()
        if len(value) >= 2 and value[0] == value[-1] and value[0] in "\"'":
            value = value[1:-1]
        env[key.strip()] = value
words = []
for word in shlex.split(values["ExecStart"][-1]):
    whole = re.fullmatch(r"\$([A-Za-z_][A-Za-z0-9_]*)", word)
    if whole:
        words += env.get(whole[1], "").split()
    else:
        words.append(re.sub(r"\$\{([A-Za-z_][A-Za-z0-9_]*)\}", lambda m: env.get(m[1], ""), word))
sys.stdout.write("\0".join(words) + "\0")
PY
}
# The sandbox settings of the unit that setpriv can apply outside systemd.
service_setpriv=(setpriv --reuid=$SERVICE_USER --regid="$(unit_value Group)" --init-groups)
[[ $(unit_value NoNewPrivileges) == yes ]] && service_setpriv+=(--no-new-privs)
grep -qx 'CapabilityBoundingSet=' "$unit" && service_setpriv+=(--bounding-set=-all --inh-caps=-all)

topo_networks || fail "namespaces"
topo_relay || fail "relay"
topo_echo_servers
# The relay proxy for this interface, as its socket unit would set it up and its
# service run it (what backend.conf tells a self-hoster to enable).
relay_socket=$units/velkar-relay-uapi@.socket
relay_path=$(unit_value ListenStream "$relay_socket" | sed "s/%i/$WG_IF/g")
relay_dir=$(dirname "$relay_path")
[[ -e $relay_dir ]] || RELAY_DIR_MADE=$relay_dir
mkdir -p -m "$(unit_value DirectoryMode "$relay_socket")" "$relay_dir"
read -ra proxy_command < <(unit_value ExecStart "$units/velkar-relay-uapi@.service" | sed "s/%i/$WG_IF/g")
topo_start_bg ip netns exec $NS_CLIENT systemd-socket-activate -l "$relay_path" "${proxy_command[@]}" \
  2>"$WORK/relay-proxy.log"
for _ in $(seq 50); do [[ -S $relay_path ]] && break; sleep 0.1; done
chown "$(unit_value SocketUser "$relay_socket"):$(unit_value SocketGroup "$relay_socket")" "$relay_path" &&
  chmod "$(unit_value SocketMode "$relay_socket")" "$relay_path" || fail "relay proxy socket"

# The service's options, as a self-hoster sets them in the conffile; its files
# readable by the service's user.
chmod 711 "$WORK"
mkdir -m 755 "$WORK/service"
cat >"$WORK/service/nodes.json" <<EOF2
[{"id": "eu-test-1", "name": "Test Relay EU", "region": "eu", "country": "DE",
  "probe_ip": "$TOPO_RELAY_IP", "public_key": "$RELAY_PUB", "endpoint": "$TOPO_RELAY_IP:51820",
  "status": "online", "recommended": true, "tunnel_subnet": "10.66.0.0/24",
  "mtu": 1380, "keepalive_secs": 25, "uapi_socket": "$relay_path"}]
EOF2
chmod 644 "$WORK/service/nodes.json"
conf=$(unit_value EnvironmentFile)
conf=${conf#-}
sed -i "s|^VELKAR_BACKEND_OPTIONS=.*|VELKAR_BACKEND_OPTIONS=\"--listen 127.0.0.1 --port 0 --nodes $WORK/service/nodes.json --password-iterations 1000\"|" \
  "$conf"
mapfile -d '' command < <(unit_command)
[[ ${command[0]} == /usr/bin/velkar-backend ]] || fail "ExecStart runs ${command[0]}"
store=$(for ((i = 0; i < ${#command[@]}; i++)); do [[ ${command[i]} == --db ]] && echo "${command[i + 1]}"; done)
[[ $store == "$state_dir"/* ]] || fail "the store $store is outside the state folder"
# A test run's mark (scripts/run-leftovers.bash) is the one variable kept from outside.
topo_start_bg ip netns exec $NS_CLIENT env -i --chdir=/ ${VELKAR_TEST_RUN:+VELKAR_TEST_RUN=$VELKAR_TEST_RUN} PATH=/usr/sbin:/usr/bin:/sbin:/bin \
  "${service_setpriv[@]}" -- "${command[@]}" >"$WORK/backend.out" 2>"$WORK/backend.log"
BACKEND_PID=$LAST_PID
for _ in $(seq 100); do grep -q '^listening on' "$WORK/backend.out" 2>/dev/null && break; sleep 0.1; done
BACKEND_URL="http://$(sed -n 's/^listening on //p' "$WORK/backend.out")"
[[ $BACKEND_URL != http:// ]] || fail "the packaged backend did not start"
[[ $(stat -c '%U %a' "$store") == "$SERVICE_USER 600" ]] || fail "store: $(stat -c '%U %a' "$store")"
# Admin commands as the service's user, so that SQLite's side files stay its own.
admin() { "${service_setpriv[@]}" -- /usr/bin/velkar-backend admin --db "$store" "$@"; }
admin create-user demo demo-password --hours 5 >/dev/null || fail "create-user"
TOKEN=$(admin issue-token demo) || fail "issue-token"

# The player: an ordinary account with the test profile in its working folder.
useradd --no-create-home --home-dir "$WORK/player" --shell /usr/sbin/nologin --user-group $PLAYER ||
  fail "useradd"
topo_client_files
rm "$WORK/app/velkar-client"  # the installed program runs, not the build's copy
mkdir -p "$WORK/player"
chown -R $PLAYER: "$WORK/player" "$WORK/app" "$WORK/home" "$WORK/config"
# Debian's udev rules give /dev/net/tun mode 0666 (the capability allows the
# interface, the file mode the open); a machine without udev keeps it root's. There
# the player's namespace gets a node like udev's, over the real one, in its own
# mount namespace (ip netns exec makes one).
tun_bind=()
if [[ $(stat -c %a /dev/net/tun) != 666 ]]; then
  mknod -m 666 "$WORK/tun" c 10 200 || fail "mknod"
  tun_bind=(sh -c 'mount --bind "$0" /dev/net/tun && exec "$@"' "$WORK/tun")
fi
player_run() {  # ARGS... : as the player in the client namespace, from $WORK/app
  ip netns exec $NS_CLIENT "${tun_bind[@]}" env -i --chdir="$WORK/app" PATH=/usr/bin:/bin HOME="$WORK/player" \
    XDG_CONFIG_HOME="$WORK/config" USERPROFILE="$WORK/home" TKZ_API_URL="$BACKEND_URL" TKZ_AUTH_TOKEN="$TOKEN" \
    setpriv --reuid=$PLAYER --regid=$PLAYER --init-groups -- "$@"
}

# Without the helper's grant nothing connects: the program refuses as it always did.
setcap -r "$HELPER" || fail "setcap -r"
refusal=$(player_run /usr/bin/velkar-client --connect --region eu 2>&1)
setcap cap_net_admin,cap_sys_nice+ep "$HELPER" || fail "setcap"
[[ $refusal == "ERROR: Run as root (or with CAP_NET_ADMIN) to create the TUN interface." ]] ||
  fail "without the helper's grant: $refusal"

ROUTES_BEFORE=$(topo_client_routes)
topo_start_bg player_run /usr/bin/velkar-client --connect --region eu >"$WORK/client.out" 2>"$WORK/client.err"
CLIENT_PID=$LAST_PID
topo_wait_output '^\[Connected\]' 20 || fail "no Connected status line"
program=$(pgrep -u $PLAYER -x velkar-client) || fail "velkar-client does not run as $PLAYER"
helper=$(pgrep -u $PLAYER -x velkar-tunnel-h) || fail "no tunnel helper runs as $PLAYER"
# Effective uid the player's; no capability for the client, CAP_NET_ADMIN (12) and
# CAP_SYS_NICE (23) alone for the helper, whose tunnel thread runs at nice -10
# (and SCHED_FIFO only while the machine's CPUs are all busy).
caps_of() { awk '/^Uid:/ {print $3} /^CapEff:/ {print $2}' "/proc/$1/status" | paste -sd' '; }
[[ $(caps_of "$program") == "$(id -u $PLAYER) 0000000000000000" ]] || fail "the client runs as: $(caps_of "$program")"
[[ $(caps_of "$helper") == "$(id -u $PLAYER) 0000000000801000" ]] || fail "the helper runs as: $(caps_of "$helper")"
tunnel_policy=$(for task in /proc/$helper/task/*; do
  [[ $(cat "$task/comm" 2>/dev/null) == velkar-tunnel ]] && awk '{print $41, $19}' "$task/stat"
done)
[[ $tunnel_policy =~ ^[01]\ -10$ ]] || fail "the helper's tunnel thread scheduling: '$tunnel_policy'"
# Read whole before grep -q: a pipe grep closes early fails under pipefail.
routes=$(topo_client_routes)
grep -q "^192.0.2.0/24 dev Velkar-Tunnel" <<<"$routes" || fail "no region route: $routes"
[[ $(topo_udp_once $TOPO_GAME_EU 36005) == ping-through ]] || fail "game UDP did not come back through the tunnel"
kill -INT "$program"
wait "$CLIENT_PID"
CLIENT_STATUS=$?
[[ $CLIENT_STATUS == 0 ]] || fail "exit status $CLIENT_STATUS"
tail -n 1 "$WORK/client.out" | grep -q '^Stopped cleanly: \[Disconnected\]' || fail "final line: $(tail -n 1 "$WORK/client.out")"
routes_restored

# The client killed: its helper restores the routes and ends the session alone.
topo_start_bg player_run /usr/bin/velkar-client --connect --region eu >"$WORK/client.out" 2>"$WORK/client.err"
CLIENT_PID=$LAST_PID
topo_wait_output '^\[Connected\]' 20 || fail "no Connected status line (second run)"
program=$(pgrep -u $PLAYER -x velkar-client) || fail "velkar-client does not run as $PLAYER"
kill -KILL "$program"
wait "$CLIENT_PID" 2>/dev/null
for _ in $(seq 150); do pgrep -u $PLAYER -x velkar-tunnel-h >/dev/null || break; sleep 0.1; done
pgrep -u $PLAYER -x velkar-tunnel-h >/dev/null && fail "the helper still runs 15 s after its client was killed"
routes_restored
[[ -z $(admin list-sessions --user demo --active) ]] || fail "a billed session is still running"
kill "$BACKEND_PID"
wait "$BACKEND_PID" || fail "the backend did not stop cleanly"
BACKEND_PID=

# An administrator who enabled the units leaves links the package does not own.
if command -v systemctl >/dev/null; then
  systemctl enable velkar-backend.service "velkar-relay-uapi@$WG_IF.socket" >/dev/null 2>&1 ||
    fail "systemctl enable"
  [[ $(ls /etc/systemd/system/*.wants/velkar-* 2>/dev/null | wc -l) == 2 ]] || fail "no enable links"
fi
dpkg_locked --purge velkar-client velkar-backend >"$WORK/dpkg.log" || { cat "$WORK/dpkg.log"; fail "dpkg --purge"; }
left=$(while read -r path; do [[ -e $path || -L $path ]] && echo "$path"; done <"$WORK/new-paths"
  for path in "$state_dir" /etc/systemd/system/*.wants/velkar-*; do
    [[ -e $path || -L $path ]] && echo "$path"
  done)
[[ -z $left ]] || fail "left behind after purge: $left"
getent passwd $SERVICE_USER >/dev/null && fail "user $SERVICE_USER left behind"
getent group $SERVICE_USER >/dev/null && fail "group $SERVICE_USER left behind"
[[ -z $(dpkg-query -W -f='${db:Status-Status}\n' velkar-client velkar-backend 2>/dev/null | grep -v not-installed) ]] ||
  fail "dpkg still knows the packages"
echo "PASS"

#!/usr/bin/env bash
# The game's own ping, before and through the relay: a stand-in game in the client
# namespace pings its server four times a second and writes each round trip to
# Player.log the way the game does. The server's direct route is made 25 ms slower
# than the way through the relay (its echo answers the client's own address after
# 25 ms, the tunnel's at once; the kernel here has no netem). --connect starts
# after the game has played direct for a while; the pings in the log drop once the
# tunnel is up, and the session's verdict line, just before the closing line,
# says by how much.
# usage: tunnel_game_ping_gain.sh BUILD_DIR SOURCE_DIR (exit 77 when it cannot run)
set -uo pipefail
P=vk25-gain
. "$(dirname "$0")/lib/tunnel.bash"

GAME_PORT=36007
LOG=$WORK/home/Game/Player.log

tunnel_world
cat >"$WORK/slow_direct_echo.py" <<'PY'
import heapq, select, socket, sys, time
# Answers at once on the relay's way in (the tunnel's 10.66.0.0/24), 25 ms late
# on the direct one.
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind((sys.argv[1], int(sys.argv[2])))
due = []
while True:
    wait = max(0.0, due[0][0] - time.monotonic()) if due else None
    r, _, _ = select.select([s], [], [], wait)
    if r:
        data, peer = s.recvfrom(2048)
        late = 0.0 if peer[0].startswith("10.66.0.") else 0.025
        heapq.heappush(due, (time.monotonic() + late, data, peer))
    while due and due[0][0] <= time.monotonic():
        _, data, peer = heapq.heappop(due)
        s.sendto(data, peer)
PY
topo_start_bg ip netns exec $NS_GAME python3 "$WORK/slow_direct_echo.py" $TOPO_GAME_EU $GAME_PORT
cat >"$WORK/game.py" <<'PY'
import socket, sys, time
server, port, log = sys.argv[1], int(sys.argv[2]), sys.argv[3]
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.settimeout(0.5)
n = 0
while True:
    n += 1
    sent = time.monotonic()
    try:
        s.sendto(b"game-ping %d" % n, (server, port))
        while s.recvfrom(2048)[0] != b"game-ping %d" % n:
            pass
        ms = round((time.monotonic() - sent) * 1000)
        with open(log, "a") as f:
            f.write(f"[Network] ConnectUpdater.GetPing completed id=Match address={server} ping={ms}\n")
    except OSError:
        pass  # an unanswered ping writes no line, like the game's
    time.sleep(max(0.0, 0.25 - (time.monotonic() - sent)))
PY
topo_start_bg ip netns exec $NS_CLIENT python3 "$WORK/game.py" $TOPO_GAME_EU $GAME_PORT "$LOG"

pings_in_log() { grep -c 'GetPing completed' "$LOG"; }
median_of_lines() {  # first last: the median ping of those lines of the log
  grep 'GetPing completed' "$LOG" | sed -n "$1,$2p" | sed 's/.*ping=//' | sort -n |
    awk '{v[NR] = $1} END {print (NR ? v[int((NR + 1) / 2)] : -1)}'
}

for _ in $(seq 100); do (( $(pings_in_log) >= 30 )) && break; sleep 0.1; done
(( $(pings_in_log) >= 30 )) || fail "the stand-in game wrote $(pings_in_log) pings in 10 s"
before=$(pings_in_log)

topo_client_connect --region eu
topo_wait_output '^\[Connected\]' 20 || fail "no Connected status line"
connected_at=$(pings_in_log)
# The settle after the switch, then enough pings through the relay.
for _ in $(seq 150); do (( $(pings_in_log) >= connected_at + 40 )) && break; sleep 0.1; done
topo_client_stop
[[ $CLIENT_STATUS == 0 ]] || fail "exit status $CLIENT_STATUS"

direct=$(median_of_lines 1 "$before")
relay=$(median_of_lines $((connected_at + 16)) $((connected_at + 40)))
echo "game's median ping in Player.log: direct ${direct} ms, through the tunnel ${relay} ms"
(( direct >= 25 )) || fail "the direct pings are not the slow route's: ${direct} ms"
# The direct route carries 25 ms the relay's does not: on a busy machine both
# grow, so the checks are relations, not figures.
(( relay < direct )) || fail "the game's ping did not drop with the tunnel up: ${direct} -> ${relay} ms"

verdict=$(grep '^Relay vs direct: ' "$WORK/client.out")
echo "$verdict"
[[ $verdict =~ ^Relay\ vs\ direct:\ ([0-9]+)\ ms\ faster\ \(median\ game\ ping\ to\ 192\.0\.2\.10:\ ([0-9.]+)\ ms\ relay\ /\ ([0-9.]+)\ ms\ direct ]] ||
  fail "no faster verdict: '$verdict'"
gain=${BASH_REMATCH[1]}
(( gain > 0 && gain <= direct )) || fail "the verdict's gain is ${gain} ms, the log's direct median ${direct} ms"
tail -n 2 "$WORK/client.out" | head -n 1 | grep -q '^Relay vs direct: ' || fail "the verdict is not just before the closing line"
tail -n 1 "$WORK/client.out" | grep -q '^Stopped cleanly: \[Disconnected\]' || fail "final line: $(tail -n 1 "$WORK/client.out")"
routes_restored
echo "PASS"

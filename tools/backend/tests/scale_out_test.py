"""Backend instances behind a load balancer on one PostgreSQL store, one of
them killed under load (loopback only).

Three serve processes share a database on a throw-away PostgreSQL server;
HAProxy spreads the requests over them round robin, so the start, heartbeats
and stop of one session go through different instances. Players start,
heartbeat, restart and stop sessions (some are left to expire) while one
instance is frozen (SIGSTOP) and then killed (SIGKILL). Afterwards:
- no request failed but those in flight when the instance died;
- every instance served starts, heartbeats and stops;
- every session ended, billed exactly the seconds it ran;
- for every account the credit taken equals the seconds billed.
With VK_SCALE_AGENTS=1 (the namespaces PREFIX-r1 and PREFIX-r2 hold the
wireguard-go interfaces PREFIX-wg1 and PREFIX-wg2, and WORKDIR the test CA and
the balancer's certificate), both relay nodes have relay agents that check in
through the balancer over HTTPS all along, the instance's death included:
- both nodes stay online and carry their running sessions' peers;
- once every session has ended, both interfaces have no peer left, even one
  added by a start whose instance died before it committed.
Without agents relay node 1 has a local relay hook (a stand-in UAPI socket)
and node 2 none; peers left on the stand-in are reported: such a start leaves
one behind there, which only an agent reconciling against the store takes away.

usage: scale_out_test.py BACKEND_BINARY WORKDIR
exit 77 when PostgreSQL or HAProxy is not installed.
"""
import atexit
import base64
import json
import os
import random
import re
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time
import urllib.error
import urllib.request

from backend_harness import Backend, Failures, PgServer, UapiStub, store_rows

BIN, WORK = sys.argv[1], sys.argv[2]
HAPROXY = shutil.which("haproxy") or "/usr/sbin/haproxy"
if not os.access(HAPROXY, os.X_OK):
    print("skipped: haproxy not installed")
    sys.exit(77)
pg = PgServer()
if not pg.available:
    print("skipped:", pg.why)
    sys.exit(77)

F = Failures()
TIMEOUT = 4
ACCOUNTS = 40
CREDIT = 3600
LOAD_SECS = 18
KILL_AT = 7
AGENTS = os.environ.get("VK_SCALE_AGENTS") == "1"
P = os.environ.get("VK_SCALE_PREFIX", "vksc")
db = pg.database()


def new_key():
    return base64.b64encode(os.urandom(32)).decode()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


nodes = [{"id": "eu-1", "name": "EU 1", "region": "eu", "probe_ip": "192.0.2.1", "public_key": new_key(),
          "endpoint": "192.0.2.1:51820"},
         {"id": "eu-2", "name": "EU 2", "region": "eu", "probe_ip": "192.0.2.2", "public_key": new_key(),
          "endpoint": "192.0.2.2:51820"}]
stub = None
if not AGENTS:
    uapi = os.path.join(WORK, "relay1.sock")
    stub = UapiStub(uapi)
    nodes[0]["uapi_socket"] = uapi
with open(os.path.join(WORK, "nodes.json"), "w") as f:
    json.dump(nodes, f)
# Every request reaches the instances from the balancer's address: no per-address caps.
args = ["--session-timeout-secs", str(TIMEOUT), "--password-iterations", "1000", "--auth-attempts", "0",
        "--max-connections-per-address", "0"]
instances = [Backend(BIN, WORK, f"instance{i}", args + (["--nodes", os.path.join(WORK, "nodes.json")] if i == 0
                                                        else []), db=db)
             for i in range(3)]

lb_port = free_port()
tls_port = free_port()
config = os.path.join(WORK, "haproxy.cfg")
with open(config, "w") as f:
    f.write(f"""global
  maxconn 4096
defaults
  mode http
  timeout connect 2s
  timeout client 15s
  timeout server 15s
  # One request per server connection, and a request whose connection the
  # server refused goes to another: only requests an instance had taken can be
  # lost with it.
  option http-server-close
  retries 3
  option redispatch 1
  retry-on conn-failure
frontend api
  bind 127.0.0.1:{lb_port}
  default_backend instances
""")
    if AGENTS:
        f.write(f"""frontend agents
  bind 127.0.0.1:{tls_port} ssl crt {os.path.join(WORK, "balancer.pem")}
  default_backend instances
""")
    f.write("""backend instances
  balance roundrobin
  option httpchk GET /v1/health
  http-check expect status 200
""")
    for i, be in enumerate(instances):
        f.write(f"  server instance{i} 127.0.0.1:{be.port} check inter 500 fall 2 rise 2\n")
haproxy = subprocess.Popen([HAPROXY, "-db", "-f", config], stdout=subprocess.DEVNULL,
                           stderr=open(os.path.join(WORK, "haproxy.log"), "w"))
LB = f"http://127.0.0.1:{lb_port}"
for _ in range(100):
    try:
        with urllib.request.urlopen(LB + "/v1/health", timeout=2) as r:
            if r.status == 200:
                break
    except (OSError, urllib.error.URLError):
        pass
    time.sleep(0.1)



def relay_peers(i):
    out = subprocess.run(["ip", "netns", "exec", f"{P}-r{i}", "wg", "show", f"{P}-wg{i}", "peers"],
                         capture_output=True, text=True, check=True).stdout
    return set(out.split())


agents = []


@atexit.register
def stop_agents():
    for agent in agents:
        if agent.poll() is None:
            agent.kill()


if AGENTS:
    for i, node in enumerate(nodes, 1):
        secret_file = os.path.join(WORK, f"agent{i}.secret")
        fd = os.open(secret_file, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        with os.fdopen(fd, "w") as f:
            f.write(instances[0].admin("register-agent", node["id"]).stdout)
        agents.append(subprocess.Popen(
            [BIN, "agent", "--backend", f"https://127.0.0.1:{tls_port}", "--node", node["id"],
             "--secret-file", secret_file, "--uapi-socket", f"/var/run/wireguard/{P}-wg{i}.sock",
             "--state-file", os.path.join(WORK, f"agent{i}-peers.json"), "--ca", os.path.join(WORK, "ca.pem"),
             "--interval-secs", "1"],
            stdout=subprocess.DEVNULL, stderr=open(os.path.join(WORK, f"agent{i}.log"), "w")))

    def checked_in():
        listed = json.loads(instances[0].admin("list-nodes").stdout)
        return all((n.get("agent") or {}).get("last_check_in_ms") is not None for n in listed)

    for _ in range(100):
        if checked_in():
            break
        time.sleep(0.1)
    F.check(checked_in(), "both agents checked in through the balancer")

tokens = []
for i in range(ACCOUNTS):
    instances[0].admin("create-user", f"scale{i}", "scalepass1", "--hours", str(CREDIT / 3600))
    tokens.append(instances[0].admin("issue-token", f"scale{i}").stdout.strip())

calls = []  # (op, started, ended, status); status 0 = no reply
calls_lock = threading.Lock()
t0 = time.monotonic()


def call(op, path, body, token):
    req = urllib.request.Request(LB + path, data=json.dumps(body).encode(), method="POST")
    req.add_header("Content-Type", "application/json")
    req.add_header("Authorization", "Bearer " + token)
    started = time.monotonic() - t0
    try:
        with urllib.request.urlopen(req, timeout=10) as r:
            status, reply = r.status, json.loads(r.read().decode())
    except urllib.error.HTTPError as e:
        status, reply = e.code, None
    except (OSError, ValueError):
        status, reply = 0, None
    with calls_lock:
        calls.append((op, started, time.monotonic() - t0, status))
    return status, reply


def player(i, end):
    rng = random.Random(i)
    token, key, node = tokens[i], new_key(), nodes[i % 2]["id"]
    sid = None
    while time.monotonic() < end:
        if sid is None:
            status, reply = call("start", "/v1/sessions/start",
                                 {"game_id": "rob-run", "region": "eu", "node_id": node,
                                  "client_public_key": key, "client_version": "0.4.0"}, token)
            sid = reply["session_id"] if status == 200 else None
        elif (choice := rng.random()) < 0.6:
            status, reply = call("heartbeat", "/v1/sessions/heartbeat",
                                 {"session_id": sid, "tx_bytes": 1, "rx_bytes": 1, "ping_ms": None,
                                  "jitter_ms": 0.0}, token)
            if status == 409:
                sid = None  # ended meanwhile (expired): start again
        elif choice < 0.8:
            call("stop", "/v1/sessions/stop",
                 {"session_id": sid, "reason": "user_disconnect", "tx_bytes": 1, "rx_bytes": 1}, token)
            sid = None
        elif choice < 0.9:
            if rng.random() < 0.5:
                key = new_key()
            sid = None  # the next start replaces the running session
        else:
            time.sleep(TIMEOUT + 0.5)  # silence: the session expires
            sid = None
        time.sleep(rng.uniform(0.05, 0.3))


end = time.monotonic() + LOAD_SECS
threads = [threading.Thread(target=player, args=(i, end)) for i in range(ACCOUNTS)]
for t in threads:
    t.start()
time.sleep(KILL_AT - 1)
if AGENTS:
    running = store_rows(db, "SELECT node_id, client_public_key FROM sessions WHERE state = 'active'")
    time.sleep(1.5)  # an agent's round
    for i, node in enumerate(nodes, 1):
        wanted = {r["client_public_key"] for r in running if r["node_id"] == node["id"]}
        carried = relay_peers(i)
        print(f"relay {i}: {len(carried)} peers, {len(wanted & carried)} of the {len(wanted)} sessions "
              f"running a round earlier", flush=True)
        F.check(len(wanted & carried) > 0, f"relay {i} carries running sessions' peers")
    time.sleep(max(0.0, KILL_AT - (time.monotonic() - t0)))
# Frozen first, so that requests are certainly in flight inside it when it dies
# (its kernel still accepts their connections), perhaps in mid-transaction.
instances[1].proc.send_signal(signal.SIGSTOP)
time.sleep(0.4)
killed_at = time.monotonic() - t0
instances[1].proc.send_signal(signal.SIGKILL)
instances[1].proc.wait()
for t in threads:
    t.join()
time.sleep(TIMEOUT + 3)  # every session left running expires
if AGENTS:
    # Every session has ended: within a few agent rounds no peer is left.
    for _ in range(100):
        left = [relay_peers(i) for i in (1, 2)]
        if not any(left):
            break
        time.sleep(0.1)
    F.eq([len(x) for x in left], [0, 0], "no peer left on either relay once every session ended")
    for i, agent in enumerate(agents, 1):
        agent.send_signal(signal.SIGTERM)
        try:
            F.eq(agent.wait(timeout=15), 0, f"agent {i} stops cleanly")
        except subprocess.TimeoutExpired:
            agent.kill()
            F.check(False, f"agent {i} stops cleanly")
haproxy.terminate()
haproxy.wait()
for i in (0, 2):
    F.eq(instances[i].stop(), 0, f"instance {i} stops cleanly")

ok = {200, 409}
failed = [c for c in calls if c[3] not in ok]
in_flight = [c for c in calls if c[1] <= killed_at <= c[2]]
beyond = [c for c in failed if not (c[1] <= killed_at <= c[2])]
print(f"{len(calls)} requests through the balancer, {len(in_flight)} in flight at the kill "
      f"({killed_at:.2f} s), {len(failed)} failed", flush=True)
F.check(len(calls) > 400, f"the load ran ({len(calls)} requests)")
F.eq(beyond[:5], [], f"no request lost beyond those in flight when the instance died ({len(beyond)})")
after = [c for c in calls if c[1] > killed_at + 0.01]
F.check(len(after) > 100 and all(c[3] in ok for c in after),
        f"requests after the kill are answered by the others ({len(after)})")

for i, be in enumerate(instances):
    with open(be.log_path, errors="replace") as f:
        log = f.read()
    served = {op: len(re.findall(rf"POST /v1/sessions/{op} 200 ", log)) for op in ("start", "heartbeat", "stop")}
    print(f"instance {i}: {served}", flush=True)
    F.check(all(n > 0 for n in served.values()), f"instance {i} served starts, heartbeats and stops: {served}")

sessions = store_rows(db, "SELECT s.id, u.username, s.state, s.end_reason, s.started_at_ms, s.last_seen_ms, "
                          "s.ended_at_ms, s.billed_secs FROM sessions s JOIN users u ON u.id = s.user_id")
wrong = []
for s in sessions:
    until = s["last_seen_ms"] + TIMEOUT * 1000 if s["end_reason"] == "expired" else s["ended_at_ms"]
    owed = max(1, -(-(until - s["started_at_ms"]) // 1000)) if until is not None else None
    if s["state"] != "ended" or s["billed_secs"] != owed:
        wrong.append(s)
F.eq(wrong[:3], [], f"every session ended, billed exactly the seconds it ran ({len(wrong)} wrong)")
accounts = store_rows(db, f"SELECT u.username, {CREDIT} - u.balance_secs AS taken, "
                          "COALESCE(SUM(s.billed_secs), 0) AS billed FROM users u "
                          "LEFT JOIN sessions s ON s.user_id = u.id GROUP BY u.id, u.username, u.balance_secs")
mismatched = [a for a in accounts if a["taken"] != a["billed"]]
F.eq(mismatched, [], "for every account the credit taken equals the seconds billed")
expired = sum(s["end_reason"] == "expired" for s in sessions)
print(f"{len(sessions)} sessions ({expired} expired), {sum(a['billed'] for a in accounts)} s billed", flush=True)

if not AGENTS:
    present = set()
    for request in stub.take():
        fields = dict(line.split("=", 1) for line in request.strip().split("\n"))
        if fields.get("remove") == "true":
            present.discard(fields["public_key"])
        else:
            present.add(fields["public_key"])
    print(f"peers left on the relay stand-in: {len(present)}", flush=True)
    stub.close()

print(f"{len(F.items)} failure(s)")
sys.exit(1 if F.items else 0)

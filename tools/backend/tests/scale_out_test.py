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
Relay node 1 has a local relay hook (a stand-in UAPI socket); node 2 none.
Peers left on the stand-in are reported: a start whose instance dies between
adding the peer and committing leaves one behind, which only a relay agent
reconciling against the store can take away.

usage: scale_out_test.py BACKEND_BINARY WORKDIR
exit 77 when PostgreSQL or HAProxy is not installed.
"""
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
db = pg.database()


def new_key():
    return base64.b64encode(os.urandom(32)).decode()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


uapi = os.path.join(WORK, "relay1.sock")
stub = UapiStub(uapi)
nodes = [{"id": "eu-1", "name": "EU 1", "region": "eu", "probe_ip": "192.0.2.1", "public_key": new_key(),
          "endpoint": "192.0.2.1:51820", "uapi_socket": uapi},
         {"id": "eu-2", "name": "EU 2", "region": "eu", "probe_ip": "192.0.2.2", "public_key": new_key(),
          "endpoint": "192.0.2.2:51820"}]
with open(os.path.join(WORK, "nodes.json"), "w") as f:
    json.dump(nodes, f)
# Every request reaches the instances from the balancer's address: no per-address caps.
args = ["--session-timeout-secs", str(TIMEOUT), "--password-iterations", "1000", "--auth-attempts", "0",
        "--max-connections-per-address", "0"]
instances = [Backend(BIN, WORK, f"instance{i}", args + (["--nodes", os.path.join(WORK, "nodes.json")] if i == 0
                                                        else []), db=db)
             for i in range(3)]

lb_port = free_port()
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
backend instances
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
time.sleep(KILL_AT)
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

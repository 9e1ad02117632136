"""Two serve processes on one store bill every step exactly once (loopback only).

Thirty accounts start sessions through either process; heartbeats, stops and
restarts go to either one at random while both expiry sweeps run, with a 2 s
timeout so that many sessions expire. Afterwards, for every account, the credit
taken equals the seconds billed, and every session is billed exactly the
seconds it ran: to its stop, or to its last heartbeat plus the timeout.

usage: two_process_test.py BACKEND_BINARY WORKDIR [sqlite|postgresql]
With postgresql the store is a database on a throw-away PostgreSQL server
(exit 77 when PostgreSQL is not installed).
"""
import base64
import json
import os
import random
import sys
import threading
import time

from backend_harness import Backend, Failures, PgServer, UapiStub, store_rows

BIN, WORK = sys.argv[1], sys.argv[2]
STORE = sys.argv[3] if len(sys.argv) > 3 else "sqlite"
F = Failures()
TIMEOUT = 2
ACCOUNTS = 30
CREDIT = 3600


def new_key():
    return base64.b64encode(os.urandom(32)).decode()


uapi = os.path.join(WORK, "relay.sock")
stub = UapiStub(uapi)
nodes = [{"id": "eu-1", "name": "EU 1", "region": "eu", "probe_ip": "192.0.2.1", "public_key": new_key(),
          "endpoint": "192.0.2.1:51820", "uapi_socket": uapi},
         {"id": "eu-2", "name": "EU 2", "region": "eu", "probe_ip": "192.0.2.2", "public_key": new_key(),
          "endpoint": "192.0.2.2:51820"}]
with open(os.path.join(WORK, "nodes.json"), "w") as f:
    json.dump(nodes, f)
if STORE == "postgresql":
    pg = PgServer()
    if not pg.available:
        print("skipped:", pg.why)
        sys.exit(77)
    db = pg.database()
else:
    db = os.path.join(WORK, "shared.db")
args = ["--session-timeout-secs", str(TIMEOUT), "--password-iterations", "1000", "--auth-attempts", "0"]
first = Backend(BIN, WORK, "first", args + ["--nodes", os.path.join(WORK, "nodes.json")], db=db)
second = Backend(BIN, WORK, "second", args, db=db)
both = [first, second]

tokens = []
for i in range(ACCOUNTS):
    first.admin("create-user", f"two{i}", "twopass1", "--hours", str(CREDIT / 3600))
    tokens.append(first.admin("issue-token", f"two{i}").stdout.strip())


def start(token, key, node):
    s, b, _ = random.choice(both).call("POST", "/v1/sessions/start",
                                       {"game_id": "rob-run", "region": "eu", "node_id": node,
                                        "client_public_key": key, "client_version": "0.4.0"}, token)
    return b["session_id"] if s == 200 else None


def heartbeat(token, sid):
    return random.choice(both).call("POST", "/v1/sessions/heartbeat",
                                    {"session_id": sid, "tx_bytes": 1, "rx_bytes": 1, "ping_ms": None,
                                     "jitter_ms": 0.0}, token)


def stop(token, sid):
    return random.choice(both).call("POST", "/v1/sessions/stop",
                                    {"session_id": sid, "reason": "user_disconnect", "tx_bytes": 1,
                                     "rx_bytes": 1}, token)


# --- as the fault was seen: 30 sessions left to expire while both processes sweep -----------------
for i in range(ACCOUNTS):
    F.check(start(tokens[i], new_key(), nodes[i % 2]["id"]) is not None, f"start {i}")
time.sleep(TIMEOUT + 3)

# --- then every step at random through either process -------------------------------------------
errors = []


def player(i, end):
    rng = random.Random(i)
    token, key, node = tokens[i], new_key(), nodes[i % 2]["id"]
    sid = None
    while time.monotonic() < end:
        if sid is None:
            sid = start(token, key, node)
            if sid is None:
                errors.append(f"start of two{i} refused")
        choice = rng.random()
        if choice < 0.5:
            heartbeat(token, sid)
        elif choice < 0.65:
            stop(token, sid)
            sid = None
        elif choice < 0.8:
            if rng.random() < 0.5:
                key = new_key()  # a new key; otherwise the same key takes the peer over
            sid = start(token, key, node)
        time.sleep(rng.uniform(0.1, TIMEOUT * 1.3))


end = time.monotonic() + 15
threads = [threading.Thread(target=player, args=(i, end)) for i in range(ACCOUNTS)]
for t in threads:
    t.start()
for t in threads:
    t.join()
time.sleep(TIMEOUT + 3)  # every session left running expires
F.eq(errors, [], "every start was admitted")
for be in both:
    F.eq(be.stop(), 0, "server stops cleanly")


def rows(sql):
    return store_rows(db, sql)


sessions = rows("SELECT s.id, u.username, s.state, s.end_reason, s.started_at_ms, s.last_seen_ms, s.ended_at_ms, "
                "s.billed_secs, s.relay_peer FROM sessions s JOIN users u ON u.id = s.user_id")
F.check(len(sessions) > 2 * ACCOUNTS, f"many sessions ran ({len(sessions)})")
wrong = []
for s in sessions:
    until = s["last_seen_ms"] + TIMEOUT * 1000 if s["end_reason"] == "expired" else s["ended_at_ms"]
    owed = max(1, -(-(until - s["started_at_ms"]) // 1000)) if until is not None else None
    if s["state"] != "ended" or s["billed_secs"] != owed or s["relay_peer"]:
        wrong.append(s)
F.eq(wrong[:3], [], f"every session ended, billed exactly the seconds it ran, its peer gone ({len(wrong)} wrong)")
accounts = rows(f"SELECT u.username, {CREDIT} - u.balance_secs AS taken, COALESCE(SUM(s.billed_secs), 0) AS billed "
                "FROM users u LEFT JOIN sessions s ON s.user_id = u.id GROUP BY u.id")
mismatched = [a for a in accounts if a["taken"] != a["billed"]]
F.eq(mismatched, [], "for every account the credit taken equals the seconds billed")
expired = sum(s["end_reason"] == "expired" for s in sessions)
print(f"{len(sessions)} sessions ({expired} expired), {sum(a['billed'] for a in accounts)} s billed", flush=True)

# The relay holds no peer once every session has ended: replay what it was asked.
present = set()
for request in stub.take():
    fields = dict(line.split("=", 1) for line in request.strip().split("\n"))
    if fields.get("remove") == "true":
        present.discard(fields["public_key"])
    else:
        present.add(fields["public_key"])
F.eq(len(present), 0, "no peer is left on the relay")
stub.close()

print(f"{len(F.items)} failure(s)")
sys.exit(1 if F.items else 0)

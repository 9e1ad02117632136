"""A SQLite store moved to PostgreSQL with "admin migrate", then served from
there, through a restart of the database server (loopback only).

usage: migrate_test.py BACKEND_BINARY WORKDIR
exit 77 when PostgreSQL is not installed.
"""
import base64
import json
import os
import subprocess
import sys
import time

from backend_harness import Backend, Failures, PgServer

BIN, WORK = sys.argv[1], sys.argv[2]
pg = PgServer()
if not pg.available:
    print("skipped:", pg.why)
    sys.exit(77)
F = Failures()
key = base64.b64encode(os.urandom(32)).decode()
with open(os.path.join(WORK, "nodes.json"), "w") as f:
    json.dump([{"id": "eu-1", "name": "EU 1", "region": "eu", "probe_ip": "192.0.2.1", "public_key": key,
                "endpoint": "192.0.2.1:51820"}], f)
args = ["--password-iterations", "1000", "--session-timeout-secs", "30"]
file_db = os.path.join(WORK, "old.db")


def start(be, token):
    return be.call("POST", "/v1/sessions/start",
                   {"game_id": "rob-run", "region": "eu", "node_id": "eu-1",
                    "client_public_key": base64.b64encode(os.urandom(32)).decode(),
                    "client_version": "0.4.0"}, token)


# --- a store with some history, on SQLite -----------------------------------------------------
old = Backend(BIN, WORK, "old", args + ["--nodes", os.path.join(WORK, "nodes.json")], db=file_db)
old.admin("add-invite", "MOVE", "--uses", "3", "--hours", "1")
tokens = {}
for i in range(4):
    old.admin("create-user", f"mover{i}", "movepass1", "--hours", str(i + 1))
    tokens[f"mover{i}"] = old.admin("issue-token", f"mover{i}").stdout.strip()
s, b, _ = old.call("POST", "/v1/auth/register", {"username": "newbie", "password": "movepass1",
                                                 "invite_code": "MOVE"})
F.eq(s, 200, "registration")
tokens["newbie"] = b["token"]
for name in ("mover1", "mover2"):
    s, b, _ = start(old, tokens[name])
    F.eq(s, 200, f"start for {name}")
    time.sleep(1.2)
    old.call("POST", "/v1/sessions/stop", {"session_id": b["session_id"], "reason": "user_disconnect",
                                           "tx_bytes": 5, "rx_bytes": 6}, tokens[name])
s, b, _ = old.call("POST", "/v1/billing/orders", {"pack_id": "gamer_80h"}, tokens["mover3"])
F.eq(s, 200, "order")
order_id = b["order_id"] if s == 200 else None
F.eq(old.stop(), 0, "the SQLite server stops")
before = {n: old.admin_json("show-user", n) for n in tokens}
sessions_before = old.admin("list-sessions").stdout

# --- the move ------------------------------------------------------------------------------
db = pg.database()
r = subprocess.run([BIN, "admin", "migrate", "--from", file_db, "--to", db], capture_output=True, text=True)
F.eq(r.returncode, 0, f"migrate succeeds ({r.stderr.strip()})")
report = json.loads(r.stdout) if r.returncode == 0 else {}
F.eq(report.get("verified"), True, "the copy is verified")
F.eq(report.get("rows", {}).get("users"), 5, "five accounts copied")
F.eq(report.get("rows", {}).get("sessions"), 2, "two sessions copied")
F.check(report.get("billed_secs_total", 0) >= 4, f"billed seconds copied ({report.get('billed_secs_total')})")
again = subprocess.run([BIN, "admin", "migrate", "--from", file_db, "--to", db], capture_output=True, text=True)
F.eq(again.returncode, 1, "a second copy into the same store is refused")
F.check("not empty" in again.stderr, f"... saying why ({again.stderr.strip()})")

new = Backend(BIN, WORK, "new", args, db=db)
F.eq({n: new.admin_json("show-user", n) for n in tokens}, before, "every account as it was")
F.eq(new.admin("list-sessions").stdout, sessions_before, "every session as it was, in order")
s, b, _ = new.call("POST", "/v1/auth/login", {"username": "mover0", "password": "movepass1"})
F.eq(s, 200, "a password from the old store signs in")
s, b, _ = new.call("GET", "/v1/bootstrap", token=tokens["mover3"])
F.eq(s, 200, "a token from the old store is accepted")
F.eq(len(b["nodes"]) if b else 0, 1, "the node came along")
s, b, _ = new.call("POST", "/v1/billing/orders", {"pack_id": "gamer_80h"}, tokens["mover3"])
F.eq(b.get("order_id") if s == 200 else s, order_id, "the open order came along (asking again shows it)")

# --- the database server restarts under a running session -----------------------------------
s, b, _ = start(new, tokens["mover3"])
F.eq(s, 200, "a session starts on the new store")
sid = b["session_id"] if s == 200 else ""
pg.restart()
beat = {"session_id": sid, "tx_bytes": 1, "rx_bytes": 1, "ping_ms": None, "jitter_ms": 0.0}
deadline = time.monotonic() + 15
answers = []
while time.monotonic() < deadline:
    s, b, _ = new.call("POST", "/v1/sessions/heartbeat", beat, tokens["mover3"])
    answers.append((s, b.get("ok") if b else None))
    if s == 200 and b.get("ok"):
        break
    time.sleep(0.5)
F.eq(answers[-1], (200, True), f"heartbeats are recorded again after the restart ({answers})")
F.check(len(answers) <= 3, f"at once, or nearly ({len(answers)} tries)")
F.eq(new.call("GET", "/v1/health")[0], 200, "health is good again")
F.eq(new.stop(), 0, "the PostgreSQL server stops cleanly")
print(f"{len(F.items)} failure(s)")
sys.exit(1 if F.items else 0)

"""A store on a full file system (loopback only; STORE_DIR is a small tmpfs of
the test's own): health says 503 while the store cannot write, a heartbeat
that cannot be recorded tells the client to stop, the relay peer goes when the
session expires, and once writes work again the session is billed until its
expiry (its last recorded heartbeat plus the timeout).

usage: store_full_test.py BACKEND_BINARY WORKDIR STORE_DIR
"""
import base64
import errno
import json
import os
import subprocess
import sys
import time

from backend_harness import Backend, Failures, UapiStub, key_hex

BIN, WORK, STORE = sys.argv[1], sys.argv[2], sys.argv[3]
F = Failures()
TIMEOUT = 3


def new_key():
    return base64.b64encode(os.urandom(32)).decode()


uapi = os.path.join(WORK, "relay.sock")
stub = UapiStub(uapi)
with open(os.path.join(WORK, "nodes.json"), "w") as f:
    json.dump([{"id": "eu-1", "name": "EU 1", "region": "eu", "probe_ip": "192.0.2.1", "public_key": new_key(),
                "endpoint": "192.0.2.1:51820", "uapi_socket": uapi}], f)
db = os.path.join(STORE, "store.db")
be = Backend(BIN, WORK, "full", ["--nodes", os.path.join(WORK, "nodes.json"), "--session-timeout-secs", str(TIMEOUT),
                                 "--password-iterations", "1000"], db=db)
be.admin("create-user", "filler", "fillpass1", "--hours", "1")
token = be.admin("issue-token", "filler").stdout.strip()


def health():
    return be.call("GET", "/v1/health")[0]


def wait_for(what, cond, secs):
    end = time.monotonic() + secs
    while time.monotonic() < end:
        if cond():
            return True
        time.sleep(0.1)
    return F.check(False, f"{what} within {secs} s")


def session(sid):
    out = subprocess.run(["sqlite3", "-json", db, f"SELECT * FROM sessions WHERE id = '{sid}'"],
                         capture_output=True, text=True, check=True).stdout
    return json.loads(out)[0]


def beat(sid):
    return be.call("POST", "/v1/sessions/heartbeat", {"session_id": sid, "tx_bytes": 1, "rx_bytes": 1,
                                                      "ping_ms": None, "jitter_ms": 0.0}, token)


key = new_key()
s, b, _ = be.call("POST", "/v1/sessions/start", {"game_id": "rob-run", "region": "eu", "node_id": "eu-1",
                                                 "client_public_key": key, "client_version": "0.4.0"}, token)
F.eq(s, 200, "session start")
sid = b["session_id"]
time.sleep(1)
s, b, _ = beat(sid)
F.eq((s, b.get("continue")), (200, True), "heartbeat while the store writes")
F.eq(health(), 200, "health while the store writes")
stub.take()

# --- the file system fills up ---------------------------------------------------------------------
with open(os.path.join(STORE, "fill"), "wb") as f:
    try:
        while True:
            f.write(b"\0" * 65536)
            f.flush()
    except OSError as e:
        F.eq(e.errno, errno.ENOSPC, "the file system is full")
wait_for("health 503 on a full store", lambda: health() == 503, 5)
s, b, _ = beat(sid)
F.eq((s, b.get("ok"), b.get("continue")), (200, False, False),
     "a heartbeat that cannot be recorded answers 200 with continue false")
recorded = session(sid)
F.eq(recorded["state"], "active", "the store still holds the session as running")
s, _, _ = be.call("POST", "/v1/sessions/stop", {"session_id": sid, "reason": "failback_or_error", "tx_bytes": 0,
                                                "rx_bytes": 0}, token)
F.eq(s, 500, "a stop that cannot be recorded fails")
wait_for("the relay peer removed once the session expired", lambda: stub.requests, TIMEOUT + 3)
F.eq(stub.take(), [f"set=1\npublic_key={key_hex(key)}\nremove=true\n\n"],
     "the peer goes at expiry although the store cannot record it")
time.sleep(2)
F.eq(stub.take(), [], "the removal is not repeated every sweep")

# --- space again ----------------------------------------------------------------------------------
os.unlink(os.path.join(STORE, "fill"))
wait_for("health 200 once the store writes again", lambda: health() == 200, 5)
wait_for("the expired session recorded", lambda: session(sid)["state"] == "ended", 5)
row = session(sid)
owed = -(-(recorded["last_seen_ms"] + TIMEOUT * 1000 - row["started_at_ms"]) // 1000)
F.eq((row["end_reason"], row["billed_secs"], row["relay_peer"]), ("expired", owed, 0),
     "billed until its last recorded heartbeat plus the timeout")
balance = be.call("GET", "/v1/bootstrap", token=token)[1]["user"]["balance_secs"]
F.eq(balance, 3600 - owed, "the credit taken equals the seconds billed")
F.eq(be.stop(), 0, "server stops cleanly")
stub.close()
print(f"{len(F.items)} failure(s)")
sys.exit(1 if F.items else 0)

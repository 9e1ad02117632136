"""API-level tests of velkar-backend over HTTP(S).

usage: api_test.py BACKEND_BINARY WORKDIR
"""
import base64
import json
import os
import subprocess
import sys

from backend_harness import Backend, Failures, UapiStub, crc16_ccitt, key_hex, parse_tlv

BIN, WORK = sys.argv[1], sys.argv[2]
F = Failures()


def new_key():
    return base64.b64encode(os.urandom(32)).decode()


RELAY_KEY = new_key()
UAPI = os.path.join(WORK, "relay.sock")
NODES = [
    {"id": "eu-1", "name": "Frankfurt 1", "region": "eu", "country": "DE", "probe_ip": "192.0.2.10",
     "public_key": RELAY_KEY, "endpoint": "192.0.2.10:51820", "recommended": True,
     "tunnel_subnet": "10.66.0.0/29", "uapi_socket": UAPI},
    {"id": "eu-2", "name": "Frankfurt 2", "region": "eu", "probe_ip": "192.0.2.11",
     "public_key": new_key(), "endpoint": "192.0.2.11:51820", "max_peers": 1, "tunnel_subnet": "10.67.0.0/24"},
    {"id": "us-1", "name": "Ashburn", "region": "us", "probe_ip": "198.51.100.5",
     "public_key": new_key(), "endpoint": "198.51.100.5:51820", "status": "maintenance"},
]
nodes_file = os.path.join(WORK, "nodes.json")
with open(nodes_file, "w") as f:
    json.dump(NODES, f)

stub = UapiStub(UAPI)
be = Backend(BIN, WORK, "main", ["--nodes", nodes_file, "--manual-clock", "--session-timeout-secs", "90",
                                  "--auth-attempts", "1000", "--password-iterations", "1000"])
secrets_seen = []


def user_count():
    return len(subprocess.run(["sqlite3", be.db, "SELECT id FROM users"], capture_output=True,
                              text=True).stdout.split())


def start_body(key, node="eu-1"):
    return {"game_id": "rob-run", "region": "eu", "node_id": node, "client_public_key": key,
            "client_version": "0.4.0"}


def balance(token):
    return be.call("GET", "/v1/bootstrap", token=token)[1]["user"]["balance_secs"]


# --- health, unknown paths, malformed bodies -------------------------------------------------
s, b, _ = be.call("GET", "/v1/health")
F.eq((s, b.get("ok")), (200, True), "health")
s, b, _ = be.call("GET", "/v1/nope")
F.eq((s, b and b.get("error")), (404, "not_found"), "unknown path answers JSON 404")
s, b, _ = be.call("GET", "/v1/sessions/start")
F.eq((s, b and b.get("error")), (405, "method_not_allowed"), "wrong method answers JSON 405")
s, b, _ = be.call("POST", "/v1/auth/login", raw=b'{"username":"' + b"x" * 70000 + b'"}')
F.eq((s, b and b.get("error")), (413, "payload_too_large"), "oversized body")
for raw, what in [(b"{", "truncated"), (b'{"username":"a","username":"hunter2-pw"}', "repeated key"),
                  (b'["hunter2-pw"]', "array"), ("{\"x\":\"\xff hunter2-pw\"}".encode("latin-1"), "invalid UTF-8"),
                  (b'{"username":"gamer","password":"hunter2-pw', "cut off in the password")]:
    s, b, _ = be.call("POST", "/v1/auth/login", raw=raw)
    F.eq((s, b and b.get("error")), (400, "invalid_json"), f"malformed body ({what})")
    F.check("hunter2" not in json.dumps(b), f"the refusal does not echo the body ({what}): {b}")

# --- registration ----------------------------------------------------------------------------
users_before = user_count()
bad_registrations = [
    ({"username": "", "password": "secret1"}, 400, "credentials_required"),
    ({"username": "abc", "password": ""}, 400, "credentials_required"),
    ({"username": "ab", "password": "secret1"}, 400, "invalid_username"),
    ({"username": "a" * 33, "password": "secret1"}, 400, "invalid_username"),
    ({"username": "bad name", "password": "secret1"}, 400, "invalid_username"),
    ({"username": "ผู้ใช้", "password": "secret1"}, 400, "invalid_username"),
    ({"username": "carol", "password": "12345"}, 400, "password_too_short"),
    ({"username": "carol", "password": "x" * 129}, 400, "password_too_long"),
    ({"username": "carol", "password": "secret1", "invite_code": "NOPE-1"}, 400, "invalid_invite_code"),
    ({"username": "carol", "password": 123456}, 400, "invalid_request"),
    ({"username": "carol", "password": "secret1", "display_name": "a\u0001b"}, 400, "invalid_display_name"),
]
for body, status, code in bad_registrations:
    s, b, _ = be.call("POST", "/v1/auth/register", body)
    F.eq((s, b.get("error")), (status, code), f"register {body}")
F.eq(user_count(), users_before, "refused registrations create no account")

s, b, _ = be.call("POST", "/v1/auth/register",
                  {"username": " Gamer_TH ", "password": "secret1", "display_name": "Gamer \"TH\"", "invite_code": ""})
F.eq(s, 200, "register with trial")
gamer_token = b["token"]
gamer_id = b["user"]["id"]
secrets_seen += ["secret1", gamer_token]
F.eq((b["user"]["username"], b["user"]["display_name"], b["user"]["balance_secs"], b["user"]["balance_hours"]),
     ("gamer_th", "Gamer \"TH\"", 7200, 2.0), "trial account record")
s, b, _ = be.call("POST", "/v1/auth/register", {"username": "gamer_th", "password": "other12"})
F.eq((s, b.get("error")), (409, "username_taken"), "username taken (case folded)")
s, b, _ = be.call("POST", "/v1/auth/register", {"username": "second", "password": "secret2"})
F.eq((s, b["user"]["balance_secs"]), (200, 0), "second trial from the same address gets no credit")
be.admin("add-invite", "kivo-lantex-58", "--uses", "2", "--hours", "5")
s, b, _ = be.call("POST", "/v1/auth/register", {"username": "third", "password": "secret3",
                                                "invite_code": " KIVO-LANTEX-58 "})
F.eq((s, b["user"]["balance_secs"]), (200, 5 * 3600), "invite at registration grants its hours")

# --- login / logout --------------------------------------------------------------------------
for body, status, code in [({"username": "gamer_th"}, 400, "credentials_required"),
                           ({"username": "gamer_th", "password": "wrong!!"}, 401, "invalid_credentials"),
                           ({"username": "nobody", "password": "secret1"}, 401, "invalid_credentials")]:
    s, b, _ = be.call("POST", "/v1/auth/login", body)
    F.eq((s, b.get("error")), (status, code), f"login {body}")
s, b, _ = be.call("POST", "/v1/auth/login", {"username": "GAMER_TH", "password": "secret1"})
F.eq((s, b["user"]["username"]), (200, "gamer_th"), "login")
login_token = b["token"]
F.check(login_token != gamer_token, "each sign-in gets its own token")
s, b, _ = be.call("POST", "/v1/auth/logout", raw=b"{}", token=login_token)
F.eq(s, 200, "logout")
F.eq(be.call("GET", "/v1/bootstrap", token=login_token)[0], 401, "revoked token is refused")
F.eq(be.call("GET", "/v1/bootstrap", token=gamer_token)[0], 200, "other tokens stay valid")
stored = subprocess.run(["sqlite3", be.db, "SELECT token_hash FROM tokens; SELECT password_hash FROM users;"],
                        capture_output=True, text=True).stdout
F.check(gamer_token not in stored and "secret1" not in stored, "store holds no token or password in clear")

# --- redeem ----------------------------------------------------------------------------------
for body, status, code in [({"code": " ", "display_name": "X"}, 400, "invite_code_required"),
                           ({"code": "NOPE", "display_name": "X"}, 400, "invalid_invite_code")]:
    s, b, _ = be.call("POST", "/v1/auth/redeem", body)
    F.eq((s, b.get("error")), (status, code), f"redeem {body}")
s, b, _ = be.call("POST", "/v1/auth/redeem", {"code": "kivo-lantex-58", "display_name": ""})
F.eq((s, b["user"]["display_name"], b["user"]["balance_secs"]), (200, "Gamer", 5 * 3600), "redeem creates account")
F.eq(be.call("GET", "/v1/bootstrap", token=b["token"])[0], 200, "redeemed token works")
users_before = user_count()
s, b, _ = be.call("POST", "/v1/auth/redeem", {"code": "KIVO-LANTEX-58", "display_name": "Late"})
F.eq((s, b.get("error")), (409, "invite_code_exhausted"), "exhausted code")
F.eq(user_count(), users_before, "exhausted code creates no account")
be.admin("add-invite", "TOPUP-1", "--uses", "5", "--hours", "1")
before = balance(gamer_token)
s, b, _ = be.call("POST", "/v1/auth/redeem", {"code": "TOPUP-1", "display_name": "x"}, token=gamer_token)
F.eq((s, b["user"]["id"], balance(gamer_token)), (200, gamer_id, before + 3600), "redeem with token credits")
s, b, _ = be.call("POST", "/v1/auth/redeem", {"code": "TOPUP-1", "display_name": "x"}, token=gamer_token)
F.eq((s, b.get("error"), balance(gamer_token)), (409, "invite_code_already_redeemed", before + 3600),
     "same account cannot redeem a code twice")

# --- bootstrap -------------------------------------------------------------------------------
F.eq(be.call("GET", "/v1/bootstrap")[0], 401, "bootstrap without token")
s, b, _ = be.call("GET", "/v1/bootstrap", token=gamer_token)
F.eq([n["id"] for n in b["nodes"]], ["eu-1", "eu-2", "us-1"], "bootstrap lists the nodes")
n0 = b["nodes"][0]
F.eq((n0["public_key"], n0["endpoint"], n0["recommended"], n0["active_peers"], n0["max_peers"]),
     (RELAY_KEY, "192.0.2.10:51820", True, 0, 200), "node record")
F.check("uapi_socket" not in n0 and "tunnel_subnet" not in n0, "relay-side fields stay private")

# --- session start refusals ------------------------------------------------------------------
be.admin("create-user", "alice", "-", "--hours", "1", stdin="alicepw1\n")
alice = be.admin("issue-token", "alice").stdout.strip()
secrets_seen += ["alicepw1", alice]
stored = subprocess.run(["sqlite3", be.db, "SELECT password_hash FROM users WHERE username = 'alice'"],
                        capture_output=True, text=True).stdout
F.eq(stored.split("$")[1], "1000", "the admin command hashes at the cost the server runs with")
be.admin("create-user", "broke", "brokepw1")
broke = be.admin("issue-token", "broke").stdout.strip()
k1 = new_key()
refusals = [
    (None, start_body(k1), 401, "unauthorized"),
    (alice, {**start_body(k1), "client_public_key": "abc"}, 400, "invalid_public_key"),
    (alice, {k: v for k, v in start_body(k1).items() if k != "node_id"}, 400, "invalid_request"),
    (alice, start_body(k1, "nowhere"), 404, "node_unavailable"),
    (alice, start_body(k1, "us-1"), 503, "node_unavailable"),
    (broke, start_body(k1), 402, "insufficient_balance"),
]
for token, body, status, code in refusals:
    s, b, _ = be.call("POST", "/v1/sessions/start", body, token=token)
    F.eq((s, b.get("error")), (status, code), f"start refused: {code}")
F.eq(be.admin("list-sessions").stdout.strip(), "", "refused starts hold no session")
F.eq(stub.take(), [], "refused starts touch no relay")

# --- session start, relay hook, address pool --------------------------------------------------
s, b, _ = be.call("POST", "/v1/sessions/start", start_body(k1), token=alice)
F.eq(s, 200, "start")
sid1 = b["session_id"]
F.eq((b["node_id"], b["endpoint"], b["server_public_key"], b["tunnel_ip"], b["tunnel_prefix"], b["mtu"],
      b["keepalive_secs"], b["balance_secs"]),
     ("eu-1", "192.0.2.10:51820", RELAY_KEY, "10.66.0.2", 32, 1380, 25, 3600), "start reply")
F.eq(stub.take(), [f"set=1\npublic_key={key_hex(k1)}\nreplace_allowed_ips=true\nallowed_ip=10.66.0.2/32\n\n"],
     "start adds the peer on the relay")
def account(name, hours="1"):
    """A new account made by the admin command; returns its bearer token."""
    be.admin("create-user", name, "secret1", "--hours", hours)
    return be.admin("issue-token", name).stdout.strip()


def stop_body(sid):
    return {"session_id": sid, "reason": "user_disconnect", "tx_bytes": 0, "rx_bytes": 0}


# One session per account: the pool is filled by several accounts.
players = [account(f"pool{i}") for i in range(7)]
s, b, _ = be.call("POST", "/v1/sessions/start", start_body(k1), token=players[0])
F.eq((s, b.get("error")), (409, "public_key_in_use"), "a key another account runs on the node")
running = {}
for token, expected_ip in zip(players[:4], ["10.66.0.3", "10.66.0.4", "10.66.0.5", "10.66.0.6"]):
    s, b, _ = be.call("POST", "/v1/sessions/start", start_body(new_key()), token=token)
    F.eq((s, b.get("tunnel_ip")), (200, expected_ip), "pool hands out the lowest free address")
    running[token] = b.get("session_id")
s, b, _ = be.call("POST", "/v1/sessions/start", start_body(new_key()), token=players[4])
F.eq((s, b.get("error")), (503, "node_full"), "/29 pool exhausted (network, relay, broadcast kept back)")
stub.take()
s, b, _ = be.call("POST", "/v1/sessions/stop", {**stop_body(running.pop(players[1])), "tx_bytes": 1, "rx_bytes": 2},
                  token=players[1])
F.eq(s, 200, "stop frees an address")
s, b, _ = be.call("POST", "/v1/sessions/start", start_body(new_key()), token=players[4])
F.eq((s, b.get("tunnel_ip")), (200, "10.66.0.4"), "freed address is reused")
running[players[4]] = b["session_id"]
s, b, _ = be.call("POST", "/v1/sessions/start", start_body(new_key(), "eu-2"), token=players[5])
F.eq((s, b.get("tunnel_ip")), (200, "10.67.0.2"), "each node has its own pool")
running[players[5]] = b["session_id"]
s, b, _ = be.call("POST", "/v1/sessions/start", start_body(new_key(), "eu-2"), token=players[6])
F.eq((s, b.get("error")), (503, "node_full"), "max_peers reached")
s, b, _ = be.call("GET", "/v1/bootstrap", token=gamer_token)
F.eq([n["active_peers"] for n in b["nodes"]], [5, 1, 0], "active_peers in bootstrap")
for token, sid in running.items():
    be.call("POST", "/v1/sessions/stop", stop_body(sid), token=token)
stub.take()

# A relay that refuses the peer: 502, and nothing is held.
refused = account("refused")
stub.refuse = True
s, b, _ = be.call("POST", "/v1/sessions/start", start_body(new_key()), token=refused)
F.eq((s, b.get("error")), (502, "relay_agent_unreachable"), "relay refusal")
stub.refuse = False
F.eq(be.admin("list-sessions", "--user", "refused").stdout.strip(), "", "refused start leaves no session")
F.eq(balance(refused), 3600, "refused start charges nothing")
s, b, _ = be.call("POST", "/v1/sessions/start", start_body(new_key()), token=refused)
F.eq((s, b.get("tunnel_ip")), (200, "10.66.0.3"), "refused start held no address")
be.call("POST", "/v1/sessions/stop", stop_body(b["session_id"]), token=refused)
stub.take()

# --- heartbeat and stop billing (manual clock) -----------------------------------------------
hb = {"session_id": sid1, "tx_bytes": 24000, "rx_bytes": 38000, "ping_ms": 191, "jitter_ms": 0.6}
for body, token, status, code in [
        ({**hb, "session_id": "s_missing"}, alice, 404, "session_not_found"),
        (hb, gamer_token, 404, "session_not_found"),
        ({**hb, "tx_bytes": -1}, alice, 400, "invalid_request"),
        ({**hb, "ping_ms": 1.5}, alice, 400, "invalid_request"),
        (hb, None, 401, "unauthorized")]:
    s, b, _ = be.call("POST", "/v1/sessions/heartbeat", body, token=token)
    F.eq((s, b.get("error")), (status, code), f"heartbeat refused: {code}")
be.advance(30)
s, b, _ = be.call("POST", "/v1/sessions/heartbeat", {**hb, "ping_ms": None, "jitter_ms": 0.0}, token=alice)
F.eq((s, b), (200, {"ok": True, "balance_secs": 3570, "continue": True}), "heartbeat bills 30 s")
be.advance(45)
s, b, _ = be.call("POST", "/v1/sessions/heartbeat", hb, token=alice)
F.eq(b["balance_secs"], 3525, "second heartbeat bills the next 45 s")
be.advance(20)
s, b, _ = be.call("POST", "/v1/sessions/stop", {"session_id": sid1, "reason": "user_disconnect",
                                                 "tx_bytes": 50000, "rx_bytes": 70000}, token=alice)
F.eq((s, b), (200, {"ok": True, "total_billed_secs": 95, "balance_secs": 3505}), "stop bills the rest")
F.eq(stub.take(), [f"set=1\npublic_key={key_hex(k1)}\nremove=true\n\n"], "stop removes the peer")
row = be.admin_json("show-session", sid1)
F.eq((row["state"], row["end_reason"], row["client_reason"], row["billed_secs"], row["tx_bytes"],
      row["rx_bytes"], row["heartbeats"], row["relay_peer"]),
     ("ended", "user_disconnect", "user_disconnect", 95, 50000, 70000, 2, False), "stopped session record")
be.advance(100)
s, b, _ = be.call("POST", "/v1/sessions/stop", {"session_id": sid1, "reason": "failback_or_error",
                                                 "tx_bytes": 1, "rx_bytes": 1}, token=alice)
F.eq((s, b), (200, {"ok": True, "total_billed_secs": 95, "balance_secs": 3505}), "repeated stop bills nothing")
F.eq(be.admin_json("show-session", sid1)["client_reason"], "user_disconnect", "repeated stop keeps the first report")
s, b, _ = be.call("POST", "/v1/sessions/heartbeat", hb, token=alice)
F.eq((s, b.get("error")), (409, "session_not_active"), "heartbeat after stop")
s, b, _ = be.call("POST", "/v1/sessions/stop", {"session_id": sid1, "reason": "Bad Reason", "tx_bytes": 1,
                                                 "rx_bytes": 1}, token=alice)
F.eq((s, b.get("error")), (400, "invalid_request"), "stop with a malformed reason")

# --- expiry without heartbeats ----------------------------------------------------------------
k2 = new_key()
s, b, _ = be.call("POST", "/v1/sessions/start", start_body(k2), token=alice)
sid2 = b["session_id"]
be.advance(60)
be.call("POST", "/v1/sessions/heartbeat", {**hb, "session_id": sid2}, token=alice)
stub.take()
be.advance(89)
F.eq(be.admin_json("show-session", sid2)["state"], "active", "not expired before the timeout")
be.advance(2)
row = be.admin_json("show-session", sid2)
F.eq((row["state"], row["end_reason"], row["billed_secs"], row["relay_peer"]), ("ended", "expired", 150, False),
     "expired session is billed until it expired (last heartbeat + timeout)")
F.eq(stub.take(), [f"set=1\npublic_key={key_hex(k2)}\nremove=true\n\n"], "expiry removes the peer")
s, b, _ = be.call("POST", "/v1/sessions/stop", {"session_id": sid2, "reason": "failback_or_error",
                                                 "tx_bytes": 5, "rx_bytes": 6}, token=alice)
F.eq((s, b["total_billed_secs"], b["balance_secs"]), (200, 150, 3355), "stop after expiry reports totals")
row = be.admin_json("show-session", sid2)
F.eq((row["end_reason"], row["client_reason"], row["tx_bytes"]), ("expired", "failback_or_error", 5),
     "stop after expiry keeps the client's report")

# --- a relay that fails to drop a peer: the stop still ends the session, the removal is retried ---
k4 = new_key()
s, b, _ = be.call("POST", "/v1/sessions/start", start_body(k4), token=alice)
sid4 = b["session_id"]
stub.take()
stub.refuse = True
s, b, _ = be.call("POST", "/v1/sessions/stop", {"session_id": sid4, "reason": "user_disconnect", "tx_bytes": 0,
                                                 "rx_bytes": 0}, token=alice)
F.eq(s, 200, "stop succeeds although the relay refused the removal")
F.eq((be.admin_json("show-session", sid4)["state"], be.admin_json("show-session", sid4)["relay_peer"]),
     ("ended", True), "the peer is remembered as still present")
stub.refuse = False
stub.take()
be.advance(31)
F.eq(be.admin_json("show-session", sid4)["relay_peer"], False, "the sweep removes the peer later")
F.eq(stub.take(), [f"set=1\npublic_key={key_hex(k4)}\nremove=true\n\n"], "retried removal request")

# --- credit exhaustion: a heartbeat goes on only while the credit covers the next window ------------
# (the next heartbeat, 30 s on, plus the 90 s timeout: 120 s)
be.admin("create-user", "shorty", "shortpw1", "--hours", "0.05")  # 180 s
shorty = be.admin("issue-token", "shorty").stdout.strip()
k3 = new_key()
s, b, _ = be.call("POST", "/v1/sessions/start", start_body(k3), token=shorty)
sid3 = b["session_id"]
F.eq(b["balance_secs"], 180, "start reports the balance")
stub.take()
be.advance(60)
s, b, _ = be.call("POST", "/v1/sessions/heartbeat", {**hb, "session_id": sid3}, token=shorty)
F.eq(b, {"ok": True, "balance_secs": 120, "continue": True}, "heartbeat with the next window covered")
be.advance(1)
s, b, _ = be.call("POST", "/v1/sessions/heartbeat", {**hb, "session_id": sid3}, token=shorty)
F.eq(b, {"ok": True, "balance_secs": 119, "continue": False}, "heartbeat when the credit cannot cover the next window")
row = be.admin_json("show-session", sid3)
F.eq((row["state"], row["end_reason"], row["billed_secs"]), ("ended", "credit_exhausted", 61),
     "the session ends there, billed to that moment")
F.eq(stub.take(), [f"set=1\npublic_key={key_hex(k3)}\nremove=true\n\n"], "exhaustion removes the peer")
s, b, _ = be.call("POST", "/v1/sessions/stop", {"session_id": sid3, "reason": "failback_or_error",
                                                 "tx_bytes": 1, "rx_bytes": 1}, token=shorty)
F.eq((s, b), (200, {"ok": True, "total_billed_secs": 61, "balance_secs": 119}), "stop after exhaustion")

# --- one running session per account: a new start ends the previous one -----------------------
twice = account("twice")
ka, kb = new_key(), new_key()
s, b, _ = be.call("POST", "/v1/sessions/start", start_body(ka), token=twice)
first = b["session_id"]
stub.take()
be.advance(10)
s, b, _ = be.call("POST", "/v1/sessions/start", start_body(kb), token=twice)
F.eq((s, b.get("balance_secs")), (200, 3590), "second start of an account")
row = be.admin_json("show-session", first)
F.eq((row["state"], row["end_reason"], row["billed_secs"], row["relay_peer"]), ("ended", "replaced", 10, False),
     "the first session ended when the second started, billed to that moment")
F.eq(stub.take(), [f"set=1\npublic_key={key_hex(kb)}\nreplace_allowed_ips=true\nallowed_ip=10.66.0.2/32\n\n",
                   f"set=1\npublic_key={key_hex(ka)}\nremove=true\n\n"],
     "the relay gets the new peer, then loses the old one")
s, b, _ = be.call("POST", "/v1/sessions/heartbeat", {**hb, "session_id": first}, token=twice)
F.eq((s, b.get("error")), (409, "session_not_active"), "heartbeat of the replaced session")

# --- orders ----------------------------------------------------------------------------------
s, b, _ = be.call("POST", "/v1/billing/orders", {"pack_id": "mega_1000h"}, token=alice)
F.eq((s, b.get("error")), (400, "invalid_pack"), "unknown pack")
F.eq(be.call("POST", "/v1/billing/orders", {"pack_id": "starter_30h"})[0], 401, "order without token")
orders = {}
for pack, amount, hours in [("starter_30h", 29.0, 30), ("gamer_80h", 59.0, 80), ("pro_160h", 99.0, 160)]:
    s, b, _ = be.call("POST", "/v1/billing/orders", {"pack_id": pack}, token=alice)
    F.eq((s, b["pack_id"], b["amount_thb"], b["hours"], b["grant_secs"], b["status"]),
         (200, pack, amount, hours, hours * 3600, "pending"), f"order {pack}")
    payload = b["promptpay_payload"]
    F.eq(payload[-4:], f"{crc16_ccitt(payload[:-4]):04X}", f"payload CRC {pack}")
    tags = dict(parse_tlv(payload))
    F.eq((tags["00"], tags["01"], tags["53"], tags["54"], tags["58"]), ("01", "12", "764", f"{amount:.2f}", "TH"),
         f"payload fields {pack}")
    F.eq(dict(parse_tlv(tags["29"]))["00"], "A000000677010111", "PromptPay AID")
    F.eq(dict(parse_tlv(tags["62"]))["05"], b["order_id"], "order id as reference")
    m = b["qr_matrix"]
    F.check(len(m) >= 21 and all(len(r) == len(m) and set(r) <= {"0", "1"} for r in m), f"square 0/1 matrix {pack}")
    F.eq((m[0][:7], m[6][:7], m[2][:7]), ("1111111", "1111111", "1011101"), "finder pattern top left")
    orders[pack] = b["order_id"]
bal = balance(alice)
r = be.admin("mark-paid", orders["gamer_80h"])
F.eq(balance(alice), bal + 80 * 3600, "mark-paid credits the pack")
r = be.admin("mark-paid", orders["gamer_80h"], check=False)
F.check(r.returncode == 1 and "already paid" in r.stderr, "second mark-paid is refused")
F.eq(balance(alice), bal + 80 * 3600, "no double credit")

# --- secrets never logged --------------------------------------------------------------------
F.eq(be.stop("INT"), 0, "SIGINT stops cleanly")
log = open(be.log_path).read()
F.check(not any(x in log for x in secrets_seen), "no password or token in the log")
F.check("POST /v1/sessions/start 200" in log, "requests are logged")
stub.close()

# --- rate limiting ---------------------------------------------------------------------------
rl = Backend(BIN, WORK, "ratelimit", ["--manual-clock", "--auth-attempts", "3", "--auth-window-secs", "60",
                                      "--password-iterations", "1000"])
for i in range(3):
    F.eq(rl.call("POST", "/v1/auth/login", {"username": "x", "password": "yyyyyy"})[0], 401, f"attempt {i + 1}")
rl.advance(20)
s, b, h = rl.call("POST", "/v1/auth/register", {"username": "newbie", "password": "secret9"})
F.eq((s, b.get("error"), b.get("retry_after_secs"), h.get("Retry-After")), (429, "rate_limited", 40, "40"),
     "fourth attempt is limited with header and body")
F.eq(len(subprocess.run(["sqlite3", rl.db, "SELECT id FROM users"], capture_output=True, text=True).stdout.split()),
     0, "a limited registration creates nothing")
F.eq(rl.call("POST", "/v1/auth/redeem", {"code": "X", "display_name": "y"})[0], 429, "redeem shares the limit")
F.eq(rl.call("GET", "/v1/health")[0], 200, "other requests are not limited")
rl.advance(41)
F.eq(rl.call("POST", "/v1/auth/register", {"username": "newbie", "password": "secret9"})[0], 200,
     "allowed again after the window")
F.eq(rl.stop(), 0, "SIGTERM stops cleanly")

# --- trials per host: its IPv4 address and IPv4-mapped IPv6 are one client --------------------
v4 = Backend(BIN, WORK, "trials", ["--password-iterations", "1000"])
s, b, _ = v4.call("POST", "/v1/auth/register", {"username": "over-ipv4", "password": "secret1"})
F.eq((s, b["user"]["balance_secs"]), (200, 7200), "first registration of the host gets the trial")
F.eq(v4.stop(), 0, "IPv4 server stops")
dual = Backend(BIN, WORK, "trials", ["--listen", "::", "--password-iterations", "1000"])  # same store
dual.base = f"http://[::ffff:127.0.0.1]:{dual.port}"
s, b, _ = dual.call("POST", "/v1/auth/register", {"username": "over-ipv6", "password": "secret1"})
F.eq((s, b["user"]["balance_secs"]), (200, 0), "the same host over IPv6 gets no second trial")
dual.base = f"http://[::1]:{dual.port}"
s, b, _ = dual.call("POST", "/v1/auth/register", {"username": "other-host", "password": "secret1"})
F.eq((s, b["user"]["balance_secs"]), (200, 7200), "another host (::1, its own /64) gets its trial")
F.eq(dual.stop(), 0, "dual-stack server stops")

# --- HTTPS -----------------------------------------------------------------------------------
cert, key = os.path.join(WORK, "cert.pem"), os.path.join(WORK, "key.pem")
subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
                "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert],
               check=True, capture_output=True)
tls = Backend(BIN, WORK, "tls", ["--cert", cert, "--key", key], cafile=cert)
F.eq(tls.call("GET", "/v1/health")[0], 200, "HTTPS with the trusted certificate")
import ssl
import urllib.error
try:
    tls.call("GET", "/v1/health", context=ssl.create_default_context())
    F.check(False, "an untrusted certificate must fail")
except urllib.error.URLError:
    pass
F.eq(tls.stop(), 0, "TLS server stops cleanly")

bad = subprocess.run([BIN, "serve", "--db", os.path.join(WORK, "x.db"), "--cert", cert], capture_output=True, text=True)
F.eq(bad.returncode, 2, "--cert without --key is refused")

print(f"{len(F.items)} failure(s)")
sys.exit(1 if F.items else 0)

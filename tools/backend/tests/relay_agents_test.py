"""Relay agents on two wireguard-go relay nodes, driven through the backend.

usage: relay_agents_test.py BACKEND_BINARY WORKDIR PREFIX RELAY1_PUBLIC_KEY RELAY2_PUBLIC_KEY
Runs inside the backend's network namespace; the relays are the namespaces
PREFIX-r1 and PREFIX-r2 with interfaces PREFIX-wg1 and PREFIX-wg2, reached at
198.51.100.2 and .6; the backend answers them at 198.51.100.1 and .5.
"""
import json
import os
import signal
import subprocess
import sys
import time

from backend_harness import Backend, Failures

BIN, WORK, P, PUB1, PUB2 = sys.argv[1:6]
F = Failures()
PORT = 8443
CA = os.path.join(WORK, "ca.pem")
BACKEND_AT = {1: "198.51.100.1", 2: "198.51.100.5"}
HAND_KEY = None  # set below
timings = {}


def new_key():
    priv = subprocess.run(["wg", "genkey"], capture_output=True, text=True, check=True).stdout
    return subprocess.run(["wg", "pubkey"], input=priv, capture_output=True, text=True, check=True).stdout.strip()


def relay_peers(i):
    out = subprocess.run(["ip", "netns", "exec", f"{P}-r{i}", "wg", "show", f"{P}-wg{i}", "allowed-ips"],
                         capture_output=True, text=True, check=True).stdout
    return {line.split("\t")[0]: line.split("\t")[1] for line in out.splitlines() if line}


def wait_for(cond, limit):
    """Seconds until cond() held, or None when it did not within limit seconds."""
    t0 = time.monotonic()
    while time.monotonic() - t0 < limit:
        if cond():
            return time.monotonic() - t0
        time.sleep(0.1)
    return None


def serve(name):
    return Backend(BIN, WORK, name, ["--listen", "0.0.0.0", "--port", str(PORT), "--nodes", nodes_file,
                                     "--cert", os.path.join(WORK, "tls.pem"), "--key", os.path.join(WORK, "tls.key"),
                                     "--agent-offline-secs", "5", "--password-iterations", "1000"],
                   cafile=CA, db=os.path.join(WORK, "store.db"))


class Agent:
    def __init__(self, i, ca=CA, secret_file=None, name=None, state_file=None):
        self.log_path = os.path.join(WORK, f"{name or 'agent%d' % i}.log")
        self.log = open(self.log_path, "a")
        self.proc = subprocess.Popen(
            ["ip", "netns", "exec", f"{P}-r{i}", BIN, "agent", "--backend", f"https://{BACKEND_AT[i]}:{PORT}",
             "--node", f"relay-{i}", "--secret-file", secret_file or secrets[i],
             "--uapi-socket", f"/var/run/wireguard/{P}-wg{i}.sock",
             "--state-file", state_file or os.path.join(WORK, f"relay-{i}-peers.json"), "--ca", ca,
             "--interval-secs", "1"],
            stdout=subprocess.DEVNULL, stderr=self.log)

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        try:
            code = self.proc.wait(timeout=15)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            code = None
        self.log.close()
        return code

    def text(self):
        with open(self.log_path) as f:
            return f.read()


nodes = [{"id": f"relay-{i}", "name": f"Relay {i}", "region": "eu", "probe_ip": f"198.51.100.{2 + 4 * (i - 1)}",
          "public_key": pub, "endpoint": f"198.51.100.{2 + 4 * (i - 1)}:51820", "tunnel_subnet": "10.66.0.0/24"}
         for i, pub in ((1, PUB1), (2, PUB2))]
nodes_file = os.path.join(WORK, "nodes.json")
with open(nodes_file, "w") as f:
    json.dump(nodes, f)
be = serve("backend1")
secrets, secret_texts = {}, []
for i in (1, 2):
    text = be.admin("register-agent", f"relay-{i}").stdout.strip()
    secret_texts.append(text)
    secrets[i] = os.path.join(WORK, f"relay-{i}.secret")
    fd = os.open(secrets[i], os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    os.write(fd, (text + "\n").encode())
    os.close(fd)
F.eq(be.admin("register-agent", "no-such-node", check=False).returncode, 1, "an unknown node gets no agent")
for name in ("alice", "bob", "carol"):
    be.admin("create-user", name, "secret-pw", "--hours", "2")
tokens = {name: be.admin("issue-token", name).stdout.strip() for name in ("alice", "bob", "carol")}


def statuses():
    _, body, _ = be.call("GET", "/v1/bootstrap", token=tokens["alice"])
    return {n["id"]: n["status"] for n in body["nodes"]}


def start(who, node, key):
    return be.call("POST", "/v1/sessions/start", {"game_id": "rob-run", "region": "eu", "node_id": node,
                                                  "client_public_key": key, "client_version": "0.4.0"},
                   token=tokens[who])


def stop(who, sid):
    return be.call("POST", "/v1/sessions/stop", {"session_id": sid, "reason": "user_disconnect", "tx_bytes": 0,
                                                 "rx_bytes": 0}, token=tokens[who])


# --- Before any agent checked in: the nodes are offline and take no sessions. ----------------------
F.eq(statuses(), {"relay-1": "offline", "relay-2": "offline"}, "nodes without a live agent are offline")
s, r, _ = start("alice", "relay-1", new_key())
F.eq((s, r.get("error")), (503, "node_unavailable"), "a session on an offline node is refused")

# A secret file others can read is refused before anything is sent.
loose = os.path.join(WORK, "loose.secret")
with open(loose, "w") as f:
    f.write(secret_texts[0] + "\n")
os.chmod(loose, 0o644)
t = Agent(1, secret_file=loose, name="loose-agent")
F.eq(t.proc.wait(timeout=10), 1, "an agent refuses a secret file others can read")
F.check("group or others" in t.text(), "and says why")
t.log.close()
t = Agent(1, name="no-record-agent", state_file=os.path.join(WORK, "missing", "peers.json"))
F.eq(t.proc.wait(timeout=10), 1, "an agent that cannot keep its record does not start")
t.log.close()

# --- Agents up: nodes online. ---------------------------------------------------------------------
agents = {i: Agent(i) for i in (1, 2)}
F.check(wait_for(lambda: statuses() == {"relay-1": "online", "relay-2": "online"}, 15) is not None,
        "both nodes come online once their agents check in")

HAND_KEY = new_key()
subprocess.run(["ip", "netns", "exec", f"{P}-r1", "wg", "set", f"{P}-wg1", "peer", HAND_KEY, "allowed-ips",
                "10.66.0.200/32"], check=True)

ka, kb = new_key(), new_key()
s, a, _ = start("alice", "relay-1", ka)
F.eq((s, a.get("tunnel_ip")), (200, "10.66.0.2"), "session on relay-1 starts")
timings["add"] = wait_for(lambda: relay_peers(1).get(ka) == "10.66.0.2/32", 10)
F.check(timings["add"] is not None, "relay-1's agent adds the session's peer")
s, b, _ = start("bob", "relay-2", kb)
F.eq(s, 200, "session on relay-2 starts")
F.check(wait_for(lambda: relay_peers(2).get(kb) == "10.66.0.2/32", 10) is not None, "relay-2's agent adds its peer")
F.check(ka not in relay_peers(2) and kb not in relay_peers(1), "each node carries only its own sessions")

F.eq(stop("alice", a["session_id"])[0], 200, "stop")
timings["remove"] = wait_for(lambda: ka not in relay_peers(1), 10)
F.check(timings["remove"] is not None, "the stopped session's peer is removed within seconds")
F.eq(relay_peers(1), {HAND_KEY: "10.66.0.200/32"}, "the hand-added peer survives")

# --- A restarted agent still knows which peers are its own. ---------------------------------------
kc = new_key()
s, c, _ = start("alice", "relay-1", kc)
F.check(s == 200 and wait_for(lambda: kc in relay_peers(1), 10) is not None, "another session's peer is added")
F.eq(agents[1].stop(), 0, "agent stops cleanly on SIGTERM")
F.eq(set(relay_peers(1)), {HAND_KEY, kc}, "a stopped agent leaves the peers in place")
agents[1] = Agent(1)
F.eq(stop("alice", c["session_id"])[0], 200, "stop while the agent restarts")
F.check(wait_for(lambda: kc not in relay_peers(1), 10) is not None, "the restarted agent removes its own peer")
F.eq(set(relay_peers(1)), {HAND_KEY}, "and still spares the hand-added one")

# --- Backend restart: the agents keep their peers, then catch up. ----------------------------------
F.eq(be.stop(), 0, "backend stops")
time.sleep(4)
F.eq(relay_peers(2), {kb: "10.66.0.2/32"}, "while the backend is away relay-2 keeps its peer")
F.eq(set(relay_peers(1)), {HAND_KEY}, "and relay-1 its hand-added one")
F.check("keeping the current peers" in agents[2].text(), "the agent logs the outage")
be = serve("backend2")
F.eq(stop("bob", b["session_id"])[0], 200, "stop through the restarted backend")
timings["remove_after_restart"] = wait_for(lambda: kb not in relay_peers(2), 20)
F.check(timings["remove_after_restart"] is not None, "after the restart the agent removes the ended peer")
# Until an agent is heard from again its node stays offline.
timings["online_after_restart"] = wait_for(lambda: statuses()["relay-1"] == "online", 20)
F.check(timings["online_after_restart"] is not None, "relay-1 is back online once its agent checked in again")
kd = new_key()
s, d, _ = start("carol", "relay-1", kd)
F.check(s == 200 and wait_for(lambda: kd in relay_peers(1), 10) is not None, "new sessions work after the restart")

# --- A stopped agent takes its node offline. -------------------------------------------------------
F.eq(agents[2].stop(), 0, "relay-2's agent stops")
timings["offline"] = wait_for(lambda: statuses()["relay-2"] == "offline", 10)
F.check(timings["offline"] is not None, "relay-2 shows offline once its agent is silent")
F.eq(statuses()["relay-1"], "online", "relay-1 stays online")
s, r, _ = start("bob", "relay-2", new_key())
F.eq((s, r.get("error")), (503, "node_unavailable"), "no session starts on the silent node")
listed = {n["id"]: n for n in json.loads(be.admin("list-nodes").stdout)}
F.check(isinstance(listed["relay-1"].get("agent", {}).get("last_check_in_ms"), int), "list-nodes shows check-ins")

# --- The agent verifies the backend's certificate. -------------------------------------------------
wrong = Agent(2, ca=os.path.join(WORK, "other-ca.pem"), name="wrong-ca-agent")
time.sleep(3)
F.eq(statuses()["relay-2"], "offline", "an agent that does not trust the certificate never checks in")
wrong.stop()
F.check("certificate" in wrong.text().lower(), "and says the certificate is the problem")

s, r, _ = be.call("POST", "/v1/relay/peers", {"node_id": "relay-1"}, token="vkr_" + "0" * 64)
F.eq((s, r.get("error")), (401, "unauthorized"), "a wrong secret gets nothing")
s, r, _ = be.call("POST", "/v1/relay/peers", {"node_id": "relay-1"}, token=secret_texts[1])
F.eq(s, 401, "another node's secret gets nothing")
s, r, _ = be.call("GET", "/v1/relay/peers")
F.eq(s, 405, "the peer set is fetched with POST only")

F.eq(agents[1].stop(), 0, "relay-1's agent stops")
F.eq(be.stop(), 0, "backend stops")
logs = "".join(open(os.path.join(WORK, n)).read() for n in os.listdir(WORK) if n.endswith(".log"))
F.check(all(secret not in logs for secret in secret_texts), "no secret appears in any log")
print("timings (s):", {k: (round(v, 2) if v is not None else None) for k, v in timings.items()})
print(f"{len(F.items)} failure(s)")
sys.exit(1 if F.items else 0)

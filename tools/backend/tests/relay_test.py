"""The relay hook against a real userspace WireGuard interface (wireguard-go).

usage: relay_test.py BACKEND_BINARY WORKDIR NETNS IFNAME UAPI_SOCKET RELAY_PUBLIC_KEY
                     CLIENT_NETNS CLIENT_IFNAME CLIENT_PUBLIC_KEY
The client interface is configured with the relay as its peer; its tunnel
address is added here from the session reply.
"""
import base64
import json
import os
import subprocess
import sys

from backend_harness import Backend, Failures

BIN, WORK, NS, IFNAME, SOCK, RELAY_PUB, CNS, CIFNAME, CLIENT_PUB = sys.argv[1:10]
F = Failures()


def new_key():
    priv = subprocess.run(["wg", "genkey"], capture_output=True, text=True, check=True).stdout
    return subprocess.run(["wg", "pubkey"], input=priv, capture_output=True, text=True, check=True).stdout.strip()


def relay_peers():
    out = subprocess.run(["ip", "netns", "exec", NS, "wg", "show", IFNAME, "allowed-ips"],
                         capture_output=True, text=True, check=True).stdout
    return {line.split("\t")[0]: line.split("\t")[1] for line in out.splitlines() if line}


nodes = [{"id": "relay-1", "name": "Test relay", "region": "eu", "probe_ip": "192.0.2.1",
          "public_key": RELAY_PUB, "endpoint": "192.0.2.1:51820", "tunnel_subnet": "10.66.0.0/24",
          "uapi_socket": SOCK}]
nodes_file = os.path.join(WORK, "nodes.json")
with open(nodes_file, "w") as f:
    json.dump(nodes, f)
be = Backend(BIN, WORK, "relay", ["--nodes", nodes_file, "--manual-clock", "--session-timeout-secs", "60",
                                   "--password-iterations", "1000"])
be.admin("create-user", "player", "playerpw", "--hours", "1")
token = be.admin("issue-token", "player").stdout.strip()


def start(key, as_token=None):
    return be.call("POST", "/v1/sessions/start", {"game_id": "rob-run", "region": "eu", "node_id": "relay-1",
                                                  "client_public_key": key, "client_version": "0.4.0"},
                   token=as_token or token)


def stop(sid):
    return be.call("POST", "/v1/sessions/stop", {"session_id": sid, "reason": "user_disconnect", "tx_bytes": 0,
                                                 "rx_bytes": 0}, token=token)


def heartbeat(sid, as_token):
    return be.call("POST", "/v1/sessions/heartbeat", {"session_id": sid, "tx_bytes": 1, "rx_bytes": 1,
                                                      "ping_ms": None, "jitter_ms": 0.0}, token=as_token)


ECHO = """
import os, socket, struct, sys
def csum(b):
    s = sum(struct.unpack("!%dH" % (len(b) // 2), b))
    s = (s >> 16) + (s & 0xFFFF); s += s >> 16
    return ~s & 0xFFFF
ident = os.getpid() & 0xFFFF
pkt = struct.pack("!BBHHH", 8, 0, 0, ident, 1) + b"vk3b-echo!"  # even length for the checksum
pkt = pkt[:2] + struct.pack("!H", csum(pkt)) + pkt[4:]
s = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_ICMP)
s.settimeout(2)
s.sendto(pkt, (sys.argv[1], 0))
try:
    while True:
        data, addr = s.recvfrom(2048)
        icmp = data[(data[0] & 15) * 4:]
        if addr[0] == sys.argv[1] and icmp[0] == 0 and struct.unpack("!H", icmp[4:6])[0] == ident:
            sys.exit(0)
except socket.timeout:
    sys.exit(1)
"""


def relay_reachable(tries):
    """True when an ICMP echo to the relay's tunnel address comes back through the tunnel.
    Several tries: after a refused handshake the client waits 5 s before the next one."""
    for _ in range(tries):
        r = subprocess.run(["ip", "netns", "exec", CNS, "python3", "-c", ECHO, "10.66.0.1"], capture_output=True)
        if r.returncode == 0:
            return True
        if r.returncode != 1:  # 1 = no answer; anything else is a broken probe
            raise RuntimeError("echo probe failed: " + r.stderr.decode()[-300:])
    return False


F.eq(relay_peers(), {}, "relay starts without peers")
subprocess.run(["ip", "netns", "exec", CNS, "ip", "addr", "add", "10.66.0.2/32", "dev", CIFNAME], check=True)
F.check(not relay_reachable(1), "without a session the relay does not answer the client")
be.admin("create-user", "player2", "playerpw", "--hours", "1")  # an account runs one session at a time
ka, kb = CLIENT_PUB, new_key()
s, a, _ = start(ka)
s2, b, _ = start(kb, be.admin("issue-token", "player2").stdout.strip())
F.eq((s, s2, a.get("tunnel_ip"), a.get("server_public_key")), (200, 200, "10.66.0.2", RELAY_PUB), "two sessions start")
F.eq(relay_peers(), {ka: "10.66.0.2/32", kb: "10.66.0.3/32"}, "each session's key is a peer with its /32")
F.check(relay_reachable(6), "while the session runs the client reaches the relay through the tunnel")
F.eq(stop(a["session_id"])[0], 200, "stop")
F.eq(relay_peers(), {kb: "10.66.0.3/32"}, "stop removes exactly its peer")
F.check(not relay_reachable(1), "after the stop the relay no longer carries the client's traffic")

# Expiry: no heartbeat for the timeout.
be.advance(61)
F.eq(be.admin_json("show-session", b["session_id"])["end_reason"], "expired", "session expired")
F.eq(relay_peers(), {}, "expiry removes the peer")

# Credit exhaustion through heartbeats: a heartbeat goes on only while the
# credit covers the next one (30 s on) and the 60 s timeout after it.
be.admin("create-user", "short", "shortpw1", "--hours", "0.05")  # 180 s
short = be.admin("issue-token", "short").stdout.strip()
kc = new_key()
s, c, _ = start(kc, short)
F.eq(relay_peers(), {kc: "10.66.0.2/32"}, "peer added for the short account")
be.advance(50)
F.eq(heartbeat(c["session_id"], short)[1].get("continue"), True, "heartbeat with 130 s left")
be.advance(41)
F.eq(heartbeat(c["session_id"], short)[1].get("continue"), False, "heartbeat with 89 s left says stop")
F.eq(relay_peers(), {}, "exhaustion removes the peer")

# A relay that is gone: the start fails clearly and holds nothing.
subprocess.run(["ip", "link", "del", IFNAME], check=False, capture_output=True)
subprocess.run(["ip", "netns", "exec", NS, "ip", "link", "del", IFNAME], check=False, capture_output=True)
for _ in range(50):
    if not os.path.exists(SOCK):
        break
    import time
    time.sleep(0.1)
s, r, _ = start(new_key())
F.eq((s, r.get("error")), (502, "relay_agent_unreachable"), "start against a dead relay")
F.eq([json.loads(l)["state"] for l in be.admin("list-sessions", "--active").stdout.splitlines()], [],
     "no session is held")
F.eq(be.stop(), 0, "backend stops cleanly")
print(f"{len(F.items)} failure(s)")
sys.exit(1 if F.items else 0)

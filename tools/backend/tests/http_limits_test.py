"""The HTTP layer against careless and hostile clients, over loopback only:
oversized bodies however framed, ambiguous framing, slow and idle connections,
thousands of idle connections, many connections from one address, a burst of
connections, forged log lines, wrong methods.

usage: http_limits_test.py BACKEND_BINARY WORKDIR OWN_NETNS(0|1)
With OWN_NETNS=1 the test runs in a network namespace of its own, so the
kernel's listen-queue counters count only its connections.
"""
import errno
import os
import select
import selectors
import socket
import subprocess
import sys
import threading
import time

from backend_harness import Backend, Failures

BIN, WORK, OWN_NETNS = sys.argv[1], sys.argv[2], sys.argv[3] == "1"
STARTED = time.monotonic()
F = Failures()
DEADLINE = 3  # --request-deadline-secs, short so the test is too
be = Backend(BIN, WORK, "limits", ["--request-deadline-secs", str(DEADLINE), "--password-iterations", "1000",
                                   "--auth-attempts", "0"])


def connect(source="127.0.0.1", timeout=10):
    return socket.create_connection(("127.0.0.1", be.port), timeout=timeout, source_address=(source, 0))


def read_reply(s):
    """The status and the raw reply, read until the server closes or the body is complete."""
    data = b""
    while True:
        try:
            chunk = s.recv(65536)
        except ConnectionResetError:
            break
        if not chunk:
            break
        data += chunk
        head, sep, body = data.partition(b"\r\n\r\n")
        if sep:
            length = [int(l.split(b":")[1]) for l in head.split(b"\r\n") if l.lower().startswith(b"content-length:")]
            if length and len(body) >= length[0]:
                break
    status = int(data.split(b" ", 2)[1]) if data.startswith(b"HTTP/") else 0
    return status, data


def exchange(raw, source="127.0.0.1"):
    with connect(source) as s:
        s.sendall(raw)
        return read_reply(s)


def peak_rss_kib():
    with open(f"/proc/{be.proc.pid}/status") as f:
        return next(int(l.split()[1]) for l in f if l.startswith("VmHWM:"))


def closed_by_server(s):
    """True when the server has closed the connection (EOF or reset), without waiting."""
    poller = select.poll()
    poller.register(s, select.POLLIN)
    if not poller.poll(0):
        return False
    try:
        return s.recv(1, socket.MSG_PEEK) == b""
    except ConnectionResetError:
        return True


def wait_closed(socks, within):
    end = time.monotonic() + within
    while time.monotonic() < end and not all(closed_by_server(s) for s in socks):
        time.sleep(0.1)
    return sum(closed_by_server(s) for s in socks)


def health_secs(source="127.0.0.1"):
    """The status of a health request and how long it took; status 0 when it timed out."""
    t = time.monotonic()
    try:
        status, _ = exchange(b"GET /v1/health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", source)
    except (TimeoutError, OSError):
        status = 0
    return status, time.monotonic() - t


LOGIN = b"POST /v1/auth/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nConnection: close\r\n"


def login_body(size):
    """A JSON object of exactly size bytes: an unknown user with a long name."""
    return b'{"username":"' + b"u" * (size - 36) + b'","password":"secret1"}'


def chunked(body, piece=4096):
    out = b""
    for i in range(0, len(body), piece):
        part = body[i:i + piece]
        out += b"%x\r\n" % len(part) + part + b"\r\n"
    return out + b"0\r\n\r\n"


# --- bodies: the 64 KiB limit holds for every framing --------------------------------------------
for size, framing, status in [(65536, "length", 401), (65537, "length", 413),
                              (65536, "chunked", 401), (65537, "chunked", 413)]:
    body = login_body(size)
    assert len(body) == size
    head = (LOGIN + b"Content-Length: %d\r\n\r\n" % size) if framing == "length" else \
        (LOGIN + b"Transfer-Encoding: chunked\r\n\r\n")
    got, reply = exchange(head + (body if framing == "length" else chunked(body)))
    F.eq(got, status, f"{size}-byte body, {framing}")
    if status == 413:
        F.check(b'"payload_too_large"' in reply, f"413 names payload_too_large ({framing})")

# A declared length over the limit is refused before any of the body is sent.
with connect() as s:
    s.sendall(LOGIN + b"Content-Length: 209715200\r\n\r\n")
    status, reply = read_reply(s)
    F.eq(status, 413, "200 MB declared by Content-Length: refused before the body")

# A chunked body over the limit that never ends gets no reply (the library
# answers only after the body) and is closed at the request deadline.
with connect() as s:
    s.sendall(LOGIN + b"Transfer-Encoding: chunked\r\n\r\n" + chunked(b"x" * 70000)[:-5])
    F.eq(wait_closed([s], DEADLINE + 3), 1, "an endless chunked body over the limit is closed at the deadline")

# --- ambiguous framing: 400 and close; the request never reaches the service ----------------------
REGISTER = b"POST /v1/auth/register HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
for i, (what, headers, chunked_body) in enumerate([
        ("two equal lengths", b"Content-Length: {n}\r\nContent-Length: {n}\r\n", False),
        ("two different lengths", b"Content-Length: {n}\r\nContent-Length: 5\r\n", False),
        ("a length and chunked", b"Content-Length: {n}\r\nTransfer-Encoding: chunked\r\n", True),
        ("chunked and a length", b"Transfer-Encoding: chunked\r\nContent-Length: {n}\r\n", True)]):
    name = f"framing{i}"
    body = b'{"username":"%s","password":"secret1"}' % name.encode()
    head = headers.replace(b"{n}", str(len(body)).encode())
    with connect() as s:
        s.sendall(REGISTER + head + b"\r\n" + (chunked(body) if chunked_body else body))
        status, reply = read_reply(s)
        F.check(status == 400 and b'"invalid_request"' in reply, f"{what}: 400 invalid_request (got {status})")
        F.eq(wait_closed([s], 2), 1, f"{what}: the connection closes")
    F.check(be.admin("show-user", name, check=False).returncode != 0, f"{what}: no account was registered")

# 200 MB chunked: refused, and never held in memory.
before = peak_rss_kib()
with connect(timeout=30) as s:
    s.sendall(LOGIN + b"Transfer-Encoding: chunked\r\n\r\n")
    piece = b"x" * 65536
    frame = b"%x\r\n" % len(piece) + piece + b"\r\n"
    try:
        for _ in range(3200):
            s.sendall(frame)
        s.sendall(b"0\r\n\r\n")
    except (BrokenPipeError, ConnectionResetError):
        pass
    status, reply = read_reply(s)
grown = peak_rss_kib() - before
F.eq(status, 413, "200 MB chunked body is refused")
F.check(grown < 16 * 1024, f"server memory stays flat under a 200 MB chunked body (peak grew {grown} KiB)")
print(f"200 MB chunked body: server peak RSS {before} KiB -> {before + grown} KiB", flush=True)

# --- slow clients: each holds only itself, and only until the deadline ----------------------------
slow = []
for i in range(50):
    s = connect(f"127.0.0.{2 + i // 10}")
    s.sendall(b"POST /v1/auth/login HTTP/1.1\r\n")
    slow.append(s)
stop_dripping = threading.Event()


def drip():
    n = 0
    while not stop_dripping.wait(1.0):
        n += 1
        for s in slow:
            try:
                s.sendall(b"X-Drip-%d: 1\r\n" % n)
            except OSError:
                pass


dripper = threading.Thread(target=drip)
dripper.start()
worst = 0.0
for _ in range(8):
    status, secs = health_secs()
    F.eq(status, 200, "health answers while 50 slow clients hold connections")
    worst = max(worst, secs)
    time.sleep(0.25)
F.check(worst < 1.0, f"health within 1 s beside 50 slow clients (worst {worst:.3f} s)")
print(f"health beside 50 slow clients: worst {worst * 1000:.1f} ms", flush=True)
closed = wait_closed(slow, DEADLINE + 5)
stop_dripping.set()
dripper.join()
F.eq(closed, 50, "slow requests that never complete are closed after the deadline")
for s in slow:
    s.close()

# --- thousands of idle connections: no thread each, fresh requests still answered ----------------
def server_threads():
    with open(f"/proc/{be.proc.pid}/status") as f:
        return int(next(l.split()[1] for l in f if l.startswith("Threads:")))


idle = [connect(f"127.0.3.{1 + i // 20}") for i in range(2000)]  # 100 addresses, 20 each
time.sleep(0.3)
F.eq(sum(closed_by_server(s) for s in idle), 0, "2000 idle connections from 100 addresses are all held")
threads = server_threads()
F.check(threads < 40, f"idle connections take no thread each ({threads} threads for 2000 connections)")
worst = 0.0
for i in range(10):
    status, secs = health_secs(f"127.0.4.{1 + i}")
    F.eq(status, 200, "a fresh request is answered beside 2000 idle connections")
    worst = max(worst, secs)
print(f"health beside 2000 idle connections: worst {worst * 1000:.1f} ms, server threads {threads}", flush=True)
for s in idle:
    s.close()

# A kept-alive connection is served, then closed once idle for the deadline.
with connect() as s:
    s.sendall(b"GET /v1/health HTTP/1.1\r\nHost: x\r\n\r\n")
    status, _ = read_reply(s)
    F.eq(status, 200, "keep-alive request")
    s.sendall(b"GET /v1/health HTTP/1.1\r\nHost: x\r\n\r\n")
    status, _ = read_reply(s)
    F.eq(status, 200, "second request on the kept-alive connection")
    F.check(not closed_by_server(s), "kept-alive connection stays open right after its reply")
    F.eq(wait_closed([s], DEADLINE + 5), 1, "idle kept-alive connection is closed")

# --- one address holds at most 32 connections; others are not affected --------------------------
held = [connect("127.0.0.9") for _ in range(40)]
time.sleep(0.5)
refused = sum(closed_by_server(s) for s in held)
F.eq(refused, 8, "connections from one address past 32 are refused at once")
F.eq(health_secs("127.0.0.10")[0], 200, "another address is served meanwhile")
for s in held:
    s.close()
time.sleep(0.5)
F.eq(health_secs("127.0.0.9")[0], 200, "the address is served again once its connections closed")

# A flood past the cap: every refusal counted, written once per interval.
flood = []
for _ in range(400):
    try:
        flood.append(connect("127.0.0.11"))
    except OSError:
        pass
time.sleep(0.5)
flood_refused = sum(closed_by_server(s) for s in flood) + 400 - len(flood)
F.eq(flood_refused, 400 - 32, "a flood from one address: all past 32 refused")
for s in flood:
    s.close()

# --- a burst of 500 connections: queued by the kernel, none dropped or reset --------------------
def listen_overflows():
    with open("/proc/net/netstat") as f:
        lines = [l.split() for l in f if l.startswith("TcpExt:")]
    return int(lines[1][lines[0].index("ListenOverflows")])


with open("/proc/sys/net/core/somaxconn") as f:
    somaxconn = int(f.read())
ss = subprocess.run(["ss", "-ltnH", f"sport = :{be.port}"], capture_output=True, text=True).stdout.split()
F.eq(int(ss[2]) if len(ss) > 2 else None, somaxconn, "listen backlog is net.core.somaxconn")

overflows = listen_overflows()
burst = []
for i in range(500):
    s = socket.socket()
    s.bind((f"127.0.1.{1 + i // 10}", 0))
    s.setblocking(False)
    if s.connect_ex(("127.0.0.1", be.port)) not in (0, errno.EINPROGRESS):
        F.check(False, "burst connect failed at once")
    burst.append(s)
sel = selectors.DefaultSelector()
for s in burst:
    sel.register(s, selectors.EVENT_WRITE)
pending, replies, resets = set(burst), {}, 0
end = time.monotonic() + 60
while pending and time.monotonic() < end:
    for key, events in sel.select(timeout=1):
        s = key.fileobj
        try:
            if events & selectors.EVENT_WRITE:
                if s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR):
                    raise ConnectionResetError
                s.sendall(b"GET /v1/health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
                sel.modify(s, selectors.EVENT_READ)
                replies[s] = b""
                continue
            chunk = s.recv(65536)
            replies[s] += chunk
            if chunk:
                continue
        except (ConnectionResetError, BrokenPipeError):
            resets += 1
        sel.unregister(s)
        pending.discard(s)
ok = sum(r.startswith(b"HTTP/1.1 200") for r in replies.values())
F.eq((ok, resets), (500, 0), "a burst of 500 connections is answered, none reset")
if OWN_NETNS:
    F.eq(listen_overflows() - overflows, 0, "no connection of the burst overflowed the listen queue")
for s in burst:
    s.close()

# --- forged log lines, wrong methods ---------------------------------------------------------------
forged = b"/v1/health%0d%0a2026-01-01T00:00:00Z%20login%20ok:%20user%20u_forged%00"
F.eq(exchange(b"GET " + forged + b" HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")[0], 404,
     "a path with encoded line breaks is no known path")
exchange(b"GET /v1/\x1b[2Jclear\x01 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
for method in [b"PUT", b"DELETE"]:
    status, reply = exchange(method + b" /v1/auth/login HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n"
                             b"Connection: close\r\n\r\n")
    F.check(status == 405 and b"Allow: POST" in reply and b"method_not_allowed" in reply,
            f"{method.decode()} on a POST path: 405 with Allow")

F.eq(be.stop(), 0, "server stops cleanly")
log = open(be.log_path, "rb").read()
F.check(not any(line.startswith(b"2026-01-01T00:00:00Z login ok") for line in log.split(b"\n")),
        "no forged line in the log")
F.check(b"u_forged" in log, "the forged request is logged, on its own line")
F.check(not any(b < 0x20 and b != 0x0a for b in log), "the log holds no control characters")
limit_lines = [l for l in log.split(b"\n") if b"connection limit reached" in l]
counted = sum(int(l.split(b"reached: ")[1].split()[0]) for l in limit_lines)
F.eq(counted, 8 + 400 - 32, "every refused connection is counted in the log")
F.check(1 <= len(limit_lines) <= 2 + (time.monotonic() - STARTED) / 10,
        f"refusals are logged at most once per 10 s ({len(limit_lines)} lines)")

print(f"{len(F.items)} failure(s)")
sys.exit(1 if F.items else 0)

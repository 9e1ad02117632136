"""Shared helpers for the backend's API tests: start a server, call it, check."""
import atexit
import json
import os
import socket
import ssl
import subprocess
import threading
import urllib.error
import urllib.request


class Failures:
    def __init__(self):
        self.items = []

    def check(self, cond, what):
        if not cond:
            self.items.append(what)
            print("FAIL:", what, flush=True)
        return cond

    def eq(self, actual, expected, what):
        return self.check(actual == expected, f"{what}: expected {expected!r}, got {actual!r}")


class Backend:
    """One velkar-backend serve process on an ephemeral loopback port."""

    def __init__(self, binary, workdir, name, extra_args=(), cafile=None, db=None):
        self.binary = binary
        self.db = db or os.path.join(workdir, name + ".db")
        self.log_path = os.path.join(workdir, name + ".log")
        self.log = open(self.log_path, "w")
        self.proc = subprocess.Popen(
            [binary, "serve", "--db", self.db, "--port", "0", *extra_args],
            stdout=subprocess.PIPE, stderr=self.log, text=True)
        # A test that fails half-way must not leave its server running.
        atexit.register(self._kill_if_running)
        line = self.proc.stdout.readline().strip()
        if not line.startswith("listening on "):
            self.proc.kill()
            raise RuntimeError(f"backend did not start: {line!r}")
        self.port = int(line.rsplit(":", 1)[1])
        scheme = "https" if cafile else "http"
        self.base = f"{scheme}://127.0.0.1:{self.port}"
        self.ssl_context = ssl.create_default_context(cafile=cafile) if cafile else None

    def call(self, method, path, body=None, token=None, raw=None, context=None):
        """Returns (status, parsed JSON or None, headers)."""
        data = raw if raw is not None else (json.dumps(body).encode() if body is not None else None)
        req = urllib.request.Request(self.base + path, data=data, method=method)
        req.add_header("Accept", "application/json")
        if data is not None:
            req.add_header("Content-Type", "application/json")
        if token:
            req.add_header("Authorization", "Bearer " + token)
        try:
            with urllib.request.urlopen(req, timeout=10, context=context or self.ssl_context) as r:
                status, text, headers = r.status, r.read().decode(), r.headers
        except urllib.error.HTTPError as e:
            status, text, headers = e.code, e.read().decode(), e.headers
        try:
            parsed = json.loads(text)
        except ValueError:
            parsed = None
        return status, parsed, headers

    def admin(self, *args, stdin=None, check=True):
        r = subprocess.run([self.binary, "admin", "--db", self.db, *args],
                           input=stdin, capture_output=True, text=True)
        if check and r.returncode != 0:
            raise RuntimeError(f"admin {args[0]} failed: {r.stderr.strip()}")
        return r

    def admin_json(self, *args):
        return json.loads(self.admin(*args).stdout)

    def advance(self, secs):
        status, body, _ = self.call("POST", "/v1/test/clock", {"advance_secs": secs})
        assert status == 200, body

    def _kill_if_running(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()

    def stop(self, sig="TERM"):
        self.proc.send_signal(getattr(__import__("signal"), "SIG" + sig))
        try:
            code = self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            code = None
        self.log.close()
        return code


class UapiStub:
    """A stand-in for a userspace WireGuard interface's UAPI socket: records
    every request and answers errno=0, or errno=1 while refusing."""

    def __init__(self, path):
        self.path = path
        self.requests = []
        self.refuse = False
        self.lock = threading.Lock()
        if os.path.exists(path):
            os.unlink(path)
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.bind(path)
        self.sock.listen(8)
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            with conn:
                data = b""
                while b"\n\n" not in data:
                    chunk = conn.recv(4096)
                    if not chunk:
                        break
                    data += chunk
                with self.lock:
                    self.requests.append(data.decode())
                    refuse = self.refuse
                conn.sendall(b"errno=1\n\n" if refuse else b"errno=0\n\n")

    def take(self):
        with self.lock:
            out, self.requests = self.requests, []
        return out

    def close(self):
        self.sock.close()
        if os.path.exists(self.path):
            os.unlink(self.path)


def key_hex(b64):
    import base64
    return base64.b64decode(b64).hex()


def crc16_ccitt(data):
    crc = 0xFFFF
    for b in data.encode():
        crc ^= b << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) if crc & 0x8000 else (crc << 1)
            crc &= 0xFFFF
    return crc


def parse_tlv(text):
    """EMVCo TLV: two-digit tag, two-digit length, value. Returns list of (tag, value)."""
    out, i = [], 0
    while i < len(text):
        tag, length = text[i:i + 2], int(text[i + 2:i + 4])
        out.append((tag, text[i + 4:i + 4 + length]))
        i += 4 + length
    return out


class PgServer:
    """A throw-away PostgreSQL server (pg_test_cluster.sh) in a folder of its
    own under /tmp (its unprivileged owner must reach it); each database() is
    a fresh, empty store. available is False (and why says so) when
    PostgreSQL is not installed."""

    SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "pg_test_cluster.sh")

    def __init__(self, durable=False):
        import tempfile
        self.folder = tempfile.mkdtemp(prefix="vk-pg.", dir="/tmp")
        folder = self.folder
        env = dict(os.environ, PG_TEST_DURABLE="1" if durable else "0")
        r = subprocess.run([self.SCRIPT, "start", folder], capture_output=True, text=True, env=env)
        self.available = r.returncode == 0
        self.why = r.stderr.strip() or f"exit {r.returncode}"
        self.uri = r.stdout.strip()
        self._count = 0
        atexit.register(self.stop)

    def database(self):
        self._count += 1
        name = f"store{self._count}"
        self.sql(self.uri, f"CREATE DATABASE {name}")
        return self.uri.replace("/postgres?", f"/{name}?", 1)

    def restart(self):
        subprocess.run([self.SCRIPT, "restart", self.folder], check=True, capture_output=True)

    @staticmethod
    def sql(uri, statement):
        subprocess.run(["psql", "-q", "-v", "ON_ERROR_STOP=1", uri, "-c", statement],
                       check=True, capture_output=True, text=True)

    def stop(self):
        if self.folder:
            subprocess.run([self.SCRIPT, "stop", self.folder], capture_output=True)
            self.folder = None
            self.available = False


def store_rows(db, sql):
    """Rows of a query as dicts, from a SQLite file or a postgresql:// store.
    Numbers come back as ints, NULL as None."""
    if db.startswith("postgres"):
        out = subprocess.run(["psql", "-X", "--csv", db, "-c", sql], capture_output=True, text=True,
                             check=True).stdout
        import csv
        import io
        rows = list(csv.DictReader(io.StringIO(out)))

        def value(v):
            if v == "":
                return None
            try:
                return int(v)
            except ValueError:
                return v
        return [{k: value(v) for k, v in r.items()} for r in rows]
    out = subprocess.run(["sqlite3", "-json", db, sql], capture_output=True, text=True, check=True).stdout
    return json.loads(out) if out.strip() else []

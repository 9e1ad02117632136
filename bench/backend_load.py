"""Load on the stand-in backend over loopback: CLIENTS players sign in, bootstrap,
start a session, send heartbeats and stop it, over and over for SECS seconds,
while SLOW clients each hold a connection by sending one header line every 2 s
(and reconnect when the server closes it). Every call opens its own connection,
as the client does. Prints requests per second, latency percentiles per
operation and all errors, and writes the totals as JSON to OUT.

usage: backend_load.py HOST PORTS_CSV ACCOUNT_PREFIX PASSWORD NODES_CSV CLIENTS SLOW SECS OUT
With several ports (service processes sharing one store) every call goes to
one of them at random, so one session's steps cross processes.
Client i connects from 127.1.(i // 254).(i % 254 + 1), slow client j from
127.200.(j // 254).(j % 254 + 1): every client is a host of its own.
"""
import asyncio
import base64
import collections
import json
import os
import random
import resource
import sys
import time

USAGE = "usage: bench/backend_load.py HOST PORT[,PORT...] ACCOUNT_PREFIX PASSWORD NODES_CSV CLIENTS SLOW SECS OUT"


def arguments():
    args = sys.argv[1:]
    if args[:1] in (["-h"], ["--help"]):
        print(USAGE)
        sys.exit(0)
    try:
        if len(args) != 9:
            raise ValueError("nine arguments")
        return (args[0], [int(p) for p in args[1].split(",")], args[2], args[3], args[4].split(","),
                int(args[5]), int(args[6]), float(args[7]), args[8])
    except ValueError:
        print(USAGE, file=sys.stderr)
        sys.exit(2)


HOST, PORTS, PREFIX, PASSWORD, NODES, CLIENTS, SLOW, SECS, OUT = arguments()
RAMP_SECS = 10.0       # client arrivals spread over this long
SIGN_IN_EVERY = 20.0   # a client signs in again after this long
THINK = (0.2, 0.6)     # pause between one client's calls, seconds
TIMEOUT = 10.0

latencies = collections.defaultdict(list)  # operation -> seconds
errors = collections.Counter()
slow_closed = 0


def source(i, second_octet):
    """A loopback address of its own for client i: each player is another host."""
    return f"127.{second_octet}.{i // 254}.{i % 254 + 1}"


async def call(op, src, method, path, body=None, token=None):
    """One request on its own connection; the parsed JSON reply, or None after an error."""
    data = json.dumps(body, separators=(",", ":")).encode() if body is not None else b""
    port = random.choice(PORTS)
    head = [f"{method} {path} HTTP/1.1", f"Host: {HOST}:{port}", "Accept: application/json", "Connection: close"]
    if body is not None:
        head += ["Content-Type: application/json", f"Content-Length: {len(data)}"]
    if token:
        head.append("Authorization: Bearer " + token)
    raw = ("\r\n".join(head) + "\r\n\r\n").encode() + data
    t = time.perf_counter()
    try:
        reader, writer = await asyncio.wait_for(asyncio.open_connection(HOST, port, local_addr=(src, 0)), TIMEOUT)
        try:
            writer.write(raw)
            reply = await asyncio.wait_for(reader.read(), TIMEOUT)
        finally:
            writer.close()
    except (OSError, asyncio.TimeoutError) as e:
        errors[f"{op}: {type(e).__name__}"] += 1
        return None
    latencies[op].append(time.perf_counter() - t)
    status = int(reply.split(b" ", 2)[1]) if reply.startswith(b"HTTP/1.1 ") else 0
    payload = reply.partition(b"\r\n\r\n")[2]
    if status != 200:
        errors[f"{op}: HTTP {status} {payload[:80].decode(errors='replace')}"] += 1
        return None
    return json.loads(payload)


async def think():
    await asyncio.sleep(random.uniform(*THINK))


async def player(i, end):
    await asyncio.sleep(RAMP_SECS * i / CLIENTS)
    src, name = source(i, 1), f"{PREFIX}{i}"
    token, signed_in_at, cycle = None, 0.0, 0
    while time.monotonic() < end:
        if token is None or time.monotonic() - signed_in_at > SIGN_IN_EVERY:
            reply = await call("login", src, "POST", "/v1/auth/login", {"username": name, "password": PASSWORD})
            if reply is None:
                await think()
                continue
            token, signed_in_at = reply["token"], time.monotonic()
            await think()
        await call("bootstrap", src, "GET", "/v1/bootstrap", token=token)
        await think()
        key = base64.b64encode(os.urandom(32)).decode()
        started = await call("start", src, "POST", "/v1/sessions/start",
                             {"game_id": "rob-run", "region": "eu", "node_id": NODES[(i + cycle) % len(NODES)],
                              "client_public_key": key, "client_version": "0.4.0"}, token)
        cycle += 1
        await think()
        if started is None:
            continue
        sid, tx = started["session_id"], 0
        for _ in range(3):
            tx += 1000
            beat = await call("heartbeat", src, "POST", "/v1/sessions/heartbeat",
                              {"session_id": sid, "tx_bytes": tx, "rx_bytes": tx, "ping_ms": None,
                               "jitter_ms": 0.0}, token)
            if beat is not None and not beat.get("continue", True):
                errors["heartbeat: credit ran out"] += 1
            await think()
        await call("stop", src, "POST", "/v1/sessions/stop",
                   {"session_id": sid, "reason": "user_disconnect", "tx_bytes": tx, "rx_bytes": tx}, token)
        await think()


async def slow_client(j, end):
    """Holds a connection with a request that never completes; reconnects when closed."""
    global slow_closed
    src = source(j, 200)
    while time.monotonic() < end:
        try:
            reader, writer = await asyncio.open_connection(HOST, random.choice(PORTS), local_addr=(src, 0))
        except OSError:
            errors["slow client: connect failed"] += 1
            await asyncio.sleep(1)
            continue
        writer.write(b"POST /v1/auth/login HTTP/1.1\r\nHost: x\r\n")
        n = 0
        try:
            while time.monotonic() < end:
                n += 1
                writer.write(b"X-Slow-%d: 1\r\n" % n)
                await writer.drain()
                try:
                    if await asyncio.wait_for(reader.read(1), 2.0) == b"":
                        slow_closed += 1
                        break
                except asyncio.TimeoutError:
                    pass
        except OSError:
            slow_closed += 1
        finally:
            writer.close()


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(len(values) * p))] if values else float("nan")


async def main():
    start = time.monotonic()
    end = start + SECS
    await asyncio.gather(*[player(i, end) for i in range(CLIENTS)], *[slow_client(j, end) for j in range(SLOW)])
    elapsed = time.monotonic() - start
    everything = [x for v in latencies.values() for x in v]
    total = len(everything) + sum(errors.values())
    result = {"clients": CLIENTS, "slow_clients": SLOW, "secs": round(elapsed, 1), "requests": total,
              "requests_per_sec": round(total / elapsed, 1), "errors": sum(errors.values()),
              "slow_connections_closed_by_server": slow_closed,
              "p50_ms": round(percentile(everything, 0.50) * 1000, 1),
              "p99_ms": round(percentile(everything, 0.99) * 1000, 1),
              "max_ms": round(max(everything) * 1000, 1) if everything else None,
              "by_operation": {op: {"count": len(v), "p50_ms": round(percentile(v, 0.5) * 1000, 1),
                                    "p99_ms": round(percentile(v, 0.99) * 1000, 1)}
                               for op, v in sorted(latencies.items())},
              "error_kinds": dict(errors),
              "load_generator_cpu_secs": round(sum(resource.getrusage(resource.RUSAGE_SELF)[:2]), 1)}
    with open(OUT, "w") as f:
        json.dump(result, f, indent=1)
    print(json.dumps(result, indent=1))


asyncio.run(main())

"""Idle connections against the stand-in backend over loopback, in two roles
run as separate processes, so that the holder's own load does not delay the
measurement:
- hold: CONNECTIONS connections from ADDRESSES loopback addresses (127.50.x.y),
  opened over the first 5 s, that send nothing and connect again (after up to
  1 s) when the server closes them;
- probe: fresh health requests from other addresses (127.60.x.y), 20 a second,
  each on a new connection, timed from connect to the whole reply.
Each prints its figures and writes them as JSON to OUT.

usage: backend_idle.py hold HOST PORT CONNECTIONS ADDRESSES SECS OUT
       backend_idle.py probe HOST PORT SECS OUT
"""
import asyncio
import json
import random
import socket
import sys
import time

USAGE = ("usage: bench/backend_idle.py hold HOST PORT CONNECTIONS ADDRESSES SECS OUT\n"
         "       bench/backend_idle.py probe HOST PORT SECS OUT")


def arguments():
    args = sys.argv[1:]
    if args[:1] in (["-h"], ["--help"]):
        print(USAGE)
        sys.exit(0)
    try:
        if args[:1] == ["hold"] and len(args) == 7:
            return args[0], args[1], int(args[2]), int(args[3]), int(args[4]), float(args[5]), args[6]
        if args[:1] == ["probe"] and len(args) == 5:
            return args[0], args[1], int(args[2]), 0, 0, float(args[3]), args[4]
        raise ValueError("wrong arguments")
    except ValueError:
        print(USAGE, file=sys.stderr)
        sys.exit(2)


ROLE, HOST, PORT, CONNECTIONS, ADDRESSES, SECS, OUT = arguments()
held = 0
refused = 0
closed_idle = 0
health_ms = []
health_failures = 0
held_samples = []


def address(base, i):
    return f"127.{base}.{i // 250}.{i % 250 + 1}"


async def idle_connection(i, end):
    global held, refused, closed_idle
    src = address(50, i % ADDRESSES)
    await asyncio.sleep(random.uniform(0, 5))
    while time.monotonic() < end:
        try:
            reader, writer = await asyncio.open_connection(HOST, PORT, local_addr=(src, 0))
        except OSError:
            refused += 1
            await asyncio.sleep(1)
            continue
        opened = time.monotonic()
        held += 1
        try:
            await asyncio.wait_for(reader.read(1), max(0.1, end - time.monotonic()))
        except (asyncio.TimeoutError, OSError):
            pass
        held -= 1
        writer.close()
        if time.monotonic() >= end:
            break
        if time.monotonic() - opened < 0.5:
            refused += 1  # closed at once: over a connection limit
            await asyncio.sleep(1)
        else:
            closed_idle += 1
            await asyncio.sleep(random.uniform(0, 1))


def probe(end):
    """Blocking, one request at a time, 20 a second."""
    global health_failures
    n = 0
    while time.monotonic() < end:
        src = address(60, n % 5000)
        n += 1
        t = time.perf_counter()
        try:
            with socket.create_connection((HOST, PORT), timeout=5, source_address=(src, 0)) as s:
                s.sendall(b"GET /v1/health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
                reply = b""
                while chunk := s.recv(4096):
                    reply += chunk
            if not reply.startswith(b"HTTP/1.1 200"):
                raise OSError("status")
            health_ms.append((time.perf_counter() - t) * 1000)
        except OSError:
            health_failures += 1
        time.sleep(max(0.0, 0.05 - (time.perf_counter() - t)))


def percentile(values, p):
    values = sorted(values)
    return round(values[min(len(values) - 1, int(len(values) * p))], 1) if values else None


async def hold():
    start = time.monotonic()
    end = start + SECS
    tasks = [asyncio.create_task(idle_connection(i, end)) for i in range(CONNECTIONS)]

    async def sample():
        while time.monotonic() < end:
            await asyncio.sleep(0.5)
            if start + 6 < time.monotonic() < end - 1:  # after the opening, before the end
                held_samples.append(held)

    await asyncio.gather(sample(), *tasks)
    return {"connections": CONNECTIONS, "addresses": ADDRESSES, "secs": SECS,
            "held_min": min(held_samples) if held_samples else 0,
            "held_max": max(held_samples) if held_samples else 0,
            "held_samples": held_samples[::4],
            "refused_or_closed_at_once": refused, "closed_idle_by_server": closed_idle}


if ROLE == "hold":
    result = asyncio.run(hold())
else:
    time.sleep(6)  # the holder opens its connections first
    probe(time.monotonic() + SECS - 6)
    result = {"health_requests": len(health_ms) + health_failures, "health_failures": health_failures,
              "health_p50_ms": percentile(health_ms, 0.5), "health_p99_ms": percentile(health_ms, 0.99),
              "health_max_ms": round(max(health_ms), 1) if health_ms else None}
with open(OUT, "w") as f:
    json.dump(result, f, indent=1)
print(json.dumps(result))

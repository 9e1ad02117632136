"""Idle connections against the stand-in backend over loopback: CONNECTIONS
connections from ADDRESSES loopback addresses (127.50.x.y) that send nothing
(and connect again when the server closes them), while fresh health requests
from other addresses (127.60.x.y), 20 a second, measure how fast the server
still answers. Prints the figures and writes them as JSON to OUT.

usage: backend_idle.py HOST PORT CONNECTIONS ADDRESSES SECS OUT
"""
import asyncio
import json
import sys
import time

HOST, PORT, CONNECTIONS, ADDRESSES, SECS, OUT = (sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]),
                                                 float(sys.argv[5]), sys.argv[6])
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


async def health(n):
    global health_failures
    src = address(60, n % 5000)
    t = time.perf_counter()
    try:
        reader, writer = await asyncio.wait_for(asyncio.open_connection(HOST, PORT, local_addr=(src, 0)), 5)
        writer.write(b"GET /v1/health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        reply = await asyncio.wait_for(reader.read(), 5)
        writer.close()
        if not reply.startswith(b"HTTP/1.1 200"):
            raise OSError("status")
        health_ms.append((time.perf_counter() - t) * 1000)
    except (OSError, asyncio.TimeoutError):
        health_failures += 1


async def prober(start_at, end):
    await asyncio.sleep(max(0, start_at - time.monotonic()))
    n, tasks = 0, []
    while time.monotonic() < end:
        tasks.append(asyncio.create_task(health(n)))
        held_samples.append(held)
        n += 1
        await asyncio.sleep(0.05)
    await asyncio.gather(*tasks)


def percentile(values, p):
    values = sorted(values)
    return round(values[min(len(values) - 1, int(len(values) * p))], 1) if values else None


async def main():
    start = time.monotonic()
    end = start + SECS
    idle = []
    for i in range(CONNECTIONS):  # opened over the first seconds
        idle.append(asyncio.create_task(idle_connection(i, end)))
        if i % 250 == 249:
            await asyncio.sleep(0.05)
    ramp_done = time.monotonic() + 2
    await asyncio.gather(prober(ramp_done, end), *idle)
    result = {"connections": CONNECTIONS, "addresses": ADDRESSES, "secs": SECS,
              "held_min": min(held_samples) if held_samples else 0,
              "held_max": max(held_samples) if held_samples else 0,
              "refused_or_closed_at_once": refused, "closed_idle_by_server": closed_idle,
              "health_requests": len(health_ms) + health_failures, "health_failures": health_failures,
              "health_p50_ms": percentile(health_ms, 0.5), "health_p99_ms": percentile(health_ms, 0.99),
              "health_max_ms": round(max(health_ms), 1) if health_ms else None}
    with open(OUT, "w") as f:
        json.dump(result, f, indent=1)
    print(json.dumps(result, indent=1))


asyncio.run(main())

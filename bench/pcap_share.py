#!/usr/bin/env python3
"""A tunnel client's own time per packet, from two captures taken at once in the
client namespace: one on its tunnel interface (plain packets) and one on its
uplink (datagrams to and from the relay).

  pcap_share.py [--rows] RELAY_IP GAME_IP PERIOD_US NAME=TUN.pcap,UPLINK.pcap ...

Outbound: uplink time - tunnel time; inbound: tunnel time - uplink time. Only data
datagrams count on the uplink (first byte 4, longer than 32 bytes: no keepalives,
no handshakes). Packets are paired in order, each with the first packet on the
other side no earlier than itself; a pair further apart than half the flow's
period is a loss on one side, not a delay, and is left out (and counted).
Prints one line per client and direction, then the ratios of the first client
against the others. With --rows, one line per client for scripts instead:
NAME|P50|P99|PAIRS|UNPAIRED, where P50 is the out p50 plus the in p50 (one round
trip's own time) and P99 likewise, in microseconds. Standard library only: nothing can be installed here.
"""
import socket
import struct
import sys

NANO_MAGIC = 0xA1B23C4D
MICRO_MAGIC = 0xA1B2C3D4


def records(path):
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 24:
        return
    for endian in "<>":
        magic, = struct.unpack(endian + "I", data[:4])
        if magic in (NANO_MAGIC, MICRO_MAGIC):
            break
    else:
        raise SystemExit(f"{path}: not a pcap file")
    scale = 1 if magic == NANO_MAGIC else 1000
    linktype, = struct.unpack(endian + "I", data[20:24])
    header = struct.Struct(endian + "IIII")
    at = 24
    while at + 16 <= len(data):
        sec, frac, incl, _orig = header.unpack_from(data, at)
        at += 16
        yield linktype, sec * 1_000_000_000 + frac * scale, data[at:at + incl]
        at += incl


def udp_of(linktype, frame):
    """(src, dst, sport, dport, udp_payload_length, first_payload_byte) or None."""
    if linktype == 1:  # Ethernet
        if len(frame) < 14 or frame[12:14] != b"\x08\x00":
            return None
        ip = frame[14:]
    elif linktype in (12, 101, 228):  # raw IPv4 (a TUN device)
        ip = frame
    elif linktype == 113:  # Linux cooked
        ip = frame[16:]
    else:
        raise SystemExit(f"link type {linktype} not handled")
    if len(ip) < 28 or ip[0] >> 4 != 4 or ip[9] != 17:
        return None
    ihl = (ip[0] & 15) * 4
    sport, dport, ulen = struct.unpack_from("!HHH", ip, ihl)
    first = ip[ihl + 8] if len(ip) > ihl + 8 else None
    return socket.inet_ntoa(ip[12:16]), socket.inet_ntoa(ip[16:20]), sport, dport, ulen - 8, first


def pair(earlier, later, limit_ns):
    """Deltas later - earlier, each earlier packet with the next later one not before it."""
    out, j, dropped = [], 0, 0
    for t in earlier:
        while j < len(later) and later[j] < t:
            j += 1
        if j == len(later):
            dropped += 1
            continue
        d = later[j] - t
        if d > limit_ns:
            dropped += 1
            continue
        out.append(d)
        j += 1
    return out, dropped


def shares(tun_pcap, uplink_pcap, relay, game, limit_ns):
    tun_out, tun_in, up_out, up_in = [], [], [], []
    for linktype, t, frame in records(tun_pcap):
        u = udp_of(linktype, frame)
        if u and u[1] == game:
            tun_out.append(t)
        elif u and u[0] == game:
            tun_in.append(t)
    for linktype, t, frame in records(uplink_pcap):
        u = udp_of(linktype, frame)
        if not u or u[5] != 4 or u[4] <= 32:
            continue
        if u[1] == relay:
            up_out.append(t)
        elif u[0] == relay:
            up_in.append(t)
    out, out_dropped = pair(sorted(tun_out), sorted(up_out), limit_ns)
    inb, in_dropped = pair(sorted(up_in), sorted(tun_in), limit_ns)
    return {"out": sorted(out), "in": sorted(inb), "unpaired": out_dropped + in_dropped,
            "counts": (len(tun_out), len(up_out), len(up_in), len(tun_in))}


def pct(values, p):
    if not values:
        return float("nan")
    return values[min(len(values) - 1, int(p * len(values)))] / 1000.0


USAGE = "usage: bench/pcap_share.py [--rows] RELAY_IP GAME_IP PERIOD_US NAME=TUN.pcap,UPLINK.pcap ..."


def main():
    args = sys.argv[1:]
    if args[:1] in (["-h"], ["--help"]):
        print(USAGE)
        return
    rows = args[:1] == ["--rows"]
    if rows:
        args = args[1:]
    try:
        if len(args) < 4 or not all("=" in a and "," in a for a in args[3:]):
            raise ValueError("captures")
        relay, game, period_us = args[0], args[1], float(args[2])
    except ValueError:
        print(USAGE, file=sys.stderr)
        sys.exit(2)
    results = []
    for arg in args[3:]:
        name, files = arg.split("=", 1)
        tun_pcap, uplink_pcap = files.split(",")
        results.append((name, shares(tun_pcap, uplink_pcap, relay, game, period_us * 500)))
    if rows:
        for name, r in results:
            print(f"{name}|{pct(r['out'], .5) + pct(r['in'], .5):.1f}|{pct(r['out'], .99) + pct(r['in'], .99):.1f}|"
                  f"{min(len(r['out']), len(r['in']))}|{r['unpaired']}")
        return
    print(f"{'':28s} {'dir':3s} {'p50':>8s} {'p90':>8s} {'p99':>8s} {'pairs':>6s}   (us)")
    for name, r in results:
        for direction in ("out", "in"):
            v = r[direction]
            print(f"{name:28s} {direction:3s} {pct(v, .5):8.1f} {pct(v, .9):8.1f} {pct(v, .99):8.1f} {len(v):6d}")
        if r["unpaired"]:
            print(f"{'':28s} ({r['unpaired']} unpaired; tun out/uplink out/uplink in/tun in = {r['counts']})")
    if len(results) < 2:
        return
    ours_name, ours = results[0]
    p50 = lambda r: pct(r["out"], .5) + pct(r["in"], .5)
    for name, r in results[1:]:
        print(f"{ours_name} / {name}: p50 out+in {p50(ours) / p50(r):.2f}, "
              f"p99 out {pct(ours['out'], .99) / pct(r['out'], .99):.2f}, "
              f"p99 in {pct(ours['in'], .99) / pct(r['in'], .99):.2f}")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Where a packet's time goes inside a tunnel client, from a system-wide perf
record of the scheduler, system-call and network tracepoints (the command is in
scripts/bench-tunnel.sh, TRACE_SECONDS), printed by
`perf script --ns -F comm,tid,cpu,time,event,trace`.

  tunnel_trace.py TRACE_TXT TUN_IF UPLINK_IF THREAD_NAME [THREAD_ID]

With THREAD_ID, only that thread's steps count (another client's thread of the
same name, a soak say, runs in the trace too).

Out: from the packet queued on the tunnel interface (net_dev_queue) to the
forwarding thread's datagram queued on the uplink. In: from the datagram received
on the uplink (netif_receive_skb) to the packet the thread hands back to the
tunnel interface (netif_rx / netif_receive_skb). Between them every step of the
forwarding thread: woken, on a CPU, each system call's entry and return, and the
entry of each function given a uprobe (perf probe; each costs the thread about a
microsecond, so their times read as an upper bound).
Packets whose steps came in the most common order are summed up step by step
(median microseconds from the start, and from the step before); the others are
counted. Standard library only.
"""
import collections
import re
import statistics
import sys

SYSCALLS = {0: "read", 1: "write", 7: "poll", 16: "ioctl", 19: "readv", 20: "writev", 44: "sendto",
            45: "recvfrom", 46: "sendmsg", 47: "recvmsg", 202: "futex", 228: "clock_gettime",
            230: "clock_nanosleep", 232: "epoll_wait", 271: "ppoll", 281: "epoll_pwait", 299: "recvmmsg",
            307: "sendmmsg", 441: "epoll_pwait2"}
LINE = re.compile(r"^\s*(.+?)\s+(\d+)\s+\[(\d+)\]\s+(\d+)\.(\d+):\s+(\S+):\s?(.*)$")
LONGEST_NS = 5_000_000


def events(path, words):
    """The trace's events on lines that name one of the words (a fast first cut:
    a loaded machine records millions of others)."""
    with open(path, errors="replace") as f:
        for line in f:
            if not any(w in line for w in words):
                continue
            m = LINE.match(line)
            if not m:
                continue
            comm, tid, _cpu, sec, frac, name, rest = m.groups()
            t = int(sec) * 1_000_000_000 + int(frac.ljust(9, "0")[:9])
            yield t, comm, int(tid), name.rstrip(":"), rest


def field(rest, key):
    m = re.search(r"\b" + key + r"=(\S+)", rest)
    return m.group(1) if m else None


def syscall_name(rest):
    m = re.match(r"NR (\d+)", rest)
    return SYSCALLS.get(int(m.group(1)), "syscall " + m.group(1)) if m else "syscall"


def steps_of(all_events, tun_if, up_if, thread, thread_id=None):
    """(starts_out, starts_in, thread_steps): times of the starts and the thread's
    steps as (time, label, kind) in time order; kind marks the ends."""
    out_starts, in_starts, steps = [], [], []
    tids = set()
    for t, comm, tid, name, rest in all_events:
        if thread_id is not None and comm == thread and tid != thread_id:
            continue
        if thread_id is not None and name in ("sched:sched_waking", "sched:sched_switch") and \
                field(rest, "pid" if name == "sched:sched_waking" else "next_pid") not in (None, str(thread_id)):
            continue
        if name == "net:net_dev_queue":
            dev = field(rest, "dev")
            if dev == tun_if:
                out_starts.append(t)
            elif dev == up_if and comm == thread:
                steps.append((t, "datagram queued on the uplink", "end-out"))
        elif name in ("net:netif_receive_skb", "net:netif_rx"):
            dev = field(rest, "dev")
            if dev == up_if and name == "net:netif_receive_skb":
                in_starts.append(t)
            elif dev == tun_if and comm == thread:
                steps.append((t, "packet handed to the tunnel interface", "end-in"))
        elif name == "sched:sched_waking" and field(rest, "comm") == thread:
            steps.append((t, "thread woken", "step"))
        elif name == "sched:sched_switch" and field(rest, "next_comm") == thread:
            steps.append((t, "thread on a CPU", "step"))
        elif name == "raw_syscalls:sys_enter" and comm == thread:
            tids.add(tid)
            steps.append((t, syscall_name(rest) + " called", "step"))
        elif name == "raw_syscalls:sys_exit" and comm == thread:
            steps.append((t, syscall_name(rest) + " returns", "step"))
        elif name.startswith("probe_") and comm == thread:  # a uprobe: a function entered
            steps.append((t, name.split(":", 1)[1] + "()", "step"))
    return out_starts, in_starts, sorted(steps)


def journeys(starts, steps, end_kind):
    """Per start: the thread's steps from it up to the first end of that kind."""
    result, j = [], 0
    for start in starts:
        while j < len(steps) and steps[j][0] < start:
            j += 1
        k, path = j, []
        while k < len(steps) and steps[k][0] - start <= LONGEST_NS:
            path.append((steps[k][0] - start, steps[k][1]))
            if steps[k][2] == end_kind:
                result.append(path)
                break
            k += 1
    return result


def report(title, paths):
    if not paths:
        print(f"{title}: no packet found")
        return
    shapes = collections.Counter(tuple(label for _, label in p) for p in paths)
    shape, count = shapes.most_common(1)[0]
    same = [p for p in paths if tuple(label for _, label in p) == shape]
    totals = [p[-1][0] / 1000 for p in paths]
    print(f"{title}: {len(paths)} packets, total median {statistics.median(totals):.1f} us "
          f"(p90 {sorted(totals)[int(0.9 * (len(totals) - 1))]:.1f}); {count} took the usual steps:")
    print(f"  {'step':40s} {'at us':>8s} {'+us':>8s}")
    previous = 0.0
    for i, label in enumerate(shape):
        at = statistics.median(p[i][0] for p in same) / 1000
        print(f"  {label:40s} {at:8.1f} {at - previous:8.1f}")
        previous = at
    others = shapes.most_common(4)[1:]
    for other, n in others:
        print(f"  also {n}x: " + ", ".join(other))


def main():
    if len(sys.argv) not in (5, 6) or sys.argv[1] in ("-h", "--help"):
        print("usage: bench/tunnel_trace.py TRACE_TXT TUN_IF UPLINK_IF THREAD_NAME [THREAD_ID]")
        sys.exit(0 if len(sys.argv) == 2 else 2)
    path, tun_if, up_if, thread = sys.argv[1:5]
    thread_id = int(sys.argv[5]) if len(sys.argv) == 6 else None
    thread = thread[:15]  # the kernel's task names are 15 characters at most
    out_starts, in_starts, steps = steps_of(events(path, (thread, "dev=" + tun_if, "dev=" + up_if)), tun_if, up_if, thread,
                                             thread_id)
    report("out (tunnel -> uplink)", journeys(out_starts, steps, "end-out"))
    report("in (uplink -> tunnel)", journeys(in_starts, steps, "end-in"))


if __name__ == "__main__":
    main()

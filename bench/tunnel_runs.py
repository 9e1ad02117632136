#!/usr/bin/env python3
"""Sums up the interleaved runs of scripts/bench-tunnel.sh: per scenario (idle,
under load) and client, the median and the spread (lowest-highest) over the runs
of each run's own-time p50 and p99 (out + in, microseconds), then the ratios the
goals are written in.

  tunnel_runs.py ROWS_FILE

Each line of ROWS_FILE is one client's flow in one run:
  scenario|run|label|p50_us|p99_us|pairs|unpaired|rtt_median_ms|rtt_p99_ms|received/sent
Standard library only.
"""
import statistics
import sys

OURS = "velkar-client"
WGO = "wireguard-go client"
FLOOR = "null forwarder (floor)"
SCENARIO_NAMES = {"0": "idle", "1": "under load (stress-ng --cpu 0)"}


def read_rows(path):
    runs = {}  # scenario -> label -> run -> (p50, p99, rtt_median)
    with open(path) as f:
        for line in f:
            fields = line.rstrip("\n").split("|")
            if len(fields) < 10:
                continue
            try:
                p50, p99 = float(fields[3]), float(fields[4])
            except ValueError:
                continue
            if p50 != p50 or p99 != p99:  # no pairs in that flow
                continue
            rtt = float(fields[7]) if fields[7] not in ("", "nan") else float("nan")
            runs.setdefault(fields[0], {}).setdefault(fields[2], {})[fields[1]] = (p50, p99, rtt)
    return runs


def spread(values, digits=1):
    if not values:
        return "-"
    return (f"{statistics.median(values):.{digits}f} ({min(values):.{digits}f}-{max(values):.{digits}f})")


def per_run_ratio(a, b, index):
    return [a[r][index] / b[r][index] for r in a if r in b and b[r][index] > 0]


def main():
    if len(sys.argv) != 2 or sys.argv[1] in ("-h", "--help"):
        print("usage: bench/tunnel_runs.py ROWS_FILE")
        sys.exit(0 if len(sys.argv) == 2 else 2)
    runs = read_rows(sys.argv[1])
    medians = {}
    for scenario in sorted(runs):
        clients = runs[scenario]
        count = max(len(v) for v in clients.values())
        print(f"-- {SCENARIO_NAMES.get(scenario, scenario)}, {count} runs: median (lowest-highest) over the runs")
        print(f"{'':28s} {'own p50 us':>22s} {'own p99 us':>26s} {'rtt p50 ms':>22s}")
        for label, by_run in clients.items():
            p50s = [v[0] for v in by_run.values()]
            p99s = [v[1] for v in by_run.values()]
            rtts = [v[2] for v in by_run.values() if v[2] == v[2]]
            medians[(scenario, label)] = (statistics.median(p50s), statistics.median(p99s))
            print(f"{label:28s} {spread(p50s):>22s} {spread(p99s):>26s} {spread(rtts, 3):>22s}")
        ours, wgo, floor = clients.get(OURS), clients.get(WGO), clients.get(FLOOR)
        if ours and floor:
            print(f"  {OURS} / floor, p50 per run: {spread(per_run_ratio(ours, floor, 0), 2)}"
                  + ("   goal <= 1.2 (median)" if scenario == "0" else ""))
        if ours and wgo:
            print(f"  {OURS} / wireguard-go, p50 per run: {spread(per_run_ratio(ours, wgo, 0), 2)}")
            ratios = per_run_ratio(ours, wgo, 1)
            wins = sum(1 for r in ratios if r <= 1.0)
            print(f"  {OURS} / wireguard-go, p99 per run: {spread(ratios, 2)}; "
                  f"ours p99 <= wireguard-go's in {wins} of {len(ratios)} runs"
                  + ("   goal >= 8 of 10" if scenario == "0" else ""))
        base = clients.get(OURS + " (baseline)")
        if ours and base:
            print(f"  {OURS} / baseline, p50 per run: {spread(per_run_ratio(ours, base, 0), 2)}, "
                  f"p99 per run: {spread(per_run_ratio(ours, base, 1), 2)}")
    if ("1", OURS) in medians:
        p50_load, p99_load = medians[("1", OURS)]
        line = f"under load, medians: {OURS} p99 {p99_load:.0f} us (goal <= 2000)"
        if ("1", WGO) in medians:
            line += f", / wireguard-go p99 {p99_load / medians[('1', WGO)][1]:.2f} (goal <= 0.5)"
        if ("0", OURS) in medians:
            line += f", p50 / idle p50 {p50_load / medians[('0', OURS)][0]:.2f} (goal <= 1.5)"
        print(line)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""`zorvan decode --dbc NET.dbc FILE.log > out.csv` end to end: signals per
second on the input decode_bench_make.py makes (50 messages of 10 signals,
200,000 frames), beside the goal of at least 5 M signals/s on one core.
Also times the same log against a DBC that knows none of its frames (the
reading of the log alone) and the --wide layout. Medians of RUNS runs,
wall and CPU time (user + system). Build with the release preset.

Usage: decode_bench.py ZORVAN [FRAMES] [RUNS]
"""
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import decode_bench_make  # noqa: E402

GOAL = 5e6  # signals per second

NO_MATCH_DBC = """VERSION ""

NS_ :

BS_:

BU_: ECU

BO_ 1 Unused: 8 ECU
 SG_ A : 0|8@1+ (1,0) [0|0] "" ECU
"""


def run(argv, out_path):
    """Wall and CPU seconds of one run, its output written to out_path."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    t0 = time.monotonic()
    with open(out_path, "wb") as out:
        subprocess.run(argv, stdout=out, stderr=subprocess.DEVNULL, check=False)
    wall = time.monotonic() - t0
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, cpu


def median_runs(argv, out_path, runs):
    times = [run(argv, out_path) for _ in range(runs)]
    return statistics.median(t[0] for t in times), statistics.median(t[1] for t in times)


def main():
    zorvan = sys.argv[1]
    frames = int(sys.argv[2]) if len(sys.argv) > 2 else 200_000
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    with tempfile.TemporaryDirectory(prefix="zorvan-decode-bench-") as d:
        dbc, log = os.path.join(d, "net.dbc"), os.path.join(d, "drive.log")
        decode_bench_make.main_args(dbc, log, frames)
        none = os.path.join(d, "none.dbc")
        with open(none, "w") as f:
            f.write(NO_MATCH_DBC)
        out = os.path.join(d, "out.csv")

        wall, cpu = median_runs([zorvan, "decode", "--dbc", dbc, log], out, runs)
        with open(out, "rb") as f:
            signals = sum(1 for _ in f) - 1
        print("decode: %d frames, %d signals, %.1f MB of CSV" % (frames, signals,
                                                              os.path.getsize(out) / 1e6))
        print("  long layout: %.3f s wall, %.3f s CPU: %.2f M signals/s wall, %.2f M/s CPU "
              "(goal: at least %.0f M signals/s) %s" % (
                  wall, cpu, signals / wall / 1e6, signals / cpu / 1e6, GOAL / 1e6,
                  "met" if signals / cpu >= GOAL else "NOT met"))
        rwall, rcpu = median_runs([zorvan, "decode", "--dbc", none, log], out, runs)
        print("  reading the log alone (no frame known): %.3f s wall, %.3f s CPU "
              "(%.0f%% of the long run's CPU, %.2f M frames/s)" % (
                  rwall, rcpu, 100 * rcpu / cpu, frames / rcpu / 1e6))
        wwall, wcpu = median_runs([zorvan, "decode", "--wide", "--dbc", dbc, log], out, runs)
        print("  --wide (reads the log twice): %.3f s wall, %.3f s CPU, %.1f MB of CSV" % (
            wwall, wcpu, os.path.getsize(out) / 1e6))


if __name__ == "__main__":
    main()

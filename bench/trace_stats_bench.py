#!/usr/bin/env python3
"""`zorvan stats` on recordings of 1 and 10 million frames: the time it
takes and its peak memory (by /usr/bin/time -v), to show that the memory
stays flat as the file grows. The files are made by trace_bench --make.

Usage: trace_stats_bench.py ZORVAN TRACE_BENCH [ENDING ...]   (default .blf .log)
"""
import os
import re
import subprocess
import sys
import tempfile
import time


def stats(zorvan, path):
    r = subprocess.run(["/usr/bin/time", "-v", zorvan, "stats", path], capture_output=True,
                       text=True)
    if r.returncode != 0:
        raise RuntimeError(r.stderr)
    rss_kb = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", r.stderr).group(1))
    user = float(re.search(r"User time \(seconds\): ([\d.]+)", r.stderr).group(1))
    system = float(re.search(r"System time \(seconds\): ([\d.]+)", r.stderr).group(1))
    wall = re.search(r"Elapsed \(wall clock\) time .*: ([\d:.]+)", r.stderr).group(1)
    return rss_kb, user + system, wall


def main():
    zorvan, bench = sys.argv[1], sys.argv[2]
    endings = sys.argv[3:] or [".blf", ".log"]
    with tempfile.TemporaryDirectory(prefix="zorvan-stats-bench-") as d:
        for ending in endings:
            for frames in (1_000_000, 10_000_000):
                path = os.path.join(d, "run%d%s" % (frames, ending))
                t0 = time.monotonic()
                subprocess.run([bench, "--make", path, str(frames)], check=True)
                made = time.monotonic() - t0
                rss, cpu, wall = stats(zorvan, path)
                print("%-5s %9d frames  %7.1f MB file (made in %.1f s)  stats: %6.2f s CPU, "
                      "%s wall, peak RSS %6.1f MB" % (ending, frames, os.path.getsize(path) / 1e6,
                                                     made, cpu, wall, rss / 1024))
                sys.stdout.flush()
                os.remove(path)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""How fast `zorvan monitor --log` records the simulator's unpaced flood, to a
candump .log and to a Vector .asc, with a loss check: every identifier's
sequence numbers in the recording run 0, 1, 2, ... without a gap, so the
frames recorded are exactly the frames the simulator sent up to the end.

Usage: cli_record_bench.py ZORVAN ZORVAN_ADAPTER_SIM [FRAMES]
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

IDS = 100


def check_log(path, fmt):
    """Frames in the file and whether every identifier's sequence is whole."""
    next_seq = {}
    frames = 0
    ok = True
    with open(path) as f:
        for line in f:
            if fmt == "log":
                _, _, frame = line.split()
                ident, data = frame.split("#")
            else:
                parts = line.split()
                if len(parts) < 6 or parts[3] != "Rx":
                    continue
                ident = parts[2].rstrip("x")
                data = "".join(parts[6:])
            seq = int.from_bytes(bytes.fromhex(data[:8]), "little")
            key = int(ident, 16)
            if next_seq.get(key, 0) != seq:
                ok = False
            next_seq[key] = seq + 1
            frames += 1
    return frames, ok


def run(zorvan, sim, frames, fmt, workdir):
    link = os.path.join(workdir, "tty")
    proc = subprocess.Popen([sim, "--link", link, "--profile", "flood", "--unpaced",
                             "--flood-ids", str(IDS), "--no-blocks"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        while not os.path.exists(link):
            time.sleep(0.01)
        out = os.path.join(workdir, "run." + fmt)
        t0 = time.monotonic()
        r = subprocess.run([zorvan, "monitor", "--port", link, "--bitrate", "1000",
                            "--count", str(frames), "--log", out],
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        wall = time.monotonic() - t0
        if r.returncode != 0:
            sys.exit("zorvan monitor failed: " + r.stderr)
        m = re.search(r"(\d+) frames .*?, ([0-9.]+) s", r.stderr)
        recorded, whole = check_log(out, fmt)
        seconds = float(m.group(2))
        print("%-4s %9d frames in %6.2f s: %9.0f frames/s recorded (%.2f s with start-up); "
              "file %d frames, loss check %s"
              % (fmt, int(m.group(1)), seconds, int(m.group(1)) / seconds, wall, recorded,
                 "OK" if whole and recorded == frames else "FAILED"))
        return whole and recorded == frames
    finally:
        proc.send_signal(signal.SIGTERM)
        proc.wait()


def main():
    zorvan, sim = sys.argv[1], sys.argv[2]
    frames = int(sys.argv[3]) if len(sys.argv) > 3 else 3_000_000
    workdir = tempfile.mkdtemp(prefix="zorvan-bench-")
    try:
        ok = all(run(zorvan, sim, frames, fmt, workdir) for fmt in ("log", "asc"))
    finally:
        shutil.rmtree(workdir)
    print("goal: at least 500000 frames/s with no loss")
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""ISO-TP and UDS download speed of `zorvan uds` against the simulator's ECU,
measured on the simulated bus's own clock (the simulator logs each frame the
host sent with the time it left the bus):

  1. a 4095-byte message sent with block size 0 and STmin 0: the share of
     the bus's frame capacity its frames use, from the first frame's start to
     the last one's end (goal: at least 90 %);
  2. a 256 KiB download (RequestDownload, TransferData, RequestTransferExit)
     against the time its frames need on the bus, the ECU's answers and flow
     controls included (goal: at most 1.2 times).

Usage: uds_bench.py ZORVAN ZORVAN_ADAPTER_SIM [KBIT]
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from sim_process import Simulator  # noqa: E402

SIM_BIT_RATES = {"125": 125000, "250": 250000, "500": 500000, "1000": 1000000}


def frame_bits(ext, dlc):
    # As the simulator paces its bus (sim/sim_bus.cpp): stuffed part with one
    # stuff bit in eight, then the fixed tail and the interframe space.
    stuffed = (54 if ext else 34) + 8 * dlc
    return stuffed + stuffed // 8 + 13


def host_frames(sim, start):
    out = []
    for t, _, frame in sim.host_frames()[start:]:
        ident, data = frame.split("#")
        out.append((float(t.strip("()")), ident, bytes.fromhex(data)))
    return out


def main():
    zorvan, sim_path = sys.argv[1], sys.argv[2]
    kbit = sys.argv[3] if len(sys.argv) > 3 else "500"
    rate = SIM_BIT_RATES[kbit]
    work = tempfile.mkdtemp(prefix="zorvan-uds-bench-")
    sim = Simulator(sim_path, work, "--profile", "quiet", "--ecu-max-block", "4095")
    base = [zorvan, "uds", "--port", sim.link, "--bitrate", kbit]

    def run(*args, expect=0):
        r = subprocess.run(base + list(args), capture_output=True, text=True, timeout=600)
        if r.returncode != expect:
            raise SystemExit("%s: exit %d: %s" % (args, r.returncode, r.stderr))
        return r

    key = os.path.join(work, "key")
    with open(key, "w") as f:
        f.write("#!%s\nimport sys\nprint(bytes(b ^ 0x5A for b in bytes.fromhex(sys.argv[2])).hex())\n"
                % sys.executable)
    os.chmod(key, 0o700)
    try:
        # 1. 4095 bytes: the ECU takes the whole message, then refuses its length.
        before = len(sim.host_frames())
        run("raw", "2EF1A0" + "A5" * 4092, expect=8)
        run("raw", "3E00")  # so the log's last line of the transfer is complete
        frames = [f for f in host_frames(sim, before) if f[1] == "7E0"]
        first = next(i for i, f in enumerate(frames) if f[2][0] >> 4 == 1)
        msg = frames[first:first + 586]
        bits = sum(frame_bits(False, len(d)) for _, _, d in msg)
        span = msg[-1][0] - msg[0][0] + frame_bits(False, len(msg[0][2])) / rate
        share = bits / rate / span
        print("4095-byte message at %s kbit/s: %d frames in %.1f ms, %.1f %% of the bus "
              "(goal >= 90 %%)" % (kbit, len(msg), span * 1000, share * 100))

        # 2. 256 KiB download.
        image = os.path.join(work, "image.bin")
        with open(image, "wb") as f:
            f.write(bytes((i * 7 + (i >> 10)) & 0xFF for i in range(256 * 1024)))
        run("session", "2")
        run("security", "1", "--key-cmd", key)
        before = len(sim.host_frames())
        wall = time.monotonic()
        run("download", image, "--address", "0")
        wall = time.monotonic() - wall
        run("raw", "3E00")
        frames = [f for f in host_frames(sim, before) if f[1] == "7E0"]
        # From the RequestDownload to the RequestTransferExit.
        start = next(i for i, f in enumerate(frames) if f[2][:3] == bytes([0x10, 0x0B, 0x34]))
        end = next(i for i, f in enumerate(frames) if f[2][:2] == bytes([0x01, 0x37]))
        dl = frames[start:end + 1]
        blocks = sum(1 for _, _, d in dl if d[0] >> 4 == 1 and d[2] == 0x36)
        # The ECU's frames are not in the log: per block a flow control and an
        # answer (8 bytes each), and the answers to 0x34 and 0x37.
        bits = sum(frame_bits(False, len(d)) for _, _, d in dl)
        bits += (2 * blocks + 2) * frame_bits(False, 8)
        span = dl[-1][0] - dl[0][0] + frame_bits(False, len(dl[0][2])) / rate
        need = bits / rate
        sim.command("ecu-memory " + os.path.join(work, "mem.bin"), "ecu memory written")
        with open(os.path.join(work, "mem.bin"), "rb") as f, open(image, "rb") as g:
            same = f.read(256 * 1024) == g.read()
        print("256 KiB download at %s kbit/s: %d blocks, %d frames; %.2f s on the bus for "
              "%.2f s of frames: %.3f times (goal <= 1.2); the run %.2f s; image %s"
              % (kbit, blocks, len(dl), span, need, span / need, wall,
                 "read back equal" if same else "DIFFERENT"))
        return 0 if same else 1
    finally:
        sim.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

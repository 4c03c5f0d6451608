#!/usr/bin/env python3
"""The simulator as seen by a host program nobody here wrote: python-can's
slcan interface opens the stand-alone simulator's slave path, sends frames
(checked in the simulator's candump log) and receives the demo traffic and a
bootloader block's reply.

Usage: sim_python_can.py PATH_TO_zorvan-adapter-sim
Exit 77 (skipped) when python-can or pyserial is missing.
"""
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

try:
    import can
    import can.interfaces.slcan  # noqa: F401  (needs pyserial)
    import serial  # noqa: F401
except ImportError as e:
    print(f"SKIP: python-can with pyserial is needed: {e}")
    sys.exit(77)


def main() -> int:
    sim_bin = sys.argv[1]
    fd, log_path = tempfile.mkstemp(suffix=".log", prefix="sim_python_can_")
    os.close(fd)
    sim = subprocess.Popen([sim_bin, "--log", log_path, "--ack", "z"],
                           stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True)
    failures = []
    try:
        path = sim.stdout.readline().strip()
        assert path.startswith("/"), f"no slave path printed: {path!r}"
        bus = can.Bus(interface="slcan", channel=path, bitrate=500000, sleep_after_open=0)
        try:
            sent = [
                can.Message(arbitration_id=0x123, data=[1, 2, 3], is_extended_id=False),
                can.Message(arbitration_id=0x18FF1302, data=[0xDE, 0xAD, 0xBE, 0xEF, 0, 1, 2, 3],
                            is_extended_id=True),
                can.Message(arbitration_id=0x7F0, is_remote_frame=True, dlc=2, is_extended_id=False),
                # Block 5: jump to the bootloader, then ackN with the same number.
                can.Message(arbitration_id=0x7FF, data=[5, 127, 0x40, 0x00], is_extended_id=False),
                can.Message(arbitration_id=0x7FF, data=[5, 1, 0x40, 0x80], is_extended_id=False),
            ]
            for m in sent:
                bus.send(m)

            demo = [(0x0C0, False), (0x0D0, False), (0x18FEF100, True), (0x0CF00400, True),
                    (0x500, False)]
            seen = {}
            reply = None
            deadline = time.time() + 5
            while time.time() < deadline and (reply is None or not all(k in seen for k in demo)):
                msg = bus.recv(0.2)
                if msg is None:
                    continue
                seen[(msg.arbitration_id, msg.is_extended_id)] = msg
                if msg.arbitration_id == 0x7FE:
                    reply = msg
            for key in demo:
                if key not in seen:
                    failures.append(f"demo frame {key[0]:X} not received")
            if (0x100, False) in seen:
                failures.append("a CAN2 frame came in the single-channel format")
            text = seen.get((0x500, False))
            if text is not None and not all(32 <= b < 127 for b in text.data):
                failures.append(f"text frame is not text: {text}")
            if reply is None:
                failures.append("no bootloader reply on 0x7FE")
            elif list(reply.data[:3]) != [5, 0x80, 0x41]:
                failures.append(f"unexpected bootloader reply {reply}")
        finally:
            bus.shutdown()
    finally:
        sim.send_signal(signal.SIGINT)
        try:
            sim.wait(timeout=5)
        except subprocess.TimeoutExpired:
            sim.kill()
            failures.append("simulator did not stop on SIGINT")
    if sim.returncode not in (0, None):
        failures.append(f"simulator exit code {sim.returncode}")

    with open(log_path) as f:
        logged = [re.sub(r"^\(\d+\.\d{6}\) ", "", line.strip()) for line in f]
    os.unlink(log_path)
    want = ["can0 123#010203", "can0 18FF1302#DEADBEEF00010203", "can0 7F0#R2",
            "can0 7FF#057F4000", "can0 7FF#05014080"]
    if logged != want:
        failures.append(f"host frames logged {logged}, expected {want}")

    for f in failures:
        print("FAIL:", f)
    print("ok" if not failures else f"{len(failures)} failure(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

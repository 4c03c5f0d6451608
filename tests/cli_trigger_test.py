#!/usr/bin/env python3
"""zorvan monitor --log FILE --trigger EXPR as a process against the
simulator's numbered flood (200 frames a second, 5 ms apart, each frame's
number in its data): each round's file holds exactly the frames from its
trigger's time minus --pre to its end (the trigger's or the stop's time
plus --post), without a gap; later rounds go into FILE-2.ext; a stop that
holds before the trigger does not count. Then monitor --where and replay
--where on the same simulator.

Usage: cli_trigger_test.py ZORVAN ZORVAN_ADAPTER_SIM
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import sim_process

ZORVAN = SIM = None
RATE = 200
SPACING_US = 1_000_000 // RATE
IDS = 16  # the flood's identifiers 0x100.., in turn


def read_log(path):
    """[(time_us, id, round, index)] of a candump log written by the flood:
    data bytes 0-3 the round of identifiers (little endian), byte 4 the
    identifier's place in it."""
    out = []
    with open(path) as f:
        for line in f:
            stamp, _chan, frame = line.split()
            ident, data = frame.split("#")
            b = bytes.fromhex(data)
            sec, usec = stamp.strip("()").split(".")
            out.append((int(sec) * 1_000_000 + int(usec), int(ident, 16),
                        int.from_bytes(b[0:4], "little"), b[4]))
    return out


class TriggerTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="zorvan-trigger-")
        self.sim = sim_process.Simulator(SIM, self.dir, "--profile", "flood", "--flood-rate",
                                         str(RATE))

    def tearDown(self):
        self.sim.stop()
        shutil.rmtree(self.dir)

    def run_monitor(self, *args):
        r = subprocess.run([ZORVAN, "monitor", "--port", self.sim.link, "--duration", "2.5",
                            "--log", os.path.join(self.dir, "run.log"), *args],
                           capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        return r

    def assert_window(self, frames, trigger, pre_us, end_us):
        """frames are one gapless run of the flood (5 ms apart) whose first is
        the first at or after the trigger's time minus pre and whose last is
        the last at or before end_us."""
        seq = [r * IDS + i for _, _, r, i in frames]
        self.assertEqual(seq, list(range(seq[0], seq[0] + len(seq))), "no frame missing")
        times = [t for t, _, _, _ in frames]
        self.assertEqual([b - a for a, b in zip(times, times[1:])],
                         [SPACING_US] * (len(times) - 1))
        self.assertGreaterEqual(times[0], trigger - pre_us)
        self.assertLess(times[0] - SPACING_US, trigger - pre_us)
        self.assertLessEqual(times[-1], end_us)
        self.assertGreater(times[-1] + SPACING_US, end_us)

    def test_rounds_without_a_stop(self):
        # Two triggers, 0x103 in rounds 5 and 12 of the flood's identifiers.
        r = self.run_monitor("--trigger", "id == 0x103 and (data[0] == 5 or data[0] == 12)",
                             "--pre", "0.1", "--post", "0.2")
        self.assertIn("2 trigger rounds", r.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "run-3.log")))
        for name, rnd in (("run.log", 5), ("run-2.log", 12)):
            frames = read_log(os.path.join(self.dir, name))
            trig = [t for t, i, rr, _ in frames if i == 0x103 and rr == rnd]
            self.assertEqual(len(trig), 1, name)
            self.assert_window(frames, trig[0], 100_000, trig[0] + 200_000)

    def test_a_later_round_replaces_no_file_without_overwrite(self):
        other = os.path.join(self.dir, "run-2.log")
        with open(other, "w") as f:
            f.write("someone's file\n")
        r = subprocess.run([ZORVAN, "monitor", "--port", self.sim.link, "--duration", "2.5",
                            "--log", os.path.join(self.dir, "run.log"), "--trigger",
                            "id == 0x103 and (data[0] == 5 or data[0] == 12)", "--post", "0.2"],
                           capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 2, r.stderr)
        self.assertIn("run-2.log exists; give --overwrite", r.stderr)
        with open(other) as f:
            self.assertEqual(f.read(), "someone's file\n")
        frames = read_log(os.path.join(self.dir, "run.log"))
        trig = [t for t, i, rr, _ in frames if i == 0x103 and rr == 5][0]
        self.assert_window(frames, trig, 0, trig + 200_000)

    def test_a_round_ends_post_after_its_stop(self):
        # 0x108 of round 4 comes before the trigger and does not count; that
        # of round 5 (25 ms after the trigger) stops the round.
        self.run_monitor("--trigger", "id == 0x103 and data[0] == 5", "--stop-when",
                         "id == 0x108 and data[0] >= 4", "--pre", "0.05", "--post", "0.1")
        frames = read_log(os.path.join(self.dir, "run.log"))
        trig = [t for t, i, rr, _ in frames if i == 0x103 and rr == 5][0]
        stop = [t for t, i, rr, _ in frames if i == 0x108 and rr == 5][0]
        self.assertEqual(stop - trig, 5 * SPACING_US)
        self.assert_window(frames, trig, 50_000, stop + 100_000)

    def test_a_bad_trigger_touches_no_file(self):
        r = subprocess.run([ZORVAN, "monitor", "--port", self.sim.link, "--log",
                            os.path.join(self.dir, "run.log"), "--trigger", "id =="],
                           capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 64)
        self.assertIn("bad --trigger expression", r.stderr)
        self.assertIn("^ expected a number after '=='", r.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "run.log")))

    def test_monitor_and_replay_where(self):
        # dt is over every frame of the identifier: 16 identifiers at 200
        # frames a second bring each one back after 80 ms.
        r = subprocess.run([ZORVAN, "monitor", "--port", self.sim.link, "--count", "5",
                            "--where", "id == 0x105 and dt > 0.07 and dt < 0.09"],
                           capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = r.stdout.splitlines()
        self.assertEqual(len(lines), 5)
        self.assertTrue(all(line.split()[1] == "105" for line in lines), lines)

        log = os.path.join(self.dir, "play.log")
        with open(log, "w") as f:
            for i in range(40):
                f.write("(%.6f) can0 %03X#%02X\n" % (1700000000.0 + i * 0.002, 0x200 + i % 4, i))
        r = subprocess.run([ZORVAN, "replay", "--port", self.sim.link, "--where",
                            "id == 0x202 or data[0] >= 38", log],
                           capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("11 frames sent", r.stderr)
        self.assertTrue(self.sim.wait_for_host_frames(11))
        sent = [frame for _, _, frame in self.sim.host_frames()]
        want = ["%03X#%02X" % (0x200 + i % 4, i) for i in range(40) if i % 4 == 2 or i >= 38]
        self.assertEqual(sent, want)


if __name__ == "__main__":
    ZORVAN, SIM = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)

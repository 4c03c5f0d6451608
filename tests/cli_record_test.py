#!/usr/bin/env python3
"""zorvan monitor, send and replay as processes against the stand-alone
simulator, and their recordings read by tools nobody here wrote: python-can's
log readers and can-utils' log2asc.

Usage: cli_record_test.py ZORVAN ZORVAN_ADAPTER_SIM
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

ZORVAN = SIM = None
SCREEN = re.compile(r"^  (can[01])  ([0-9A-F]{3}|[0-9A-F]{8})   \[(\d)\]  (.*)$")


def frames_of_screen(text):
    out = []
    for line in text.splitlines():
        m = SCREEN.match(line)
        assert m, "not a candump screen line: %r" % line
        data = "" if m.group(4) == "remote request" else m.group(4).replace(" ", "")
        out.append((m.group(1), m.group(2), int(m.group(3)), data))
    return out


def frames_of_messages(msgs):
    out = []
    for m in msgs:
        chan = m.channel if isinstance(m.channel, str) else "can%d" % m.channel
        ident = ("%08X" if m.is_extended_id else "%03X") % m.arbitration_id
        data = "" if m.is_remote_frame else bytes(m.data).hex().upper()
        out.append((chan, ident, m.dlc, data))
    return out


class Simulator:
    """One stand-alone simulator on a pseudo-terminal behind a link."""

    def __init__(self, workdir, *args):
        self.link = os.path.join(workdir, "tty")
        self.log = os.path.join(workdir, "host.log")
        self.proc = subprocess.Popen(
            [SIM, "--link", self.link, "--log", self.log, *args],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 10
        while not os.path.exists(self.link):
            if time.monotonic() > deadline or self.proc.poll() is not None:
                raise RuntimeError("the simulator did not start")
            time.sleep(0.01)

    def stop(self):
        """Ends the simulator; returns the host frames it recorded."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            self.proc.wait(10)
        self.proc.stdout.close()
        self.proc.stdin.close()
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            return [line.split() for line in f if line.strip()]


def zorvan(*args, timeout=60):
    return subprocess.run([ZORVAN, *args], capture_output=True, text=True, timeout=timeout)


class RecordTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="zorvan-record-")
        self.sim = None

    def tearDown(self):
        if self.sim:
            self.sim.stop()
        shutil.rmtree(self.dir)

    def path(self, name):
        return os.path.join(self.dir, name)

    def test_monitor_records_what_it_prints_in_both_formats(self):
        import can
        self.sim = Simulator(self.dir, "--profile", "demo")
        log, asc = self.path("run.log"), self.path("run.asc")
        r = zorvan("monitor", "--port", self.sim.link, "--format", "2ch", "--count", "300",
                   "--log", log, "--log", asc)
        self.assertEqual(r.returncode, 0, r.stderr)
        shown = frames_of_screen(r.stdout)
        self.assertEqual(len(shown), 300)
        self.assertIn("300 frames", r.stderr)
        self.assertTrue({f[0] for f in shown} == {"can0", "can1"}, "both channels")

        from_log = list(can.CanutilsLogReader(log))
        from_asc = list(can.ASCReader(asc, relative_timestamp=False))
        self.assertEqual(frames_of_messages(from_log), shown)
        self.assertEqual(frames_of_messages(from_asc), shown)
        # The same times in both, to the microsecond, and never backwards.
        for a, b in zip(from_log, from_asc):
            self.assertAlmostEqual(a.timestamp, b.timestamp, delta=2e-6)
        stamps = [m.timestamp for m in from_log]
        self.assertEqual(stamps, sorted(stamps))
        self.assertLess(abs(stamps[0] - time.time()), 60)

        # can-utils' own converter turns our .log into the frames of our .asc.
        conv = subprocess.run(["log2asc", "-I", log, "can0", "can1"], capture_output=True,
                              text=True, check=True).stdout

        def frame_lines(text):
            rows = []
            for line in text.splitlines():
                parts = line.split()
                if len(parts) >= 5 and parts[3] == "Rx":
                    rows.append((float(parts[0]), parts[1:]))
            t0 = rows[0][0]
            return [(round(t - t0, 6), rest) for t, rest in rows]

        with open(asc) as f:
            ours = frame_lines(f.read())
        self.assertEqual(frame_lines(conv), ours)

    def test_monitor_filters_and_keeps_non_frames_off_stdout(self):
        self.sim = Simulator(self.dir, "--profile", "demo")
        r = zorvan("monitor", "--port", self.sim.link, "--filter", "0C0", "--filter",
                   "100/700", "--duration", "1", "--verbose")
        self.assertEqual(r.returncode, 0, r.stderr)
        ids = {f[1] for f in frames_of_screen(r.stdout)}
        self.assertTrue(ids, "some frames passed")
        self.assertTrue(all(i == "0C0" or int(i, 16) & 0x700 == 0x100 for i in ids), ids)

    def test_send_once_and_cyclic(self):
        self.sim = Simulator(self.dir, "--profile", "quiet")
        r = zorvan("send", "--port", self.sim.link, "123#0102", "12345678#AA", "7FF#R2")
        self.assertEqual(r.returncode, 0, r.stderr)
        r = zorvan("send", "--port", self.sim.link, "--channel", "2", "--period", "20",
                   "--count", "10", "321#01")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("10 frames sent, 10 taken, 0 refused", r.stderr)
        got = self.sim.stop()
        self.assertEqual([g[1:] for g in got[:3]],
                         [["can0", "123#0102"], ["can0", "12345678#AA"], ["can0", "7FF#R2"]])
        cyclic = [float(g[0][1:-1]) for g in got[3:] if g[1:] == ["can1", "321#01"]]
        self.assertEqual(len(cyclic), 10)
        # Phase kept: the tenth send is nine periods after the first.
        self.assertAlmostEqual(cyclic[-1] - cyclic[0], 0.180, delta=0.020)

    def test_send_reports_refused_frames(self):
        # A one-frame queue on a slow bus: the adapter refuses what it cannot take.
        self.sim = Simulator(self.dir, "--profile", "quiet", "--queue", "1,1,0")
        r = zorvan("send", "--port", self.sim.link, "--bitrate", "10", "--count", "3",
                   "123#1122334455667788")
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn("FRAME 1 \"123#1122334455667788\": refused by the adapter", r.stderr)

    def test_replay_keeps_the_spacing(self):
        self.sim = Simulator(self.dir, "--profile", "quiet")
        src = self.path("in.log")
        offsets = [0.0, 0.050, 0.120, 0.125, 0.300, 0.600]
        with open(src, "w") as f:
            for i, off in enumerate(offsets):
                chan = "can1" if i % 2 else "can0"
                f.write("(%.6f) %s %03X#%02X\n" % (1700000000.25 + off, chan, 0x100 + i, i))
        r = zorvan("replay", "--port", self.sim.link, src)
        self.assertEqual(r.returncode, 0, r.stderr)
        got = self.sim.stop()
        self.assertEqual([g[1:] for g in got],
                         [["can1" if i % 2 else "can0", "%03X#%02X" % (0x100 + i, i)]
                          for i in range(len(offsets))])
        times = [float(g[0][1:-1]) for g in got]
        for i, off in enumerate(offsets):
            self.assertAlmostEqual(times[i] - times[0], off, delta=0.010)

    def test_errors_name_the_problem_and_the_place(self):
        bad = self.path("bad.log")
        with open(bad, "w") as f:
            f.write("(1.000000) can0 123#01\n(2.000000) can0 123#0\n")
        cases = [
            (["send", "--port", "/nonexistent/tty", "123#01"], 3, "/nonexistent/tty"),
            (["monitor", "--port", "/nonexistent/tty"], 3, "/nonexistent/tty"),
            (["send", "--port", "/nonexistent/tty", "123#01", "1234#01"], 64, "FRAME 2 \"1234#01\""),
            (["replay", "--port", "/nonexistent/tty", bad], 2, bad + ":2: odd number"),
            (["replay", "--port", "/nonexistent/tty", self.path("none.log")], 2, "No such file"),
            (["monitor", "--port", "/nonexistent/tty", "--log", self.path("x.txt")], 64, "x.txt"),
        ]
        for args, status, text in cases:
            with self.subTest(args=args):
                r = zorvan(*args)
                self.assertEqual(r.returncode, status, r.stderr)
                self.assertIn(text, r.stderr)
        self.sim = Simulator(self.dir, "--profile", "quiet")
        r = zorvan("monitor", "--port", self.sim.link, "--duration", "0.2", "--log",
                   self.path("no/such/dir.log"))
        self.assertEqual(r.returncode, 2, r.stderr)
        self.assertIn("No such file", r.stderr)


if __name__ == "__main__":
    ZORVAN, SIM = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)

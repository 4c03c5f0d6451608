#!/usr/bin/env python3
"""zorvan monitor --dbc and zorvan send --dbc as processes against the
stand-alone simulator: the frames send composes, as the simulator received
them, and monitor's signal lines, checked against canmatrix's decoding of
the same frames (Debian's python3-canmatrix; nobody here wrote it).

Usage: cli_signals_test.py ZORVAN ZORVAN_ADAPTER_SIM
"""
import os
import re
import shutil
import sys
import tempfile
import unittest

import canmatrix
import canmatrix.formats

import cli_record_test as rec

SCREEN = re.compile(r"^  (can[01])  ([0-9A-F]{3}|[0-9A-F]{8})   \[(\d)\]  (.*)$")
SIGNAL = re.compile(r"^  (\w+)\.(\w+) = (\S+)(.*)$")

NET_DBC = """VERSION ""
BU_: X
BO_ 291 Engine: 8 X
 SG_ Speed : 0|16@1+ (0.25,0) [0|16383.75] "rpm" X
 SG_ Mode : 16|4@1+ (1,0) [0|15] "" X
 SG_ Temp : 31|8@0- (1,-40) [-40|215] "degC" X
BO_ 2566844672 Ext: 3 X
 SG_ Level : 0|8@1+ (1,0) [0|255] "" X
BO_ 513 Mux: 4 X
 SG_ Top M : 0|4@1+ (1,0) [0|0] "" X
 SG_ A m1 : 8|8@1+ (1,0) [0|0] "" X
 SG_ B m2 : 8|8@1+ (0.5,0) [0|0] "V" X
BO_ 100 Wide: 12 X
 SG_ W : 80|8@1+ (1,0) [0|0] "" X
VAL_ 291 Mode 0 "Off" 2 "Run" ;
"""


def parse_signal_line(line):
    """'  M.S = V UNIT (LABEL)' -> (key, value, unit, label)."""
    m = SIGNAL.match(line)
    assert m, "not a signal line: %r" % line
    tail = m.group(4)
    unit, label = tail, ""
    if tail.endswith(")"):
        at = tail.rfind(" (")
        unit, label = tail[:at], tail[at + 2:-1]
    assert unit == "" or unit.startswith(" "), line
    return m.group(1) + "." + m.group(2), float(m.group(3)), unit[1:], label


class SignalsTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="zorvan-signals-")
        self.sim = None
        self.dbc = os.path.join(self.dir, "net.dbc")
        with open(self.dbc, "w") as f:
            f.write(NET_DBC)

    def tearDown(self):
        if self.sim:
            self.sim.stop()
        shutil.rmtree(self.dir)

    def path(self, name):
        return os.path.join(self.dir, name)

    def test_send_composes_frames_from_signal_values(self):
        self.sim = rec.Simulator(self.dir, "--profile", "quiet")
        cases = [  # FRAME, the frame the simulator must receive
            ("Engine:Speed=1500,Mode=Run", "123#7017020000000000"),
            ("Engine:Temp=-41", "123#000000FF00000000"),  # raw -1, Motorola
            ("Ext:Level=200", "18FEF100#C80000"),          # extended, 3 bytes, from the DBC
            ("Mux:B=2.5", "201#02050000"),                 # the multiplexer set for B
            ("7FF#0102", "7FF#0102"),                      # a plain frame among them
            ("Mux", "201#00000000"),
        ]
        r = rec.zorvan("send", "--port", self.sim.link, "--dbc", self.dbc,
                       *[c[0] for c in cases])
        self.assertEqual(r.returncode, 0, r.stderr)
        # On the bus before the next run connects: its "C" empties the adapter's queue.
        self.assertTrue(self.sim.wait_for_host_frames(len(cases)))
        r = rec.zorvan("send", "--port", self.sim.link, "--dbc", self.dbc, "--period", "20",
                       "--count", "3", "Engine:Speed=100")
        self.assertEqual(r.returncode, 0, r.stderr)
        got = [g[2] for g in self.sim.stop()]
        self.assertEqual(got, [c[1] for c in cases] + ["123#9001000000000000"] * 3)

    def test_send_refuses_what_the_dbc_does_not_allow(self):
        self.sim = rec.Simulator(self.dir, "--profile", "quiet")
        cases = [  # FRAME, exit status, what stderr says
            ("Engine:Gear=1", 64, 'FRAME 1 "Engine:Gear=1": message Engine has no signal Gear'),
            ("Motor", 64, "the DBC has no message Motor"),
            ("Engine:Mode=Fast", 64, 'signal Mode has no label "Fast"'),
            ("Engine:Speed=-5", 64, "signal Speed: -5 is outside its range 0 to 16383.75"),
            ("Mux:Top=1,B=1", 64, "signal B is sent only when the multiplexer Top is 2"),
            # Twelve bytes make a CAN FD frame, which a classic adapter
            # cannot send: refused before anything goes out.
            ("Wide:W=1", 3, 'FRAME 1 "Wide:W=1": a CAN FD frame, and the adapter on'),
        ]
        for frame, status, says in cases:
            with self.subTest(frame=frame):
                r = rec.zorvan("send", "--port", self.sim.link, "--dbc", self.dbc, frame)
                self.assertEqual(r.returncode, status, r.stderr)
                self.assertIn(says, r.stderr)
        r = rec.zorvan("send", "--port", self.sim.link, "--dbc", self.path("none.dbc"), "123#01")
        self.assertEqual(r.returncode, 2, r.stderr)
        self.assertIn("none.dbc: No such file", r.stderr)
        self.assertEqual(self.sim.stop(), [])  # nothing was sent

    def test_monitor_lines_agree_with_canmatrix(self):
        demo = os.path.join(os.path.dirname(rec.SIM), "demo_network.dbc")
        self.sim = rec.Simulator(self.dir, "--profile", "demo")
        r = rec.zorvan("monitor", "--port", self.sim.link, "--format", "2ch", "--dbc", demo,
                       "--count", "150")
        self.assertEqual(r.returncode, 0, r.stderr)
        db = canmatrix.formats.loadp_flat(demo)
        frames = signals = 0
        lines = r.stdout.splitlines()
        i = 0
        while i < len(lines):
            m = SCREEN.match(lines[i])
            self.assertTrue(m, lines[i])
            i += 1
            ident, data = int(m.group(2), 16), bytes.fromhex(m.group(4).replace(" ", ""))
            ours = []
            while i < len(lines) and not SCREEN.match(lines[i]):
                self.assertEqual(lines[i], lines[i].rstrip(), "trailing blanks")
                ours.append(parse_signal_line(lines[i]))
                i += 1
            frame = db.frame_by_id(canmatrix.ArbitrationId(ident, extended=len(m.group(2)) == 8))
            if frame is None:
                self.assertEqual(ours, [], lines[i - 1])
                continue
            frames += 1
            theirs = frame.decode(bytearray(data))
            self.assertEqual([o[0] for o in ours], [frame.name + "." + n for n in theirs])
            for (key, value, unit, label), d in zip(ours, theirs.values()):
                with self.subTest(key=key, data=data.hex()):
                    self.assertAlmostEqual(value, float(d.phys_value),
                                           delta=1e-9 * max(1.0, abs(value)))
                    self.assertEqual(unit, d.signal.unit)
                    named = d.named_value if isinstance(d.named_value, str) else ""
                    self.assertEqual(label, named)
                    signals += 1
        self.assertGreater(frames, 100)
        self.assertGreater(signals, 200)


if __name__ == "__main__":
    rec.ZORVAN, rec.SIM = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)

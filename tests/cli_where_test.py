#!/usr/bin/env python3
"""zorvan decode --where and convert --where as processes, on random frames,
against a small reference evaluation of each expression written here in
Python (field by field, with the rule that a field a frame lacks fails every
comparison); and the mistakes: exit 64, a caret under the column, no output
file touched.

Usage: cli_where_test.py ZORVAN
"""
import os
import json
import random
import shutil
import subprocess
import sys
import tempfile
import unittest

ZORVAN = None

NET_DBC = """VERSION ""
BU_: X
BO_ 256 Engine: 8 X
 SG_ Speed : 0|16@1+ (0.5,0) [0|32767] "rpm" X
 SG_ Temp : 16|8@1- (1,0) [-128|127] "C" X
BO_ 416 Gear: 2 X
 SG_ Gear : 0|8@1+ (1,0) [0|6] "" X
BO_ 2566844672 ExtMsg: 8 X
 SG_ Level : 8|8@1+ (1,0) [0|255] "" X
"""

ENGINE, GEAR, EXT_ID = 0x100, 0x1A0, 0x18FEF100


class Frame:
    def __init__(self, t, chan, ext, ident, rtr, data, rtr_len=0):
        self.t, self.chan, self.ext, self.id = t, chan, ext, ident
        self.rtr, self.data, self.rtr_len = rtr, data, rtr_len

    @property
    def len(self):
        return self.rtr_len if self.rtr else len(self.data)

    def byte(self, i):
        """data[i], None when the frame has no such byte."""
        return None if self.rtr or i >= len(self.data) else self.data[i]

    def line(self):
        ident = ("%08X" if self.ext else "%03X") % self.id
        body = ("R%d" % self.rtr_len if self.rtr_len else "R") if self.rtr else self.data.hex().upper()
        return "(%d.%06d) can%d %s#%s\n" % (self.t // 1000000, self.t % 1000000, self.chan - 1,
                                            ident, body)


def random_frames(seed, count=4000):
    rnd = random.Random(seed)
    frames, t = [], 1_000_000_000
    bytes_ = [0x00, 0xA5, 0x5A, 0xFF, 0x01]
    for _ in range(count):
        t += rnd.randint(1, 60) * 1000
        kind = rnd.choice(["engine", "gear", "ext", "other", "diag"])
        ext = kind == "ext" or (kind == "other" and rnd.random() < 0.3)
        ident = {"engine": ENGINE, "gear": GEAR, "ext": EXT_ID, "diag": 0x7DF}.get(
            kind, rnd.choice([0x123, 0x155, 0x1FF, 0x18DA00F1]) if ext else rnd.choice([0x123, 0x155, 0x1FF]))
        if kind == "other" and ext and ident < 0x800:
            ident |= 0x10000
        rtr = rnd.random() < 0.1
        n = rnd.randint(0, 8)
        data = bytes(rnd.choice(bytes_) if rnd.random() < 0.6 else rnd.randint(0, 255)
                     for _ in range(0 if rtr else n))
        if kind == "gear" and not rtr and rnd.random() < 0.7:
            data = bytes([rnd.choice([1, 1, 2])]) + data[1:]
        frames.append(Frame(t, rnd.choice([1, 1, 2]), ext, ident, rtr, data, n if rtr else 0))
    return frames


# ------------------------------------------------------- the reference

def engine(f):
    return not f.rtr and not f.ext and f.id == ENGINE


def speed(f):
    return (f.data[0] | f.data[1] << 8) * 0.5 if engine(f) and len(f.data) >= 2 else None


def temp(f):
    if not engine(f) or len(f.data) < 3:
        return None
    v = f.data[2]
    return v - 256 if v >= 128 else v


def gear(f):
    return f.data[0] if not f.rtr and not f.ext and f.id == GEAR and f.data else None


def level(f):
    return f.data[1] if not f.rtr and f.ext and f.id == EXT_ID and len(f.data) >= 2 else None


def cmp(a, op, b):
    """A missing side fails every comparison, != included."""
    if a is None or b is None:
        return False
    return {"==": a == b, "!=": a != b, "<": a < b, "<=": a <= b, ">": a > b, ">=": a >= b}[op]


def pattern_at(data, pat, at):
    return at + len(pat) <= len(data) and all(p is None or data[at + i] == p for i, p in enumerate(pat))


def pattern(f, pat, at=None):
    if f.rtr:
        return False
    if at is not None:
        return pattern_at(f.data, pat, at)
    return any(pattern_at(f.data, pat, k) for k in range(len(f.data) - len(pat) + 1))


class State:
    """What the expression remembers: the first frame's time, the latest gear,
    each channel and identifier's latest time."""

    def __init__(self):
        self.first = None
        self.gear = None
        self.seen = {}

    def step(self, f):
        if self.first is None:
            self.first = f.t
        g = gear(f)
        if g is not None:
            self.gear = g
        key = (f.chan, f.ext, f.id)
        prev = self.seen.get(key)
        self.seen[key] = f.t
        f.dt = None if prev is None else (f.t - prev) / 1e6
        f.time = (f.t - self.first) / 1e6


# (expression, reference(frame, state))
CASES = [
    ("Engine.Speed > 2000 and last(Gear.Gear) == 1",
     lambda f, s: cmp(speed(f), ">", 2000) and cmp(s.gear, "==", 1)),
    ("Engine.Temp < 0 or ExtMsg.Level >= 200",
     lambda f, s: cmp(temp(f), "<", 0) or cmp(level(f), ">=", 200)),
    ("id & 0x700 == 0x100 and not dt < 0.05",
     lambda f, s: (f.id & 0x700) == 0x100 and not cmp(f.dt, "<", 0.05)),
    ('data ~ "A5 ?? 5A" or data[2..] ~ "ff"',
     lambda f, s: pattern(f, [0xA5, None, 0x5A]) or pattern(f, [0xFF], 2)),
    # A remote request has the message of its identifier; a frame the DBC
    # does not know has none, so != fails for it too.
    ("msg != Engine and chan == 2",
     lambda f, s: ((not f.ext and f.id == GEAR) or (f.ext and f.id == EXT_ID)) and f.chan == 2),
    ("time in 1..2.5 and len >= 4", lambda f, s: 1 <= f.time <= 2.5 and f.len >= 4),
    ("rtr or ext and data[0] != 0",
     lambda f, s: f.rtr or (f.ext and cmp(f.byte(0), "!=", 0))),
    ("data[7] != 0xA5", lambda f, s: cmp(f.byte(7), "!=", 0xA5)),
    ("not data[7] == 0xa5 and id in 0x100..0x1A0",
     lambda f, s: not cmp(f.byte(7), "==", 0xA5) and 0x100 <= f.id <= 0x1A0),
]


def reference(frames, expr_ref):
    s = State()
    kept = []
    for f in frames:
        s.step(f)
        if expr_ref(f, s):
            kept.append(f)
    return kept


def zorvan(*args):
    return subprocess.run([ZORVAN, *args], capture_output=True, timeout=120)


def known_with_signals(f):
    """Frames decode prints: data frames of the DBC with a signal present."""
    return speed(f) is not None or gear(f) is not None or level(f) is not None


class WhereTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="zorvan-where-")
        self.dbc = os.path.join(self.dir, "net.dbc")
        with open(self.dbc, "w") as f:
            f.write(NET_DBC)
        self.frames = random_frames(25)
        self.log = os.path.join(self.dir, "in.log")
        with open(self.log, "w") as f:
            f.writelines(fr.line() for fr in self.frames)

    def tearDown(self):
        shutil.rmtree(self.dir)

    def test_decode_and_convert_keep_what_the_reference_keeps(self):
        for expr, ref in CASES:
            with self.subTest(expr=expr):
                kept = reference(self.frames, ref)
                self.assertGreater(len(kept), 10, "the random frames should exercise " + expr)
                out = os.path.join(self.dir, "out.log")
                r = zorvan("convert", "--overwrite", "--dbc", self.dbc, "--where", expr,
                           self.log, out)
                self.assertEqual(r.returncode, 0, r.stderr.decode())
                with open(out) as f:
                    got = f.read().splitlines()
                self.assertEqual(got, [fr.line().rstrip("\n") for fr in kept])

                r = zorvan("decode", "--dbc", self.dbc, "--where", expr, self.log)
                self.assertEqual(r.returncode, 0, r.stderr.decode())
                rows = r.stdout.decode().splitlines()[1:]
                frames = []
                for row in rows:
                    t, chan = row.split(",")[:2]
                    if not frames or frames[-1] != (t, chan):
                        frames.append((t, chan))
                want = [("%d.%06d" % (fr.t // 1000000, fr.t % 1000000), "can%d" % (fr.chan - 1))
                        for fr in kept if known_with_signals(fr)]
                self.assertEqual(frames, want)

    def test_a_mistake_exits_64_before_any_file_is_touched(self):
        out = os.path.join(self.dir, "out.asc")
        cases = [
            ("id >", 5, "expected a number after '>'"),
            ("Engine.Sped > 1", 8, "closest: Speed"),
            ("Engin.Speed > 1", 1, "unknown message 'Engin'; closest: Engine"),
        ]
        for expr, column, message in cases:
            with self.subTest(expr=expr):
                r = zorvan("convert", "--dbc", self.dbc, "--where", expr, self.log, out)
                self.assertEqual(r.returncode, 64)
                self.assertFalse(os.path.exists(out))
                self.assertEqual(sorted(os.listdir(self.dir)), ["in.log", "net.dbc"])
                lines = r.stderr.decode().splitlines()
                self.assertEqual(lines[1], "  " + expr)
                self.assertTrue(lines[2].startswith("  " + " " * (column - 1) + "^ "), lines[2])
                self.assertIn(message, lines[2])
        r = zorvan("stats", "--where", "Engine.Speed > 1", self.log)
        self.assertEqual(r.returncode, 64)
        self.assertIn("needs a DBC file", r.stderr.decode())
        self.assertEqual(r.stdout, b"")

    def test_stats_json_counts_only_what_matches(self):
        r = zorvan("stats", "--json", "--where", "id == 0x1A0 and chan == 1", self.log)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        doc = json.loads(r.stdout)
        want = sum(1 for f in self.frames if f.id == GEAR and not f.ext and f.chan == 1)
        self.assertEqual(doc["frames"], want)
        self.assertEqual([m["id"] for m in doc["messages"]], ["1A0"] * len(doc["messages"]))


if __name__ == "__main__":
    ZORVAN = sys.argv.pop(1)
    unittest.main()

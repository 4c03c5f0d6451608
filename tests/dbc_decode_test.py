#!/usr/bin/env python3
"""zorvan dbc and zorvan decode as processes, checked against a decoder
nobody here wrote: canmatrix (Debian's python3-canmatrix) decodes the same
random frames of a generated DBC and must agree on every raw and physical
value. Where canmatrix itself is wrong, a small bit-walk in this file (the
DBC's own bit numbering, one bit at a time) is the judge.

Usage: dbc_decode_test.py ZORVAN
"""
import csv
import decimal
import io
import math
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

import canmatrix
import canmatrix.formats

ZORVAN = None
EPS = 2.0 ** -52


def zorvan(*args, timeout=120):
    return subprocess.run([ZORVAN, *args], capture_output=True, timeout=timeout)


# ------------------------------------------------------------- reference

def walk(start, length, motorola):
    """Frame bit numbers of a signal, value MSB first."""
    if not motorola:
        return [start + i for i in reversed(range(length))]
    bits, b = [], start
    for _ in range(length):
        bits.append(b)
        b = b + 15 if b % 8 == 0 else b - 1
    return bits


def ref_raw(sig, data):
    """The raw value as the bit-walk reads it (ints; floats unpacked)."""
    v = 0
    for b in sig["bits"]:
        v = (v << 1) | ((data[b // 8] >> (b % 8)) & 1)
    if sig["float"] == 32:
        return struct.unpack(">f", v.to_bytes(4, "big"))[0]
    if sig["float"] == 64:
        return struct.unpack(">d", v.to_bytes(8, "big"))[0]
    if sig["signed"] and v >> (sig["length"] - 1):
        v -= 1 << sig["length"]
    return v


# ------------------------------------------------------------- generator

FACTORS = [("1", "0"), ("0.1", "-40"), ("-0.5", "12.25"), ("1E-003", "0"), ("0.125", "0"),
           ("2.5", "-1000"), ("0.00390625", "0"), ("-3", "-0.75"), ("1e+3", "5")]


def switch_sig(name, start):
    return {"name": name, "start": start, "length": 4, "motorola": False, "signed": False,
            "float": 0, "factor": "1", "offset": "0", "bits": walk(start, 4, False),
            "switch": None, "ranges": [], "is_switch": True, "labels": {}}


def random_ranges(rnd, top):
    values = sorted(rnd.sample(range(top), rnd.randint(1, 3)))
    ranges = []
    for v in values:
        if ranges and ranges[-1][1] == v - 1:
            ranges[-1] = (ranges[-1][0], v)
        else:
            ranges.append((v, v))
    return ranges


def generate(seed, messages=48):
    """A DBC text and a description of its messages for the checks. Layouts:
    plain; simple multiplexing (Sel, signals under one value each, sharing
    bits across values); extended (Top, Sub under Top's ranges, signals
    under either)."""
    rnd = random.Random(seed)
    lines = ['VERSION "generated"', "", "NS_ :", "\tCM_", "\tBA_DEF_", "", "BS_:", "",
             "BU_: Tx Rx", ""]
    tail = ['BA_DEF_ BO_ "GenMsgCycleTime" INT 0 65535;', 'BA_DEF_DEF_ "GenMsgCycleTime" 0;']
    model = []
    used_ids = set()
    for m in range(messages):
        ext = rnd.random() < 0.4
        while True:
            ident = rnd.randrange(1 << 29) if ext else rnd.randrange(0x800)
            if (ext, ident) not in used_ids:
                break
        used_ids.add((ext, ident))
        dbc_id = ident | (1 << 31) if ext else ident
        length = rnd.choice([1, 2, 3, 4, 6, 8, 8, 8])
        r = rnd.random()
        layout = "mux" if length >= 2 and r < 0.2 else \
            "extmux" if length == 8 and r < 0.45 else "plain"
        msg = {"name": "Msg_%d" % m, "id": ident, "ext": ext, "dbc_id": dbc_id,
               "length": length, "signals": [], "cycle": rnd.choice([None, 10, 100, 1000]),
               "layout": layout}
        lines.append("BO_ %d %s: %d Tx" % (dbc_id, msg["name"], length))
        free = set(range(8 * length))
        switches = []
        if layout == "mux":
            switches = [switch_sig("Sel%d" % m, 0)]
        elif layout == "extmux":
            top, sub = switch_sig("Top%d" % m, 0), switch_sig("Sub%d" % m, 4)
            sub["switch"], sub["ranges"] = top["name"], random_ranges(rnd, 5)
            switches = [top, sub]
        for sw in switches:
            free -= set(sw["bits"])
            msg["signals"].append(sw)
        tries = 0
        while tries < 60 and len(msg["signals"]) < 10:
            tries += 1
            motorola = rnd.random() < 0.5
            kind = rnd.random()
            if not msg["signals"] and length == 8 and m % 3 == 0:
                kind = 0.0 if m % 2 else 0.12  # a whole-frame double, or a float
            if kind < 0.1 and len(free) >= 64:
                flt, size = 64, 64
            elif kind < 0.15 and len(free) >= 32:
                flt, size = 32, 32
            else:
                flt, size = 0, rnd.choice([1, 2, 3, 4, 5, 7, 8, 9, 12, 15, 16, 17, 24, 31, 32,
                                           33, 40, 48, 52, 63, 64])
            start = rnd.randrange(8 * length)
            if flt == 64:
                start = 7 if motorola else 0  # the only starts that fit
            bits = walk(start, size, motorola)
            switch, ranges = None, []
            if layout == "mux" and rnd.random() < 0.5:
                v = rnd.randrange(4)
                switch, ranges = switches[0]["name"], [(v, v)]
                # Signals under different switch values may share bits.
                taken = set()
                for sg in msg["signals"]:
                    if sg["switch"] is None or sg["ranges"] == ranges:
                        taken |= set(sg["bits"])
                ok = all(0 <= b < 8 * length and b not in taken for b in bits)
            else:
                if layout == "extmux" and rnd.random() < 0.7:
                    under = rnd.choice(switches)
                    switch, ranges = under["name"], random_ranges(rnd, 5 if under is switches[0]
                                                                  else 8)
                ok = all(0 <= b < 8 * length and b in free for b in bits)
            if not ok:
                continue
            factor, offset = ("1", "0") if flt else rnd.choice(FACTORS)
            sig = {"name": "%s_s%d" % (rnd.choice(["sig", "Sig", "_sig", "x", "Z"]),
                                        len(msg["signals"])),
                   "start": start, "length": size, "motorola": motorola,
                   "signed": bool(flt) or rnd.random() < 0.5, "float": flt,
                   "factor": factor, "offset": offset, "bits": bits,
                   "switch": switch, "ranges": ranges, "is_switch": False, "labels": {}}
            if not flt and size <= 16 and rnd.random() < 0.4:
                lo = -(1 << (size - 1)) if sig["signed"] else 0
                hi = (1 << (size - 1)) - 1 if sig["signed"] else (1 << size) - 1
                keys = sorted({rnd.randint(lo, hi) for _ in range(4)} | {lo, hi})
                sig["labels"] = {k: "L%d, \"q\"" % k if k < 0 else "L%d" % k for k in keys}
            if layout != "mux" or switch is None:
                free -= set(bits)
            msg["signals"].append(sig)
        rnd.shuffle(msg["signals"])  # a switch may come after what it selects
        for sg in msg["signals"]:
            mark = ""
            if sg["is_switch"]:
                mark = " M" if sg["switch"] is None else " m%dM" % sg["ranges"][0][0]
            elif sg["switch"]:
                mark = " m%d" % sg["ranges"][0][0]
            lines.append(' SG_ %s%s : %d|%d@%d%s (%s,%s) [0|0] "%s" Rx' % (
                sg["name"], mark, sg["start"], sg["length"], 0 if sg["motorola"] else 1,
                "-" if sg["signed"] else "+", sg["factor"], sg["offset"],
                rnd.choice(["", "km/h", "\u00b0C", "a,b", "%"])))
            if sg["float"]:
                tail.append("SIG_VALTYPE_ %d %s : %d;" % (dbc_id, sg["name"],
                                                        1 if sg["float"] == 32 else 2))
            if sg["labels"]:
                tail.append("VAL_ %d %s %s ;" % (dbc_id, sg["name"], " ".join(
                    '%d "%s"' % (k, v.replace('"', '\\"')) for k, v in sg["labels"].items())))
            if layout == "extmux" and sg["switch"]:
                tail.append("SG_MUL_VAL_ %d %s %s %s;" % (dbc_id, sg["name"], sg["switch"], ", ".join(
                    "%d-%d" % r for r in sg["ranges"])))
        if msg["cycle"]:
            tail.append('BA_ "GenMsgCycleTime" BO_ %d %d;' % (dbc_id, msg["cycle"]))
        lines.append("")
        model.append(msg)
    return "\n".join(lines + [""] + tail) + "\n", model


def present(msg, sig, data):
    """Whether the reference says the signal is in this frame."""
    if max(sig["bits"]) >= 8 * len(data):
        return False
    if sig["switch"] is None:
        return True
    sw = next(sg for sg in msg["signals"] if sg["name"] == sig["switch"])
    if not present(msg, sw, data):
        return False
    v = ref_raw(sw, data)
    return any(lo <= v <= hi for lo, hi in sig["ranges"])


def random_frames(seed, model, count=3000):
    """(time_us, channel, ext, id, data) with known and unknown identifiers,
    full and short lengths."""
    rnd = random.Random(seed)
    frames, t = [], 1765703505_000000
    for _ in range(count):
        t += rnd.randrange(1, 5000)
        chan = rnd.choice(["can0", "can1", "vcan0"])
        r = rnd.random()
        if r < 0.05:
            ext = rnd.random() < 0.5
            ident = rnd.randrange(1 << 29) if ext else rnd.randrange(0x800)
            if any(m["ext"] == ext and m["id"] == ident for m in model):
                continue
            frames.append((t, chan, ext, ident, bytes(rnd.randrange(256) for _ in range(8))))
            continue
        m = rnd.choice(model)
        length = m["length"] if r > 0.15 else rnd.randrange(m["length"] + 1)
        data = bytearray(rnd.randrange(256) for _ in range(length))
        # Multiplexed messages: switch values that select something, mostly.
        if m["layout"] != "plain" and length >= 1:
            data[0] = rnd.randrange(5) | (rnd.randrange(8) << 4)
        frames.append((t, chan, m["ext"], m["id"], bytes(data)))
    return frames


def write_log(path, frames):
    with open(path, "w") as f:
        for t, chan, ext, ident, data in frames:
            f.write("(%d.%06d) %s %s#%s\n" % (t // 1000000, t % 1000000, chan,
                                              ("%08X" if ext else "%03X") % ident,
                                              data.hex().upper()))


# ----------------------------------------------------------------- tests

def canmatrix_decode(db, msg, data):
    """canmatrix's decoding of the frame padded to its declared length:
    name -> (raw, physical)."""
    frame = db.frame_by_id(canmatrix.ArbitrationId(msg["id"], extended=msg["ext"]))
    padded = bytes(data) + bytes(msg["length"] - len(data))
    return {name: (d.raw_value, d.phys_value) for name, d in frame.decode(padded).items()}


def raw_of_text(sig, text):
    if sig["float"] == 32:
        return struct.unpack("<f", struct.pack("<f", float(text)))[0]
    if sig["float"] == 64:
        return float(text)
    return int(text)


def physical_close(ours, exact, raw, sig):
    """Ours is raw * factor + offset in doubles; canmatrix's is exact in
    decimals from the factor's text. They differ by the rounding of the
    factor and of two operations: a few units in the last place."""
    if sig["float"] and (math.isnan(ours) or math.isinf(ours)):
        return math.isnan(ours) and math.isnan(float(exact)) or ours == float(exact)
    scale = abs(float(raw) * float(sig["factor"])) + abs(float(sig["offset"]))
    return abs(ours - float(exact)) <= 4 * EPS * scale + 1e-300


class DecodeTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="zorvan-dbc-")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, text, encoding="utf-8"):
        with open(self.path(name), "w", encoding=encoding, newline="") as f:
            f.write(text)
        return self.path(name)

    def generated(self, seed):
        text, model = generate(seed)
        # Latin-1, as most editors of DBC files write it.
        dbc = self.write("gen.dbc", text, encoding="latin-1")
        frames = random_frames(seed, model)
        log = self.path("gen.log")
        write_log(log, frames)
        return dbc, model, frames, log

    def test_agrees_with_canmatrix_on_every_value(self):
        for seed in (1, 2, 3):
            with self.subTest(seed=seed):
                dbc, model, frames, log = self.generated(seed)
                r = zorvan("decode", "--dbc", dbc, log)
                self.assertEqual(r.returncode, 0, r.stderr.decode())
                rows = list(csv.reader(io.StringIO(r.stdout.decode("utf-8"))))
                self.assertEqual(rows[0], ["time", "channel", "message", "signal", "raw", "value",
                                           "unit", "label"])
                db = canmatrix.formats.loadp_flat(dbc)
                by_key = {(m["ext"], m["id"]): m for m in model}
                at = 1
                unknown = 0
                checked = 0
                for t, chan, ext, ident, data in frames:
                    msg = by_key.get((ext, ident))
                    if msg is None:
                        unknown += 1
                        continue
                    theirs = canmatrix_decode(db, msg, data)
                    sigs = {s["name"]: s for s in msg["signals"]}
                    # Present: all bits within the frame's length; a
                    # multiplexed signal only when its switch chain selects it.
                    expect = [s["name"] for s in msg["signals"] if present(msg, s, data)]
                    ours = []
                    while at < len(rows) and rows[at][0] == "%d.%06d" % (t // 1000000,
                                                                         t % 1000000) \
                            and rows[at][2] == msg["name"]:
                        ours.append(rows[at])
                        at += 1
                    self.assertEqual([o[3] for o in ours], expect, (msg["name"], data.hex()))
                    for time_text, channel, _, name, raw, value, unit, label in ours:
                        sig = sigs[name]
                        self.assertEqual(channel, chan)
                        our_raw = raw_of_text(sig, raw)
                        ref = ref_raw(sig, data)
                        their_raw, their_phys = theirs[name]
                        if sig["float"]:
                            same = (our_raw == their_raw or
                                    (math.isnan(our_raw) and math.isnan(their_raw)))
                            self.assertTrue(same, (name, raw, their_raw))
                            self.assertTrue(our_raw == ref or math.isnan(ref))
                        else:
                            self.assertEqual(our_raw, their_raw, (msg["name"], name, data.hex()))
                            self.assertEqual(our_raw, ref)
                        self.assertTrue(physical_close(float(value), their_phys, our_raw, sig),
                                        (name, value, their_phys))
                        # Value labels are keyed by raw value. canmatrix's
                        # named_value looks the physical value up instead,
                        # which differs whenever factor or offset is not
                        # 1 and 0: the generator's own tables are the judge.
                        want_label = sig["labels"].get(our_raw, "") if not sig["float"] else ""
                        self.assertEqual(label, want_label)
                        checked += 1
                self.assertEqual(at, len(rows))
                self.assertGreater(checked, 5000)
                self.assertIn("%d frames not in the DBC" % unknown, r.stderr.decode())

    def test_wide_holds_the_last_value_of_every_column(self):
        dbc, model, frames, log = self.generated(4)
        long_rows = list(csv.reader(io.StringIO(
            zorvan("decode", "--dbc", dbc, log).stdout.decode())))[1:]
        r = zorvan("decode", "--dbc", dbc, "--wide", log, log)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        wide = list(csv.reader(io.StringIO(r.stdout.decode())))
        header = wide[0]
        self.assertEqual(header[:3], ["time", "channel", "message"])
        # Columns in DBC order, only signals that occur.
        occurring = {(row[2], row[3]) for row in long_rows}
        want_cols = ["%s.%s" % (m["name"], s["name"]) for m in model for s in m["signals"]
                     if (m["name"], s["name"]) in occurring]
        self.assertEqual(header[3:], want_cols)
        # Replaying the long layout gives every wide line; the log was given
        # twice, so the known frames come twice.
        known = sum(1 for f in frames if any(m["ext"] == f[2] and m["id"] == f[3]
                                             for m in model))
        self.assertEqual(len(wide) - 1, 2 * known)
        last = {c: "" for c in want_cols}
        i = 0
        for row in wide[1:1 + known]:
            while i < len(long_rows) and long_rows[i][0] == row[0] and long_rows[i][2] == row[2]:
                last["%s.%s" % (long_rows[i][2], long_rows[i][3])] = long_rows[i][5]
                i += 1
            self.assertEqual(row[3:], [last[c] for c in want_cols])

    def test_dbc_lists_what_canmatrix_reads(self):
        dbc, model, _, _ = self.generated(5)
        r = zorvan("dbc", dbc)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        lines = r.stdout.decode().splitlines()
        self.assertEqual(lines[0].split(), ["MESSAGE", "ID", "LEN", "CYCLE", "SIGNALS"])
        self.assertEqual(lines[-1], "%d messages, %d signals, 0 warnings" % (
            len(model), sum(len(m["signals"]) for m in model)))
        db = canmatrix.formats.loadp_flat(dbc)
        for line, m in zip(lines[1:-1], model):
            f = db.frame_by_id(canmatrix.ArbitrationId(m["id"], extended=m["ext"]))
            cols = line.split()
            self.assertEqual(cols[0], f.name)
            self.assertEqual(int(cols[1], 16), f.arbitration_id.id)
            self.assertEqual(len(cols[1]), 8 if f.arbitration_id.extended else 3)
            self.assertEqual(int(cols[2]), f.size)
            cycle = f.attribute("GenMsgCycleTime")
            self.assertEqual(cols[3], "%d" % int(cycle) if m["cycle"] else "-")
            self.assertEqual(int(cols[-1]), len(f.signals))

    def test_j1939_groups_decode_from_any_source(self):
        # EEC1 (PDU2) and a PDU1 group marked J1939; a plain extended message
        # beside them keeps its one identifier.
        dbc = self.write("j1939.dbc", "\n".join([
            'VERSION ""', "BU_: Engine Retarder Tester",
            "BO_ 2364539904 EEC1: 8 Engine",
            ' SG_ EngineSpeed : 24|16@1+ (0.125,0) [0|8031.875] "rpm" Tester',
            "BO_ 2565472256 Request: 3 Tester",
            ' SG_ RequestedPgn : 0|24@1+ (1,0) [0|16777215] "" Engine',
            "BO_ 2566849536 Plain: 1 Engine",
            ' SG_ P : 0|8@1+ (1,0) [0|255] "" Tester',
            'BA_DEF_ BO_ "VFrameFormat" ENUM "StandardCAN","ExtendedCAN","reserved","J1939PG";',
            'BA_ "VFrameFormat" BO_ 2364539904 3;',
            'BA_ "VFrameFormat" BO_ 2565472256 3;',
            'BA_ "VFrameFormat" BO_ 2566849536 1;', ""]))
        log = self.write("j.log", "".join([
            "(1.000000) can0 0CF00400#0000004040000000\n",  # engine 0x00
            "(1.010000) can0 0CF0040F#0000000020000000\n",  # retarder 0x0F
            "(1.020000) can0 18F004FE#0000000040000000\n",  # another priority and source
            "(1.030000) can0 18EA00F9#00EE00\n",           # request to 0x00 from 0xF9
            "(1.040000) can0 18EAFF21#CAFE00\n",           # global request from 0x21
            "(1.050000) can0 18FF0401#07\n",               # not the plain message's id
            "(1.060000) can0 0CF00500#0000000020000000\n",  # another group
        ]))
        r = zorvan("decode", "--dbc", dbc, log)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        rows = list(csv.reader(io.StringIO(r.stdout.decode())))[1:]
        self.assertEqual([(t, m, s, v) for t, _, m, s, _, v, _, _ in rows], [
            ("1.000000", "EEC1", "EngineSpeed", "2056"),
            ("1.010000", "EEC1", "EngineSpeed", "1024"),
            ("1.020000", "EEC1", "EngineSpeed", "2048"),
            ("1.030000", "Request", "RequestedPgn", "60928"),
            ("1.040000", "Request", "RequestedPgn", "65226"),
        ])
        self.assertIn("2 frames not in the DBC", r.stderr.decode())

    def test_errors_name_the_file_and_line(self):
        good = self.write("good.dbc", 'BO_ 256 M: 8 N\n SG_ S : 0|8@1+ (1,0) [0|0] "" N\n')
        # Nothing in it can be used: its first failure is named.
        bad = self.write("bad.dbc", 'VERSION ""\nBO_ 256 M 8 N\n SG_ S : 0|8@1+ (1,0) [0|0] "" N\n')
        notes = self.write("notes.dbc", "Meeting notes; BO_ 1 M: 8 N\n")
        folder = self.path("folder.dbc")
        os.mkdir(folder)
        warn = self.write("warn.dbc", 'BO_ 256 M: 1 N\n SG_ S : 4|8@1+ (1,0) [0|0] "" N\n')
        broken = self.write("broken.dbc", 'BO_ 256 M: 8 N\n SG_ S : 0|8@1+ (1,0 [0|0] "" N\n'
                                          ' SG_ T : 8|8@1+ (1,0) [0|0] "" N\n')
        log = self.write("a.log", "(1.000000) can0 100#01\n")
        badlog = self.write("b.log", "(1.000000) can0 100#01\n(2.000000) can0 100#0\n")
        cases = [
            (["dbc", bad], 2, "bad.dbc:2: expected ':' after the message name, found '8'"),
            (["dbc", notes], 2, "notes.dbc:1: expected a section keyword"),
            (["dbc", self.path("none.dbc")], 2, "none.dbc: No such file or directory"),
            # What is no regular file is refused before any read.
            (["dbc", folder], 2, "zorvan dbc: %s: Is a directory" % folder),
            (["dbc", "/dev/zero"], 2, "zorvan dbc: /dev/zero: not a regular file"),
            (["decode", "--dbc", folder, log], 2, "folder.dbc: Is a directory"),
            (["decode", "--dbc", bad, log], 2, "bad.dbc:2: expected ':'"),
            (["decode", "--dbc", good, badlog], 2, "b.log:2: "),
            (["decode", "--dbc", good, log, self.path("none.log")], 2, "none.log: No such file"),
            (["decode", "--dbc", good, self.path("x.txt")], 64, "x.txt: the name must end in"),
            (["decode", "--dbc", good, self.path("x.asc")], 2, "x.asc: No such file"),
            (["decode", log], 64, "--dbc is required"),
            (["decode", "--dbc", good], 64, "LOG is required"),
            (["dbc"], 64, "FILE is required"),
        ]
        for args, status, says in cases:
            with self.subTest(args=args):
                r = zorvan(*args)
                self.assertEqual(r.returncode, status, r.stderr.decode())
                self.assertIn(says, r.stderr.decode())
        # A recording that cannot be opened stops the run before any output.
        r = zorvan("decode", "--dbc", good, log, self.path("none.log"))
        self.assertEqual(r.stdout, b"")
        # Warnings do not stop anything: the signal is named with its line.
        r = zorvan("dbc", warn)
        self.assertEqual(r.returncode, 0)
        self.assertIn("warn.dbc:2: signal S skipped: it does not fit in the 1 bytes of message M",
                      r.stderr.decode())
        self.assertIn("1 messages, 0 signals, 1 warnings", r.stdout.decode())
        # Nor does a line that cannot be read: it is skipped, named with its line.
        r = zorvan("dbc", broken)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        self.assertIn("broken.dbc:2: expected ')' after the offset, found '['; signal S skipped",
                      r.stderr.decode())
        self.assertIn("1 messages, 1 signals, 1 warnings", r.stdout.decode())

    def test_names_with_a_digit_first_and_no_last_semicolon(self):
        """Names that start with a digit decode as canmatrix decodes them;
        the same file without the ';' that ends VAL_, BA_ and SIG_VALTYPE_
        lines (as supplier files come) loads and decodes the same."""
        text = (
            'VERSION ""\n'
            "BU_: 1ECU XXX\n"
            "BO_ 1275 2017_5: 8 1ECU\n"
            ' SG_ 0_COUNTER : 35|4@0+ (1,0) [0|15] "" XXX\n'
            ' SG_ 1Speed : 7|16@0+ (0.5,0) [0|32767.5] "km/h" XXX\n'
            ' SG_ Mode : 16|2@1+ (1,0) [0|3] "" XXX\n'
            "BO_ 2147484448 3rd_Ext: 8 XXX\n"
            ' SG_ 2Level : 8|24@1- (1,-5) [0|0] "" XXX\n'
            ' SG_ F32 : 32|32@1- (1,0) [0|0] "" XXX\n'
            'BA_DEF_ BO_ "GenMsgCycleTime" INT 0 65535;\n'
            'BA_ "GenMsgCycleTime" BO_ 1275 100;\n'
            'VAL_ 1275 Mode 0 "Off" 1 "On" 2 "Error";\n'
            "SIG_VALTYPE_ 2147484448 F32 : 1;\n")
        with_semicolons = self.write("digits.dbc", text)
        without = self.write("supplier.dbc", text.replace(";\n", "\n"))
        model = [{"id": 1275, "ext": False, "length": 8, "name": "2017_5"},
                 {"id": 0x320, "ext": True, "length": 8, "name": "3rd_Ext"}]
        rnd = random.Random(7)
        frames, t = [], 1765703505_000000
        for i in range(200):
            m = model[i % 2]
            t += 1000
            frames.append((t, "can0", m["ext"], m["id"],
                           bytes(rnd.randrange(256) for _ in range(8))))
        log = self.path("digits.log")
        write_log(log, frames)
        outputs = []
        for dbc in (with_semicolons, without):
            r = zorvan("dbc", dbc)
            self.assertEqual(r.returncode, 0, r.stderr.decode())
            self.assertEqual(r.stderr, b"")
            self.assertRegex(r.stdout.decode(), r"2017_5 +4FB +8 +100 ms +3\n")
            self.assertIn("2 messages, 5 signals, 0 warnings", r.stdout.decode())
            r = zorvan("decode", "--dbc", dbc, log)
            self.assertEqual(r.returncode, 0, r.stderr.decode())
            outputs.append(r.stdout)
        self.assertEqual(outputs[0], outputs[1])
        rows = list(csv.reader(io.StringIO(outputs[0].decode())))[1:]
        self.assertEqual(len(rows), 100 * 3 + 100 * 2)
        db = canmatrix.formats.loadp_flat(with_semicolons)
        at = 0
        for t, _, ext, ident, data in frames:
            msg = model[0] if ident == 1275 else model[1]
            theirs = canmatrix_decode(db, msg, data)
            self.assertEqual(sorted(theirs), sorted(row[3] for row in rows[at:at + len(theirs)]))
            for row in rows[at:at + len(theirs)]:
                self.assertEqual(row[2], msg["name"])
                their_raw, their_phys = theirs[row[3]]
                if row[3] == "F32":
                    ours = struct.unpack("<f", struct.pack("<f", float(row[4])))[0]
                    self.assertTrue(ours == their_raw or math.isnan(their_raw), row)
                else:
                    self.assertEqual(int(row[4]), their_raw, row)
                    self.assertEqual(decimal.Decimal(row[5]), decimal.Decimal(their_phys), row)
                if row[3] == "Mode":
                    self.assertEqual(row[7], {0: "Off", 1: "On", 2: "Error"}.get(their_raw, ""))
            at += len(theirs)
        self.assertEqual(at, len(rows))

    def test_help_lists_the_exit_statuses(self):
        for cmd in ("dbc", "decode"):
            r = zorvan(cmd, "--help")
            self.assertEqual(r.returncode, 0)
            self.assertIn("Exit status:", r.stdout.decode())
            self.assertIn(" 64  wrong command line", r.stdout.decode())


if __name__ == "__main__":
    ZORVAN = sys.argv.pop(1)
    unittest.main()

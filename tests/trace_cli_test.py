#!/usr/bin/env python3
"""`zorvan convert` and `zorvan stats` as processes: their exit statuses and
output, and the recording formats against tools nobody here wrote:
python-can's readers read what `zorvan convert` writes, `zorvan convert`
reads what python-can's writers write, and can-utils' log2asc and asc2log
agree with our conversions. Frames are compared, not bytes.

Usage: trace_cli_test.py ZORVAN
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import can

ZORVAN = None
# Every file carries local time; both sides run in UTC.
ENV = dict(os.environ, TZ="UTC")
T0_US = 1765703505123000  # on a whole millisecond: see the BLF and ASC notes


class Frame:
    """One frame as both sides can say it; times in microseconds."""

    def __init__(self, us, chan, ident, ext, remote, dlc, data, sent=False, fd=False, brs=False,
                 esi=False, error=False):
        self.us, self.chan, self.ident, self.ext = us, chan, ident, ext
        self.remote, self.dlc, self.data, self.sent = remote, dlc, bytes(data), sent
        self.fd, self.brs, self.esi, self.error = fd, brs, esi, error

    def key(self, with_sent=True):
        if self.error:
            # An error frame carries its time and channel only.
            return (self.us, self.chan, "error frame")
        return (self.us, self.chan, self.ident, self.ext, self.remote, self.dlc,
                b"" if self.remote else self.data, self.sent if with_sent else None,
                self.fd, self.brs, self.esi)

    def __repr__(self):
        return repr(self.key())


def frames():
    """Both channels, standard and extended, data and remote, DLC 0 and 8,
    sent and received, times to the microsecond."""
    return [
        Frame(T0_US, 0, 0x123, False, False, 2, b"\x01\x02"),
        Frame(T0_US + 100456, 1, 0x12345678, True, False, 8, bytes(range(0x11, 0x99, 0x11)),
              sent=True),
        Frame(T0_US + 876545, 0, 0x7FF, False, True, 2, b""),
        Frame(T0_US + 876546, 1, 0x1FFFFFFF, True, True, 0, b""),
        Frame(T0_US + 900001, 0, 0x000, False, False, 0, b"", sent=True),
        Frame(T0_US + 61376544, 1, 0x5, True, False, 8, b"\xff\x00" * 4),
        Frame(T0_US + 61376999, 0, 0x400, False, False, 1, b"\xaa"),
    ]


def fd_frames():
    """CAN FD frames of several lengths, both identifier kinds, each flag and
    direction, and error frames, among classic ones. No FD frame of no data:
    python-can's ASCReader takes a CANFD line of length 0 for a remote frame.
    Error frames on CAN1 only: python-can's CanutilsLogReader gives an error
    frame no channel, and its ASCWriter writes them all on channel 1."""
    fs = [Frame(T0_US, 0, 0x123, False, False, 2, b"\x01\x02")]
    for i, n in enumerate([1, 8, 12, 16, 20, 24, 32, 48, 64]):
        fs.append(Frame(T0_US + 1000 + 137 * i, i % 2, 0x1ABCDE0 + i if i % 3 else 0x700 + i,
                        i % 3 != 0, False, n, bytes((0xA0 + k) % 256 for k in range(n)),
                        sent=i % 4 == 1, fd=True, brs=i % 2 == 0, esi=i % 5 == 2))
    fs.append(Frame(T0_US + 5000, 0, 0, False, False, 0, b"", error=True))
    fs.append(Frame(T0_US + 6000, 1, 0x5, True, False, 8, b"\xff\x00" * 4))
    fs.append(Frame(T0_US + 7000, 0, 0, False, False, 0, b"", error=True))
    return fs


def candump_line(f):
    if f.error:
        return "(%d.%06d) can%d 20000080#0000000000000000\n" % (f.us // 1000000, f.us % 1000000,
                                                                f.chan)
    ident = ("%08X" if f.ext else "%03X") % f.ident
    body = ("R%d" % f.dlc if f.dlc else "R") if f.remote else f.data.hex().upper()
    if f.fd:
        body = "#%X" % ((1 if f.brs else 0) | (2 if f.esi else 0)) + body
    return "(%d.%06d) can%d %s#%s%s\n" % (f.us // 1000000, f.us % 1000000, f.chan, ident, body,
                                          " T" if f.sent else "")


def write_log(path, fs):
    with open(path, "w") as out:
        out.writelines(candump_line(f) for f in fs)


def read_log(path):
    """Our own .log read back through python-can's CanutilsLogReader."""
    return [from_message(m) for m in can.CanutilsLogReader(path)]


def from_message(m, chan=None):
    channel = m.channel if chan is None else chan
    if isinstance(channel, str):
        channel = int(channel[3:])
    if channel is None:
        channel = 0  # CanutilsLogReader's error frames
    return Frame(round(m.timestamp * 1e6), channel, m.arbitration_id, m.is_extended_id,
                 m.is_remote_frame, m.dlc, bytes(m.data), sent=not m.is_rx, fd=m.is_fd,
                 brs=m.bitrate_switch, esi=m.error_state_indicator, error=m.is_error_frame)


def to_message(f):
    return can.Message(timestamp=f.us / 1e6, channel=f.chan, arbitration_id=f.ident,
                       is_extended_id=f.ext, is_remote_frame=f.remote, dlc=f.dlc,
                       data=None if f.remote else f.data, is_rx=not f.sent, is_fd=f.fd,
                       bitrate_switch=f.brs, error_state_indicator=f.esi,
                       is_error_frame=f.error)


def slurp(path):
    with open(path, "rb") as f:
        return f.read()


def zorvan(*args):
    return subprocess.run([ZORVAN, *args], capture_output=True, text=True, env=ENV, timeout=60)


def write_with(writer, path, fs):
    """fs into path through one of python-can's writers."""
    w = writer(path)
    for f in fs:
        w.on_message_received(to_message(f))
    w.stop()


# python-can's readers of the formats both sides know, each giving Frames.
PYTHON_CAN_READERS = [
    ("log", lambda p: [from_message(m) for m in can.CanutilsLogReader(p)]),
    ("asc", lambda p: [from_message(m) for m in can.ASCReader(p, relative_timestamp=False)]),
    ("blf", lambda p: [from_message(m) for m in can.BLFReader(p)]),
]
# And its writers.
PYTHON_CAN_WRITERS = [("blf", can.BLFWriter), ("asc", can.ASCWriter),
                      ("log", can.CanutilsLogWriter)]


def relative(fs):
    """Times counted from the first frame (for peers that lose the start)."""
    t0 = fs[0].us
    for f in fs:
        f.us -= t0
    return fs


class FolderTest(unittest.TestCase):
    """A test with a folder of its own for the files it writes."""
    PREFIX = "zorvan-trace-cli-"

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix=self.PREFIX)

    def tearDown(self):
        shutil.rmtree(self.dir)

    def path(self, name):
        return os.path.join(self.dir, name)

    def convert(self, src, dst):
        r = zorvan("convert", "--overwrite", src, dst)
        self.assertEqual(r.returncode, 0, (src, dst, r.stderr))

    def assertFrames(self, got, expected, with_sent=True):
        self.assertEqual([f.key(with_sent) for f in got], [f.key(with_sent) for f in expected])


class InteropTest(FolderTest):
    PREFIX = "zorvan-interop-"

    def setUp(self):
        super().setUp()
        os.environ["TZ"] = "UTC"
        self.ref = self.path("ref.log")
        write_log(self.ref, frames())

    def test_python_can_reads_our_files(self):
        for ext, read in PYTHON_CAN_READERS:
            with self.subTest(ext):
                out = self.path("ours." + ext)
                self.convert(self.ref, out)
                self.assertFrames(read(out), frames())

        # python-can 4.1's TRCReader gives each frame's offset from the
        # file's start (it does not read $STARTTIME), the bus number as the
        # channel (1 for CAN1: its writer adds one, its reader does not take
        # it off), and skips remote requests (type RR).
        out = self.path("ours.trc")
        self.convert(self.ref, out)
        got = [from_message(m, chan=m.channel - 1) for m in can.TRCReader(out)]
        self.assertFrames(got, relative([f for f in frames() if not f.remote]))

    def test_python_can_csv_layout_differs_ours_reads_it(self):
        # python-can's CSV has no channel and base64 data
        # ("timestamp,arbitration_id,extended,remote,error,dlc,data"), so its
        # CSVReader cannot read our "time,channel,id,extended,remote,dlc,data";
        # our reader reads its layout (every frame on CAN1, no direction).
        src = self.path("pc.csv")
        write_with(can.CSVWriter, src, frames())
        out = self.path("pc_csv.log")
        self.convert(src, out)
        expected = frames()
        for f in expected:
            f.chan, f.sent = 0, False
        self.assertFrames(read_log(out), expected)

    def test_we_read_python_can_files(self):
        # BLFWriter rounds the header's start time to the millisecond but
        # counts each frame from the unrounded first time; ASCWriter writes
        # the trigger block's date with the first three digits of the
        # second's fraction. The first frame lies on a whole millisecond, so
        # both are exact.
        for ext, writer in PYTHON_CAN_WRITERS:
            with self.subTest(ext):
                src = self.path("pc." + ext)
                write_with(writer, src, frames())
                out = self.path("pc_%s.log" % ext)
                self.convert(src, out)
                expected = frames()
                if ext == "log":
                    # CanutilsLogWriter writes a remote request as "123#R",
                    # without its length.
                    for f in expected:
                        f.dlc = 0 if f.remote else f.dlc
                self.assertFrames(read_log(out), expected)

        # TRCWriter skips remote frames and writes a $STARTTIME that is no
        # day fraction (days, a dot, then the milliseconds of the day), so
        # only the offsets from the first frame can agree.
        src = self.path("pc.trc")
        write_with(can.TRCWriter, src, frames())
        out = self.path("pc_trc.log")
        self.convert(src, out)
        self.assertFrames(relative(read_log(out)),
                          relative([f for f in frames() if not f.remote]))

    def test_can_utils_agree_with_our_conversion(self):
        # log2asc: its ASCII trace read by us gives our frames. log2asc (as
        # of can-utils 2020.11) writes the first frame's time to the whole
        # second on its date line and counts from the frame itself, so the
        # fraction of the first second is lost: compare from the first frame.
        cu_asc = self.path("cu.asc")
        r = subprocess.run(["log2asc", "-I", self.ref, "-O", cu_asc, "can0", "can1"],
                           capture_output=True, text=True, env=ENV)
        self.assertEqual(r.returncode, 0, r.stderr)
        out = self.path("cu_asc.log")
        self.convert(cu_asc, out)
        self.assertFrames(relative(read_log(out)), relative(frames()))

        # asc2log: our ASCII trace read by can-utils gives our frames. Its
        # date reading needs a locale this machine may lack, and then it
        # takes the present time: compare from the first frame.
        ours = self.path("ours.asc")
        self.convert(self.ref, ours)
        cu_log = self.path("cu.log")
        r = subprocess.run(["asc2log", "-I", ours, "-O", cu_log], capture_output=True,
                           text=True, env=ENV)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertFrames(relative(read_log(cu_log)), relative(frames()))

        # And our conversion of the same log to an ASCII trace holds what
        # log2asc's holds.
        ours_back = self.path("ours_back.log")
        self.convert(ours, ours_back)
        self.assertFrames(relative(read_log(ours_back)), relative(read_log(out)))


class FdInteropTest(FolderTest):
    """CAN FD and error frames between our recordings and python-can's."""
    PREFIX = "zorvan-fd-interop-"

    def setUp(self):
        super().setUp()
        os.environ["TZ"] = "UTC"
        self.ref = self.path("fd.log")
        write_log(self.ref, fd_frames())

    def test_python_can_reads_our_fd_files(self):
        for ext, read in PYTHON_CAN_READERS:
            with self.subTest(ext):
                out = self.path("ours." + ext)
                self.convert(self.ref, out)
                self.assertFrames(read(out), fd_frames())

    def test_we_read_python_can_fd_files(self):
        for ext, writer in PYTHON_CAN_WRITERS:
            with self.subTest(ext):
                src = self.path("pc." + ext)
                write_with(writer, src, fd_frames())
                out = self.path("pc_%s.log" % ext)
                self.convert(src, out)
                self.assertFrames(read_log(out), fd_frames())
                # And every format of ours carries them on unchanged.
                for via in ["asc", "blf", "trc", "log"]:
                    again = self.path("again." + via)
                    back = self.path("back_%s.log" % via)
                    for a, b in [(out, again), (again, back)]:
                        self.convert(a, b)
                    self.assertEqual(slurp(back), slurp(out), via)

    def test_csv_refuses_the_first_fd_frame_and_stats_counts_them(self):
        out = self.path("fd.csv")
        r = zorvan("convert", self.ref, out)
        self.assertEqual(r.returncode, 2, r.stderr)
        self.assertIn("CSV has no column for CAN FD; the frame 700##1A0 at 1765703505.124000 s",
                      r.stderr)
        self.assertIn("fd.log:2", r.stderr)
        self.assertFalse(os.path.exists(out))

        r = zorvan("stats", "--json", self.ref)
        self.assertEqual(r.returncode, 0, r.stderr)
        s = json.loads(r.stdout)
        self.assertEqual((s["frames"], s["fd_frames"], s["error_frames"]), (13, 9, 2))
        m = {(x["channel"], x["id"]): x for x in s["messages"]}
        self.assertTrue(m[("can0", "700")]["fd"])
        self.assertEqual(m[("can0", "700")]["dlc"], [1])
        self.assertFalse(m[("can0", "123")]["fd"])
        r = zorvan("stats", self.ref)
        self.assertIn("13 frames", r.stdout)
        self.assertIn("(9 CAN FD, 2 error frames)", r.stdout)


class CommandTest(FolderTest):
    PREFIX = "zorvan-trace-cli-"

    def test_convert_keeps_what_it_must_not_replace(self):
        ref = self.path("ref.log")
        write_log(ref, frames())
        out = self.path("out.blf")
        self.assertEqual(zorvan("convert", ref, out).returncode, 0)
        before = slurp(out)

        r = zorvan("convert", ref, out)
        self.assertEqual(r.returncode, 64)
        self.assertIn("exists; give --overwrite", r.stderr)
        r = zorvan("convert", "--overwrite", out, out)
        self.assertEqual(r.returncode, 64)
        self.assertIn("are the same file", r.stderr)
        r = zorvan("convert", ref, self.path("out.txt"))
        self.assertEqual(r.returncode, 64)
        self.assertIn("must end in .log, .asc, .blf, .trc or .csv", r.stderr)

        # A malformed input stops with its place and leaves OUT as it was.
        bad = self.path("bad.log")
        with open(bad, "w") as f:
            f.write(candump_line(frames()[0]) + "(2.000000) can0 12#01\n")
        r = zorvan("convert", "--overwrite", bad, out)
        self.assertEqual(r.returncode, 2)
        self.assertIn(bad + ":2: identifier must have 3", r.stderr)
        self.assertEqual(slurp(out), before)
        self.assertFalse(os.path.exists(out + ".partial"))

        # A cut input gives every whole frame and says so.
        cut = self.path("cut.log")
        with open(cut, "w") as f:
            f.write(candump_line(frames()[0]) + candump_line(frames()[1])[:20])
        r = zorvan("convert", "--overwrite", cut, out)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn(cut + ":2: the file ends in the middle of this line", r.stderr)
        self.assertEqual([m.arbitration_id for m in can.BLFReader(out)], [0x123])

        r = zorvan("convert", self.path("missing.asc"), self.path("x.log"))
        self.assertEqual(r.returncode, 2)
        self.assertIn("No such file", r.stderr)

    def test_stats_figures(self):
        # 0x100 every 10 ms with +-50 us of jitter, 0x200 every 100 ms, on a
        # trace whose bus lines state 250 kbit/s for CAN1.
        path = self.path("run.trc")
        lines = [";$FILEVERSION=2.1", ";$STARTTIME=46005.5", ";$COLUMNS=N,O,T,B,I,d,R,L,D",
                 ";   1     Connection1     PCAN-USB1   CAN   250 kbit/s"]
        events = []
        for i in range(1001):
            events.append((i * 10000 + (50 if i % 2 else -50) * (i > 0 and i < 1000), 0x100, 8))
        for i in range(101):
            events.append((i * 100000, 0x200, 2))
        events.sort()
        for n, (us, ident, dlc) in enumerate(events, 1):
            lines.append("%7d %9d.%03d DT  1     %04X Rx -  %d    %s" % (
                n, us // 1000, us % 1000, ident, dlc, " ".join(["00"] * dlc)))
        with open(path, "w") as f:
            f.write("\r\n".join(lines) + "\r\n")

        r = zorvan("stats", "--json", path)
        self.assertEqual(r.returncode, 0, r.stderr)
        s = json.loads(r.stdout)
        self.assertEqual(s["frames"], 1102)
        self.assertAlmostEqual(s["duration_s"], 10.0)
        self.assertFalse(s["end_cut"])
        [ch] = s["channels"]
        self.assertEqual((ch["channel"], ch["bitrate"], ch["bitrate_source"]),
                         ("can0", 250000, "file"))
        m = {x["id"]: x for x in s["messages"]}
        self.assertEqual(m["100"]["count"], 1001)
        self.assertAlmostEqual(m["100"]["mean_period_ms"], 10.0)
        self.assertAlmostEqual(m["100"]["jitter_ms"]["p50"], 0.1, places=3)
        self.assertAlmostEqual(m["100"]["jitter_ms"]["max"], 0.1, places=3)
        self.assertEqual(m["100"]["dlc"], [8])
        self.assertAlmostEqual(m["200"]["mean_period_ms"], 100.0)
        self.assertAlmostEqual(m["200"]["jitter_ms"]["max"], 0.0)
        # 10 or 11 eight-byte frames and 1 or 2 two-byte ones in 100 ms,
        # 25,000 bits at 250 kbit/s; a frame's exact bits are the core's
        # tests' matter, here only their bounds (111..135 and 63..79).
        self.assertGreater(ch["load_peak_percent"], 100 * (10 * 111 + 63) / 25000)
        self.assertLess(ch["load_peak_percent"], 100 * (11 * 135 + 2 * 79) / 25000)
        self.assertLess(ch["load_average_percent"], ch["load_peak_percent"])

        r = zorvan("stats", "--bitrate", "500", path)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("500 kbit/s (given)", r.stdout)
        self.assertRegex(r.stdout, r"can0\s+100\s+data\s+1001\s+10\.000\s+0\.100")

        log = self.path("run.log")
        write_log(log, frames())
        r = zorvan("stats", log)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("the file states no bit rate; 500 kbit/s assumed", r.stdout)

        with open(log, "a") as f:
            f.write("(1.0")
        r = zorvan("stats", "--json", log)
        self.assertEqual(r.returncode, 1)
        self.assertTrue(json.loads(r.stdout)["end_cut"])
        self.assertEqual(zorvan("stats", "--bitrate", "0", log).returncode, 64)

    def test_decode_reads_every_format(self):
        # Two messages of frames(), and one that it lacks.
        dbc = self.path("net.dbc")
        with open(dbc, "w") as f:
            f.write('BO_ 291 M123: 2 N\n SG_ S : 0|16@1+ (1,0) [0|0] "" N\n\n'
                    'BO_ 2452903544 M12345678: 8 N\n SG_ X : 0|32@1+ (0.5,0) [0|0] "V" N\n\n'
                    'BO_ 1536 M600: 1 N\n SG_ Y : 0|8@1+ (1,0) [0|0] "" N\n')
        ref = self.path("ref.log")
        write_log(ref, frames())
        want = zorvan("decode", "--dbc", dbc, ref)
        self.assertEqual(want.returncode, 0, want.stderr)
        rows = want.stdout.splitlines()
        self.assertEqual(rows[1:], ["1765703505.123000,can0,M123,S,513,513,,",
                                    "1765703505.223456,can1,M12345678,X,1144201745,572100872.5,V,"])
        for ext in ("asc", "blf", "trc", "csv"):
            with self.subTest(ext=ext):
                path = self.path("ref." + ext)
                self.assertEqual(zorvan("convert", "--overwrite", ref, path).returncode, 0)
                for layout in ([], ["--wide"]):
                    got = zorvan("decode", "--dbc", dbc, *layout, path)
                    same = zorvan("decode", "--dbc", dbc, *layout, ref)
                    self.assertEqual(got.returncode, 0, got.stderr)
                    self.assertEqual(got.stdout, same.stdout)
                    self.assertEqual(got.stderr, same.stderr)

        # A candump log keeps its interface names; a cut file gives what it
        # holds and says where it ends (exit 1), and the next file is read.
        vcan = self.path("vcan.log")
        with open(vcan, "w") as f:
            f.write(candump_line(frames()[0]).replace(" can0 ", " vcan0 "))
        cut = self.path("cut.asc")
        self.assertEqual(zorvan("convert", ref, cut).returncode, 0)
        with open(cut) as f:
            text = f.read()
        with open(cut, "w") as f:
            f.write(text[:text.index(" 12345678x") + 20])
        r = zorvan("decode", "--dbc", dbc, cut, vcan)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn(cut + ":", r.stderr)
        self.assertIn("the file ends in the middle of this line", r.stderr)
        self.assertEqual(r.stdout.splitlines()[1:],
                         ["1765703505.123000,can0,M123,S,513,513,,",
                          "1765703505.123000,vcan0,M123,S,513,513,,"])
        r = zorvan("decode", "--dbc", dbc, self.path("x.txt"))
        self.assertEqual(r.returncode, 64)
        self.assertIn("must end in .log, .asc, .blf, .trc or .csv", r.stderr)
        r = zorvan("decode", "--help")
        self.assertIn("a LOG ends in the middle of a record", r.stdout)


class RecordingFaultsTest(FolderTest):
    """Ordinary captures, files that are no recording, the bit rate carried
    through, and convert's partial file."""
    PREFIX = "zorvan-trace-faults-"

    def test_captures_of_any_interface_are_read(self):
        # A capture on vcan0 and slcan0 (candump -L), with a third interface:
        # the first two become CAN1 and CAN2, the third is skipped and said.
        log = self.path("vcan.log")
        with open(log, "w") as f:
            for i, iface in enumerate(["vcan0", "slcan0", "can2", "vcan0"]):
                f.write("(1700000000.%06d) %s %03X#%02X\n" % (i * 1000, iface, 0x100 + i, i))
        for args, chans, note in [
                ([], {0x100: 0, 0x101: 1, 0x103: 0}, "interface can2 is a third one"),
                (["--map", "can2=1,vcan0=2"], {0x100: 1, 0x102: 0, 0x103: 1},
                 "slcan0 is not in the map given")]:
            with self.subTest(args=args):
                r = zorvan("stats", "--json", *args, log)
                self.assertEqual(r.returncode, 0, r.stderr)
                s = json.loads(r.stdout)
                self.assertEqual(s["frames"], 3)
                self.assertEqual(s["skipped"]["other_channels"], 1)
                self.assertIn(note, r.stderr)
                out = self.path("vcan.asc")
                r = zorvan("convert", "--overwrite", *args, log, out)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn("skipped 1 frame on a channel other than CAN1 and CAN2", r.stderr)
                got = {m.arbitration_id: m.channel for m in can.ASCReader(out)}
                self.assertEqual(got, chans)
        r = zorvan("stats", "--map", "vcan0=3", log)
        self.assertEqual(r.returncode, 64)
        self.assertIn("must be INTERFACE=1 (CAN1) or INTERFACE=2 (CAN2)", r.stderr)
        # decode keeps the names as written.
        dbc = self.path("net.dbc")
        with open(dbc, "w") as f:
            f.write('BO_ 258 M102: 1 N\n SG_ S : 0|8@1+ (1,0) [0|0] "" N\n')
        r = zorvan("decode", "--dbc", dbc, log)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout.splitlines()[1:], ["1700000000.002000,can2,M102,S,2,2,,"])

    def test_files_that_are_no_recording_are_refused(self):
        noise = bytes((i * 7919 + 13) % 251 for i in range(300)).replace(b"\n", b"?")
        text = b"hello world\nthis is text\n"
        for name, content, expected in [
                ("r.asc", noise, "this is no Vector ASC file"),
                ("t.asc", text, "this is no Vector ASC file"),
                ("t.log", text, "this is no candump log file"),
                ("t.trc", text, "this is no PEAK TRC file"),
                ("t.csv", text, "this is no CSV file"),
                ("t.blf", text * 10, "no BLF file signature (LOGG)")]:
            with self.subTest(name):
                src = self.path(name)
                with open(src, "wb") as f:
                    f.write(content)
                r = zorvan("stats", src)
                self.assertEqual(r.returncode, 2, r.stdout)
                self.assertIn(expected, r.stderr)
                out = self.path("out.blf" if not name.endswith(".blf") else "out.asc")
                r = zorvan("convert", src, out)
                self.assertEqual(r.returncode, 2)
                self.assertIn(expected, r.stderr)
                self.assertEqual(sorted(os.listdir(self.dir)), [name])
                os.remove(src)
        # An empty file is an empty recording; a recording cut inside a
        # frame line after its identifier is a cut one.
        empty = self.path("empty.asc")
        open(empty, "w").close()
        r = zorvan("stats", empty)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("0 frames", r.stdout)
        ref = self.path("ref.log")
        write_log(ref, frames())
        cut = self.path("cut.asc")
        self.assertEqual(zorvan("convert", ref, cut).returncode, 0)
        with open(cut) as f:
            whole = f.read()
        with open(cut, "w") as f:
            f.write(whole[:whole.index(" 12345678x") + 10])
        r = zorvan("convert", "--overwrite", cut, self.path("cut.log"))
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn("the frame line stops after its identifier", r.stderr)
        self.assertEqual(len(read_log(self.path("cut.log"))), 1)

    def test_the_bit_rate_goes_through(self):
        # A trace at 250 kbit/s converted to every format that can say it:
        # python-can still reads them, stats takes the rate from each.
        src = self.path("run.trc")
        with open(src, "w") as f:
            f.write(";$FILEVERSION=2.1\r\n;$STARTTIME=46005.5\r\n;$COLUMNS=N,O,T,B,I,d,R,L,D\r\n"
                    ";   1     Connection1     PCAN-USB1   CAN   250 kbit/s\r\n")
            for n in range(1, 101):
                f.write("%7d %9d.000 DT  1     0100 Rx -  8    %s\r\n" % (n, n * 10, " ".join(["00"] * 8)))
        readers = {"asc": lambda p: can.ASCReader(p), "blf": can.BLFReader, "trc": can.TRCReader}
        for ext, read in readers.items():
            with self.subTest(ext):
                out = self.path("run250." + ext)
                r = zorvan("convert", src, out)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(len(list(read(out))), 100)
                r = zorvan("stats", "--json", out)
                self.assertEqual(r.returncode, 0, r.stderr)
                [ch] = json.loads(r.stdout)["channels"]
                self.assertEqual((ch["bitrate"], ch["bitrate_source"]), (250000, "file"))

    def test_an_interrupted_convert_leaves_no_partial_file(self):
        # The input is a pipe fed in two parts: the signal comes while the
        # conversion is surely under way, without a timed guess.
        fifo = self.path("in.log")
        os.mkfifo(fifo)
        out = self.path("out.blf")
        users = out + ".partial"
        with open(users, "w") as f:
            f.write("the user's own file\n")
        proc = subprocess.Popen([ZORVAN, "convert", fifo, out], stderr=subprocess.PIPE,
                                text=True, env=ENV)
        line = b"(1700000000.000000) can0 123#0102030405060708\n"
        feed = open(fifo, "wb", buffering=0)
        feed.write(line * 20000)
        deadline = time.monotonic() + 30
        while not [n for n in os.listdir(self.dir) if n.startswith(".out.blf.")]:
            self.assertLess(time.monotonic(), deadline, "no partial file appeared")
            time.sleep(0.01)
        proc.send_signal(signal.SIGINT)
        # More frames and the end of the input, for a convert still waiting
        # for them; one that already stopped has closed the pipe.
        try:
            feed.write(line * 20000)
        except BrokenPipeError:
            pass
        feed.close()
        _, err = proc.communicate(timeout=60)
        self.assertEqual(proc.returncode, 130, err)
        self.assertIn("stopped by Ctrl-C", err)
        self.assertEqual(sorted(os.listdir(self.dir)), ["in.log", "out.blf.partial"])
        with open(users) as f:
            self.assertEqual(f.read(), "the user's own file\n")
        # And a whole conversion leaves only OUT beside the user's file.
        os.remove(fifo)
        src = self.path("in.log")
        write_log(src, frames())
        r = zorvan("convert", src, out)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(sorted(os.listdir(self.dir)), ["in.log", "out.blf", "out.blf.partial"])


if __name__ == "__main__":
    ZORVAN = sys.argv.pop(1)
    unittest.main(verbosity=2)

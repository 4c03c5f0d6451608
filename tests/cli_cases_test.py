#!/usr/bin/env python3
"""The command line's cases that hold on every platform, run as processes
against the stand-alone simulator: once with the Linux build, once with the
Windows build under Wine (its COM ports linked to the simulator's
pseudo-terminal). Only the standard library, so any python3 runs it.

Usage: cli_cases_test.py --zorvan PROGRAM --sim ZORVAN_ADAPTER_SIM
           [--launcher WINE --wine-prefix DIR --com N [--reference LINUX_ZORVAN]]
           [Cases | Flash | other unittest arguments]
With --launcher the program is a Windows one: it is started through the
launcher, files are named to it as Windows paths (Z:\\...), and the
simulator's port as COMn. --reference is the Linux build, whose recording the
Windows one must equal. Flash (a whole image, some 20 s) is a class of its own
so that it can run beside the rest.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from sim_process import Simulator

T = None  # the Target under test, set in main()

IMAGE_BYTES = 65536
FLOOD_IDS = 16
BOOT_BLOCK = 5


class Target:
    """A zorvan build as the cases run it."""

    def __init__(self, zorvan, sim, launcher=None, wine_prefix=None, com=21, reference=None):
        self.zorvan, self.sim, self.launcher = zorvan, sim, launcher
        self.wine_prefix, self.com, self.reference = wine_prefix, com, reference
        self.env = dict(os.environ)
        if wine_prefix:
            self.env.update(WINEPREFIX=wine_prefix, WINEDEBUG="-all")

    @property
    def windows(self):
        return self.launcher is not None

    def run(self, *args, program=None, timeout=120):
        argv = [program or self.zorvan, *args]
        if self.launcher and program is None:
            argv.insert(0, self.launcher)
        return subprocess.run(argv, capture_output=True, text=True, timeout=timeout, env=self.env)

    def path(self, host_path):
        """A file as the program names it: Wine shows the Linux root as Z:."""
        if self.windows:
            return "Z:" + os.path.abspath(host_path).replace("/", "\\")
        return host_path

    def port(self, sim):
        """The name the program opens the simulator's port by."""
        if not self.windows:
            return sim.link
        com = os.path.join(self.wine_prefix, "dosdevices", "com%d" % self.com)
        if os.path.lexists(com):
            os.unlink(com)
        os.symlink(sim.link, com)
        return "COM%d" % self.com

    def missing_port(self):
        return "COM99" if self.windows else "/nonexistent/tty"


def flood_frame(k):
    """Frame k of the simulator's flood over FLOOD_IDS standard identifiers."""
    index, seq = k % FLOOD_IDS, k // FLOOD_IDS
    data = list(seq.to_bytes(4, "little")) + [index & 0xFF, index >> 8, 0xA5]
    x = 0
    for b in data:
        x ^= b
    return "%03X#%s" % (0x100 + index, "".join("%02X" % b for b in data + [x]))


def log_frames(path):
    """(channel, frame) of each line of a candump log; time stamps left off."""
    with open(path, newline="") as f:
        text = f.read()
    assert "\r" not in text, "a candump log has bare line feeds"
    return [tuple(line.split()[1:3]) for line in text.splitlines() if line.strip()]


def asc_frames(path):
    """(channel, identifier, bytes) of each received frame of an ASCII trace."""
    rows = []
    with open(path) as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 6 and parts[3] == "Rx" and parts[4] == "d":
                rows.append((parts[1], parts[2], " ".join(parts[6:6 + int(parts[5])])))
    return rows


def hex_text(image):
    lines = []
    for a in range(0, len(image), 16):
        rec = [16, a >> 8, a & 0xFF, 0] + list(image[a:a + 16])
        lines.append(":" + "".join("%02X" % b for b in rec) + "%02X" % (-sum(rec) & 0xFF))
    return "\n".join(lines + [":00000001FF"]) + "\n"


class Case(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="zorvan-cases-")
        self.sims = []

    def tearDown(self):
        for s in self.sims:
            s.stop()
        shutil.rmtree(self.dir)

    def file(self, name, text=None):
        path = os.path.join(self.dir, name)
        if text is not None:
            with open(path, "w", newline="\n") as f:
                f.write(text)
        return path

    def simulator(self, *args, sim=None):
        folder = tempfile.mkdtemp(dir=self.dir)
        s = Simulator(sim or T.sim, folder, *args)
        self.sims.append(s)
        return s


class Cases(Case):
    def test_hex_reports_as_the_memo(self):
        image = bytes((i * 7 + i // 256) & 0xFF for i in range(1024))
        good = self.file("good.hex", hex_text(image))
        bad = self.file("bad.hex", ":0100000001FE\n:03001000010203EA\n")
        cases = [
            (good, 0, "1024 bytes read    nBl=4\n", None),
            (bad, 1, "Err line= 2\n", None),
            (self.file("missing.hex"), 2, "", "No such file or directory"),
        ]
        for path, status, out, err in cases:
            with self.subTest(path=path):
                r = T.run("hex", T.path(path))
                self.assertEqual(r.returncode, status, r.stderr)
                self.assertEqual(r.stdout.replace("\r\n", "\n"), out)
                if err:
                    self.assertIn(err, r.stderr)
                    self.assertIn(T.path(path), r.stderr)  # the reason names the file
        binary = self.file("image.bin")
        r = T.run("hex", T.path(good), "--bin", T.path(binary))
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(binary, "rb") as f:
            self.assertEqual(f.read(), image + b"\xff" * (IMAGE_BYTES - len(image)))

    def test_wrong_command_lines_are_usage_errors(self):
        for args in ([], ["hex"], ["flash", "x.hex"], ["send", "--port", "P", "1234#01"],
                     ["flash", "--port", "P", "--block", "256", "x.hex"],
                     ["monitor", "--port", "P", "--log", "x.txt"]):
            with self.subTest(args=args):
                r = T.run(*args)
                self.assertEqual(r.returncode, 64, r.stderr)

    def test_a_port_that_will_not_open_is_named(self):
        port = T.missing_port()
        for args in (["send", "--port", port, "123#01"], ["monitor", "--port", port]):
            with self.subTest(args=args):
                r = T.run(*args)
                self.assertEqual(r.returncode, 3, r.stderr)
                self.assertIn(port, r.stderr)

    def test_ports_lists_usb_ports_and_preselects_the_last(self):
        if not T.windows:
            # What /sys shows differs from machine to machine: the form only.
            r = T.run("ports", "--json")
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIsInstance(json.loads(r.stdout), list)
            return
        usb = r"HKEY_LOCAL_MACHINE\System\CurrentControlSet\Enum\USB\VID_1D50&PID_606F"
        serialcomm = r"HKEY_LOCAL_MACHINE\Hardware\DeviceMap\SerialCOMM"
        added = self.file("ports.reg", "\r\n".join([
            "REGEDIT4", "",
            "[%s]" % serialcomm, '"\\\\Device\\\\ZorvanCli0"="COM61"',
            '"\\\\Device\\\\ZorvanCli1"="COM62"', "",
            "[%s\\ZC0001\\Device Parameters]" % usb, '"PortName"="COM61"', ""]))
        removed = self.file("unports.reg", "\r\n".join([
            "REGEDIT4", "", "[%s]" % serialcomm, '"\\\\Device\\\\ZorvanCli0"=-',
            '"\\\\Device\\\\ZorvanCli1"=-', "", "[-%s]" % usb, ""]))
        regedit = ["regedit", "/S"]
        self.assertEqual(T.run(*regedit, T.path(added), program=T.launcher).returncode, 0)
        try:
            r = T.run("ports", "--json")
            self.assertEqual(r.returncode, 0, r.stderr)
            ours = [p for p in json.loads(r.stdout) if p["port"] in ("COM61", "COM62")]
            self.assertEqual(ours, [
                {"port": "COM61", "usb": True, "vid": "1d50", "pid": "606f", "preselected": True},
                {"port": "COM62", "usb": False, "preselected": False}])
            r = T.run("ports")
            self.assertIn("COM61 usb 1d50:606f preselected", r.stdout.splitlines())
        finally:
            T.run(*regedit, T.path(removed), program=T.launcher)

    def test_monitor_records_the_traffic_frame_for_frame(self):
        count = 400
        expected = [("can0", flood_frame(k)) for k in range(count)]

        def record(target_run, port_of, path_of, tag):
            sim = self.simulator("--profile", "flood", "--flood-ids", str(FLOOD_IDS),
                                 "--flood-rate", "2000")
            log, asc = self.file(tag + ".log"), self.file(tag + ".asc")
            r = target_run("monitor", "--port", port_of(sim), "--format", "2ch", "--count",
                           str(count), "--log", path_of(log), "--log", path_of(asc))
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn("%d frames" % count, r.stderr)
            return log_frames(log), asc_frames(asc)

        ours = record(T.run, T.port, T.path, "ours")
        self.assertEqual(ours[0], expected)
        self.assertEqual(len(ours[1]), count)
        if T.reference:
            # The Linux build on the same traffic: the same frames in both formats.
            linux = record(lambda *a: T.run(*a, program=T.reference), lambda s: s.link,
                           lambda p: p, "linux")
            self.assertEqual(ours, linux)

    def test_send_once_and_cyclic_keeping_the_phase(self):
        sim = self.simulator("--profile", "quiet")
        port = T.port(sim)
        r = T.run("send", "--port", port, "123#0102", "12345678#AA", "7FF#R2")
        self.assertEqual(r.returncode, 0, r.stderr)
        r = T.run("send", "--port", port, "--channel", "2", "--period", "20", "--count", "10",
                  "321#01")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("10 frames sent, 10 taken, 0 refused", r.stderr)
        got = sim.stop()
        self.assertEqual([g[1:] for g in got[:3]],
                         [["can0", "123#0102"], ["can0", "12345678#AA"], ["can0", "7FF#R2"]])
        cyclic = [float(g[0][1:-1]) for g in got[3:] if g[1:] == ["can1", "321#01"]]
        self.assertEqual(len(cyclic), 10)
        # Phase kept: the tenth send is nine periods after the first.
        self.assertAlmostEqual(cyclic[-1] - cyclic[0], 0.180, delta=0.020)

    def test_replay_keeps_the_spacing(self):
        sim = self.simulator("--profile", "quiet")
        offsets = [0.0, 0.050, 0.120, 0.125, 0.300, 0.600]
        src = self.file("in.log", "".join(
            "(%.6f) %s %03X#%02X\n" % (1700000000.25 + off, "can1" if i % 2 else "can0",
                                       0x100 + i, i) for i, off in enumerate(offsets)))
        r = T.run("replay", "--port", T.port(sim), T.path(src))
        self.assertEqual(r.returncode, 0, r.stderr)
        got = sim.stop()
        self.assertEqual([g[1:] for g in got],
                         [["can1" if i % 2 else "can0", "%03X#%02X" % (0x100 + i, i)]
                          for i in range(len(offsets))])
        times = [float(g[0][1:-1]) for g in got]
        # Within 25 ms: a loaded machine holds a thread back that long now
        # and then; a replay that loses its spacing is off by far more.
        for i, off in enumerate(offsets):
            self.assertAlmostEqual(times[i] - times[0], off, delta=0.025)

    def test_fd_frames_are_refused_by_a_classic_adapter_before_anything_is_sent(self):
        # The simulator without --fd speaks classic CAN only: send and
        # replay name the FD frame and send nothing at all, not even the
        # classic frames before it.
        sim = self.simulator("--profile", "quiet")
        port = T.port(sim)
        fd_log = self.file("fd.log", "(1700000000.250000) can0 123#01\n"
                           "(1700000000.260000) can0 456##1" + "AB" * 12 + "\n"
                           "(1700000000.270000) can0 20000080#0000000000000000\n")
        cases = [
            (["send", "--port", port, "123#01", "456##1AABB"],
             'FRAME 2 "456##1AABB": a CAN FD frame, and the adapter on'),
            (["send", "--port", port, "--period", "10", "--count", "3", "456##0" + "00" * 64],
             "a CAN FD frame, and the adapter on"),
            (["replay", "--port", port, T.path(fd_log)],
             "fd.log:2: a CAN FD frame (1 in the file), and the adapter on"),
        ]
        for args, why in cases:
            with self.subTest(args[0]):
                r = T.run(*args)
                self.assertEqual(r.returncode, 3, r.stderr)
                self.assertIn(why, r.stderr)
                self.assertIn("speaks classic CAN only; nothing was sent", r.stderr)
        r = T.run("send", "--port", port, "123##1AABB")
        self.assertEqual(r.returncode, 3, r.stderr)
        self.assertEqual(T.run("send", "--port", port, "123##5AA").returncode, 64)
        self.assertEqual(T.run("send", "--port", port, "123##1" + "00" * 9).returncode, 64)
        self.assertEqual(sim.stop(), [])


class Flash(Case):
    def test_flash_writes_a_whole_image_into_the_block(self):
        image = bytes((i * 7 + i // 256) & 0xFF for i in range(IMAGE_BYTES))
        hex_file = self.file("fw.hex", hex_text(image))
        sim = self.simulator("--profile", "quiet")
        r = T.run("flash", "--port", T.port(sim), "--bitrate", "1000", T.path(hex_file),
                  timeout=300)
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = r.stdout.replace("\r\n", "\n").splitlines()
        self.assertEqual(lines[0], "65536 bytes read    nBl=256")
        self.assertEqual(lines[-1], "done; jmp Appl")
        memory = self.file("memory.bin")
        sim.command("memory %d %s" % (BOOT_BLOCK, memory), "written")
        with open(memory, "rb") as f:
            self.assertEqual(f.read(), image)


def main():
    global T
    parser = argparse.ArgumentParser(usage=__doc__)
    parser.add_argument("--zorvan", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--launcher")
    parser.add_argument("--wine-prefix")
    parser.add_argument("--com", type=int, default=21)
    parser.add_argument("--reference")
    args, rest = parser.parse_known_args()
    if args.launcher and not args.wine_prefix:
        parser.error("--launcher needs --wine-prefix")
    T = Target(args.zorvan, args.sim, args.launcher, args.wine_prefix, args.com, args.reference)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""zorvan uds as a process against the stand-alone simulator's diagnostic
ECU: each command, its output and its exit status; the simulator's options
that make the ECU slow, send wait frames, ask for STmin or fall silent; a
download read back from the ECU's memory.

Usage: cli_uds_test.py ZORVAN ZORVAN_ADAPTER_SIM
"""
import os
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest

from sim_process import Simulator

ZORVAN = SIM = None
VIN = "ZRV1SIM0000042017"


def hexs(data):
    return " ".join("%02X" % b for b in data)


class EcuCase(unittest.TestCase):
    """One simulator a class (its ECU keeps state across the runs)."""
    sim_args = ["--profile", "quiet"]

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="zorvan-uds-")
        cls.sim = Simulator(SIM, cls.dir, *cls.sim_args)
        # A key program: the ECU's rule (every seed byte XOR 5A), and one
        # that proves the arguments came as they were, not through a shell.
        cls.key = os.path.join(cls.dir, "key prog.py")
        with open(cls.key, "w") as f:
            f.write("#!%s\nimport sys\n"
                    "open(sys.argv[0] + '.args', 'w').write(repr(sys.argv[1:]))\n"
                    "print(bytes(b ^ 0x5A for b in bytes.fromhex(sys.argv[2])).hex())\n"
                    % sys.executable)
        os.chmod(cls.key, stat.S_IRWXU)
        cls.bad_key = os.path.join(cls.dir, "badkey")
        with open(cls.bad_key, "w") as f:
            f.write("#!/bin/sh\necho 00000000\n")
        os.chmod(cls.bad_key, stat.S_IRWXU)
        cls.failing_key = os.path.join(cls.dir, "failkey")
        with open(cls.failing_key, "w") as f:
            f.write("#!/bin/sh\necho no key >&2\nexit 3\n")
        os.chmod(cls.failing_key, stat.S_IRWXU)

    @classmethod
    def tearDownClass(cls):
        cls.sim.stop()
        shutil.rmtree(cls.dir, ignore_errors=True)

    def uds(self, *args, timeout=120):
        return subprocess.run([ZORVAN, "uds", "--port", self.sim.link, *args],
                              capture_output=True, text=True, timeout=timeout)

    def ok(self, *args):
        r = self.uds(*args)
        self.assertEqual(r.returncode, 0, "%s: %s" % (args, r.stderr))
        return r.stdout

    def negative(self, args, text):
        r = self.uds(*args)
        self.assertEqual(r.returncode, 8, "%s: %s%s" % (args, r.stdout, r.stderr))
        self.assertIn(text, r.stderr)


class Commands(EcuCase):
    def test_read_did_prints_the_vin_and_several_dids(self):
        out = self.ok("read-did", "F190")
        self.assertEqual(out, "F190 = %s \"%s\"\n" % (hexs(VIN.encode()), VIN))
        lines = self.ok("read-did", "0xF190", "f18c", "0101").splitlines()
        self.assertEqual([l.split(" = ")[0] for l in lines], ["F190", "F18C", "0101"])
        self.assertTrue(lines[1].endswith('"SIM-7E0-0001"'))
        # Bytes that are not all printable show no text.
        self.assertRegex(lines[2], r'^0101 = [0-9A-F]{2} [0-9A-F]{2}$')

    def test_a_long_answer_follows_our_flow_control(self):
        # F1F0: a 4095-byte answer, 585 consecutive frames; blocks of 8 ask
        # for a flow control after every eighth (73 and the first).
        expected = bytes((k * 7) & 0xFF for k in range(4092))
        before = len(self.sim.host_frames())
        out = self.ok("--block-size", "8", "--stmin", "1", "read-did", "F1F0")
        self.assertEqual(out, "F1F0 = %s\n" % hexs(expected))
        self.ok("raw", "3E00")  # completes the log's last line
        self.assertTrue(self.sim.wait_for_host_frames(before + 2))
        flows = [f for f in self.sim.host_frames()[before:] if f[2].startswith("7E0#3")]
        self.assertEqual(len(flows), 74)
        self.assertEqual({f[2] for f in flows}, {"7E0#300801"})
        r = self.uds("--stmin", "80", "raw", "3E00")
        self.assertEqual(r.returncode, 64, r.stderr)

    def test_negative_responses_are_named(self):
        cases = [
            (["read-did", "1234"], "negative response 0x31 requestOutOfRange to 0x22"),
            (["session", "7"], "negative response 0x12 subFunctionNotSupported to 0x10"),
            (["raw", "AA"], "negative response 0x11 serviceNotSupported to 0xAA"),
            (["routine", "result", "1234"], "negative response 0x31 requestOutOfRange to 0x31"),
            (["clear-dtc", "123456"], "negative response 0x31 requestOutOfRange to 0x14"),
        ]
        for args, text in cases:
            with self.subTest(args=args):
                self.negative(args, text)

    def test_read_dtc_forms(self):
        lines = self.ok("read-dtc").splitlines()
        self.assertEqual(lines[0], "P0123-00  status 2F  testFailed testFailedThisOperationCycle "
                                   "pendingDTC confirmedDTC testFailedSinceLastClear")
        self.assertEqual([l.split()[0] for l in lines],
                         ["P0123-00", "C0300-01", "B1234-56", "U0100-00"])
        self.assertEqual(self.ok("read-dtc", "--mask", "80"),
                         "U0100-00  status 88  confirmedDTC warningIndicatorRequested\n")
        self.assertEqual(self.ok("read-dtc", "--mask", "0x04", "--hex").split(),
                         ["012300", "status", "2F"] + "testFailed testFailedThisOperationCycle "
                         "pendingDTC confirmedDTC testFailedSinceLastClear".split() +
                         ["923456", "status", "24", "pendingDTC", "testFailedSinceLastClear"])
        self.assertEqual(self.ok("read-dtc", "--count", "--mask", "08"), "3\n")
        self.assertEqual(len(self.ok("read-dtc", "--supported").splitlines()), 4)

    def test_session_write_routine_raw_and_reset(self):
        self.assertEqual(self.ok("session", "3"), "50 03 00 32 01 F4\n")
        self.assertEqual(self.ok("write-did", "F1A0", "01 02 03 04 05 06 07 08"), "6E F1 A0\n")
        self.assertEqual(self.ok("read-did", "F1A0"), "F1A0 = 01 02 03 04 05 06 07 08\n")
        self.negative(["write-did", "F1A0", "0102"],
                      "negative response 0x13 incorrectMessageLengthOrInvalidFormat to 0x2E")
        self.assertEqual(self.ok("routine", "start", "0203"), "71 01 02 03 00\n")
        self.assertEqual(self.ok("routine", "result", "0203"), "71 03 02 03 00\n")
        self.assertEqual(self.ok("routine", "stop", "0203"), "71 02 02 03 00\n")
        self.assertEqual(self.ok("comm-control", "1"), "68 01\n")
        self.assertEqual(self.ok("dtc-setting", "off"), "C5 02\n")
        self.assertEqual(self.ok("raw", "3E00"), "7E 00\n")
        self.assertEqual(self.ok("--functional", "raw", "22 F1 87"),
                         "62 F1 87 %s\n" % hexs(b"ZV-ECU-07"))
        self.assertEqual(self.ok("--padding", "55", "raw", "22F187"),
                         "62 F1 87 %s\n" % hexs(b"ZV-ECU-07"))
        self.assertEqual(self.ok("reset", "1"), "51 01\n")
        # The reset took the session back to the default one.
        self.negative(["dtc-setting", "on"],
                      "negative response 0x7F serviceNotSupportedInActiveSession to 0x85")

    def test_security_runs_the_key_program_without_a_shell(self):
        self.ok("reset", "1")  # the default session, locked
        self.negative(["security", "1", "--key-cmd", self.key],
                      "serviceNotSupportedInActiveSession to 0x27")
        self.ok("session", "3")
        out = self.ok("security", "1", "--key-cmd", self.key).splitlines()
        seed = bytes.fromhex(out[0].split(" ", 1)[1].replace(" ", ""))
        self.assertEqual(out[1], "key " + hexs(bytes(b ^ 0x5A for b in seed)))
        self.assertEqual(out[2], "level 01 unlocked")
        with open(self.key + ".args") as f:
            self.assertEqual(f.read(), repr(["01", seed.hex().upper()]))
        # Unlocked: the seed is zeros and no key is asked for.
        os.remove(self.key + ".args")
        self.assertEqual(self.ok("security", "1", "--key-cmd", self.key),
                         "level 01 already unlocked (seed 0)\n")
        self.assertFalse(os.path.exists(self.key + ".args"))

    def test_a_wrong_or_missing_key(self):
        self.ok("session", "3")
        self.ok("reset", "1")  # locked again
        self.ok("session", "3")
        self.negative(["security", "1", "--key-cmd", self.bad_key],
                      "negative response 0x35 invalidKey to 0x27")
        r = self.uds("security", "1", "--key-cmd", self.failing_key)
        self.assertEqual(r.returncode, 10, r.stderr)
        self.assertIn("failed (exit status 3)", r.stderr)
        r = self.uds("security", "1", "--key-cmd", os.path.join(self.dir, "no such program"))
        self.assertEqual(r.returncode, 10, r.stderr)

    def test_usage_and_port_errors(self):
        cases = [["read-did"], ["read-did", "12345"], ["read-did", "XYZ"], ["session"],
                 ["raw", "2"], ["security", "2", "--key-cmd", "x"], ["routine", "go", "0203"],
                 ["--tx", "800", "raw", "3E00"], ["--padding", "100", "raw", "3E00"],
                 ["download", os.path.join(self.dir, "image.bin")], ["bogus"]]
        for args in cases:
            with self.subTest(args=args):
                r = self.uds(*args)
                self.assertEqual(r.returncode, 64, r.stderr)
        r = subprocess.run([ZORVAN, "uds", "--port", os.path.join(self.dir, "no-port"),
                            "read-did", "F190"], capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 3, r.stderr)

    def test_z_clear_dtc(self):
        # Named so it runs after the reads in this class (unittest sorts).
        self.assertEqual(self.ok("clear-dtc"), "54\n")
        self.assertEqual(self.ok("read-dtc"), "")


class Download(EcuCase):
    def unlock(self):
        self.ok("session", "2")
        self.ok("security", "1", "--key-cmd", self.key)

    def memory(self):
        path = os.path.join(self.dir, "memory.bin")
        self.sim.command("ecu-memory " + path, "ecu memory written")
        with open(path, "rb") as f:
            return f.read()

    def test_binary_and_hex_images_land_in_the_ecu_memory(self):
        binary = bytes((i * 13 + (i >> 9)) & 0xFF for i in range(10000))
        path = os.path.join(self.dir, "image.bin")
        with open(path, "wb") as f:
            f.write(binary)
        self.negative(["download", path, "--address", "0x2000"],
                      "negative response 0x22 conditionsNotCorrect to 0x34")
        self.unlock()
        r = self.uds("download", path, "--address", "2000")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout.splitlines()[0], "download 10000 bytes to 00002000")
        self.assertRegex(r.stdout.splitlines()[1], r"^done: 10000 bytes in [0-9.]+ s$")
        self.assertEqual(self.memory()[0x2000:0x2000 + len(binary)], binary)

        # Intel HEX through the loader's reader: 300 bytes at 0x0100.
        data = bytes(range(256)) + bytes(range(44))
        lines = []
        for off in range(0, len(data), 16):
            chunk = data[off:off + 16]
            rec = bytes([len(chunk), (0x100 + off) >> 8, (0x100 + off) & 0xFF, 0]) + chunk
            lines.append(":%s%02X" % (rec.hex().upper(), (-sum(rec)) & 0xFF))
        lines.append(":00000001FF")
        hex_path = os.path.join(self.dir, "image.hex")
        with open(hex_path, "w") as f:
            f.write("\n".join(lines) + "\n")
        # At its own addresses, or moved with --address.
        for args, at in (([], 0x100), (["--address", "40000"], 0x40000)):
            with self.subTest(args=args):
                self.unlock()
                r = self.uds("download", hex_path, *args)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stdout.splitlines()[0], "download 300 bytes to %08X" % at)
                mem = self.memory()
                self.assertEqual(mem[at:at + len(data)], data)
                self.assertEqual(mem[at + len(data)], 0xFF)

    def test_unreadable_file(self):
        r = self.uds("download", os.path.join(self.dir, "missing.hex"))
        self.assertEqual(r.returncode, 2, r.stderr)


class Slow(EcuCase):
    sim_args = ["--profile", "quiet", "--ecu-pending", "2500"]

    def test_response_pending_waits_past_p2(self):
        start = time.monotonic()
        self.assertTrue(self.ok("read-did", "F190").startswith("F190 = "))
        self.assertGreaterEqual(time.monotonic() - start, 2.5)


class Picky(EcuCase):
    # Wait frames before each flow control, blocks of 2 and 15 ms between frames.
    sim_args = ["--profile", "quiet", "--ecu-wait-frames", "3", "--ecu-block-size", "2",
                "--ecu-stmin", "15"]

    def test_long_requests_follow_the_ecu_flow_control(self):
        self.assertEqual(self.ok("write-did", "F1A0", "1122334455667788"), "6E F1 A0\n")
        self.assertEqual(self.ok("read-did", "F1A0"), "F1A0 = 11 22 33 44 55 66 77 88\n")
        # 33 bytes: a first frame and five consecutive ones in blocks of two.
        # The whole message arrives (the ECU refuses its length, not its frames).
        before = len(self.sim.host_frames())
        self.negative(["raw", "2E F1 A0" + " 66" * 30],
                      "negative response 0x13 incorrectMessageLengthOrInvalidFormat to 0x2E")
        # (The log's last line is complete only once another follows: the
        # first four consecutive frames are enough.)
        self.assertTrue(self.sim.wait_for_host_frames(before + 5))
        frames = [f for f in self.sim.host_frames()[before:] if f[2].startswith("7E0#2")]
        t = [float(f[0].strip("()")) for f in frames[:4]]
        self.assertEqual(len(t), 4)
        # STmin within a block; three 100 ms wait frames before the next block.
        self.assertGreaterEqual(t[1] - t[0], 0.014)
        self.assertGreaterEqual(t[2] - t[1], 0.29)
        self.assertGreaterEqual(t[3] - t[2], 0.014)


class Silent(EcuCase):
    sim_args = ["--profile", "quiet", "--ecu-block-size", "2", "--ecu-mute-after", "2"]

    def test_a_transfer_that_stops_is_no_response(self):
        # A first frame and four consecutive ones; silent after the second.
        r = self.uds("raw", "2E F1 A0" + " 55" * 27)
        self.assertEqual(r.returncode, 9, r.stderr)
        self.assertIn("N_Bs time-out: no flow control within 1000 ms", r.stderr)
        r = self.uds("read-did", "F190")
        self.assertEqual(r.returncode, 9, r.stderr)
        self.assertIn("no response to 0x22 within 1000 ms", r.stderr)


class Interrupt(EcuCase):
    sim_args = ["--profile", "quiet", "--ecu-pending", "20000"]

    def test_ctrl_c(self):
        p = subprocess.Popen([ZORVAN, "uds", "--port", self.sim.link, "read-did", "F190"],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        host_frames = len(self.sim.host_frames())
        deadline = time.monotonic() + 10
        while len(self.sim.host_frames()) == host_frames and time.monotonic() < deadline:
            time.sleep(0.02)
        p.send_signal(signal.SIGINT)
        out, err = p.communicate(timeout=30)
        self.assertEqual(p.returncode, 130, err)
        self.assertIn("stopped by Ctrl-C", err)

    def test_a_lost_adapter(self):
        p = subprocess.Popen([ZORVAN, "uds", "--port", self.sim.link, "read-did", "F190"],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        host_frames = len(self.sim.host_frames())
        deadline = time.monotonic() + 10
        while len(self.sim.host_frames()) == host_frames and time.monotonic() < deadline:
            time.sleep(0.02)
        self.sim.command("fault hangup", "serving on")
        out, err = p.communicate(timeout=30)
        self.assertEqual(p.returncode, 7, err)
        self.assertIn("the adapter was lost", err)


if __name__ == "__main__":
    ZORVAN, SIM = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)

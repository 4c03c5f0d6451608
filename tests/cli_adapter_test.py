"""The adapter options of the command line against the stand-alone simulator:
the bit-rate search (listening only, never sending), --fd against adapters
with and without FD, and the bus status in monitor's summary."""
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from sim_process import Simulator  # noqa: E402

ZORVAN = SIM = None


class AdapterOptions(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.sims = []

    def tearDown(self):
        for s in self.sims:
            s.stop()
        self.dir.cleanup()

    def sim(self, *args):
        work = tempfile.mkdtemp(dir=self.dir.name)
        s = Simulator(SIM, work, *args)
        self.sims.append(s)
        return s

    def zorvan(self, *args, timeout=60):
        return subprocess.run([ZORVAN, *args], capture_output=True, text=True, timeout=timeout)

    def test_bitrate_finds_the_bus_rate_without_sending(self):
        for bus in ("250", "125", "1000"):
            with self.subTest(bus=bus):
                s = self.sim("--bus-bitrate", bus, "--no-blocks")
                r = self.zorvan("bitrate", "--port", s.link)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stdout.splitlines()[-1], bus)
                # Every rate tried before it: errors, no frames.
                tried = [l for l in r.stderr.splitlines() if "kbit/s:" in l]
                self.assertIn("%s kbit/s:" % bus, tried[-1])
                for line in tried[:-1]:
                    self.assertIn(" 0 frames, errors", line)
                self.assertEqual(s.host_frames(), [])

    def test_bitrate_says_none_fits_on_a_silent_bus(self):
        s = self.sim("--profile", "quiet", "--no-blocks")
        r = self.zorvan("bitrate", "--port", s.link, "--listen-ms", "100")
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertEqual(r.stdout, "")
        self.assertIn("no bit rate fits", r.stderr)

    def test_fd_is_refused_by_a_classic_adapter_with_the_reason(self):
        cases = [
            ([], 3, "--fd: the adapter does not speak CAN FD (it refused Y2)"),
            (["--fd"], 0, "CAN FD on, data bit rate 2000 kbit/s"),
        ]
        for sim_args, status, text in cases:
            with self.subTest(sim=sim_args):
                s = self.sim("--no-blocks", *sim_args)
                r = self.zorvan("monitor", "--port", s.link, "--fd", "--duration", "0.3")
                self.assertEqual(r.returncode, status, r.stderr)
                self.assertIn(text, r.stderr)

    def test_monitor_prints_fd_frames_as_it_records_them(self):
        # The demo bus of an FD adapter: classic nodes on both channels, 2A0
        # (64 bytes, bit-rate switch) and 2B0 (12 bytes) on CAN1. Each
        # printed line must be the frame recorded in the candump log.
        s = self.sim("--fd", "--no-blocks")
        log = os.path.join(self.dir.name, "fd.log")
        r = self.zorvan("monitor", "--port", s.link, "--fd", "--log", log, "--duration", "1.5")
        self.assertEqual(r.returncode, 0, r.stderr)
        printed = r.stdout.splitlines()
        with open(log) as f:
            recorded = [line.split() for line in f]
        self.assertEqual(len(printed), len(recorded))

        def expected(chan, frame):
            ident, _, rest = frame.partition("#")
            if rest.startswith("#"):
                flags, data = int(rest[1], 16), rest[2:]
                n = len(data) // 2
                words = ["FD"] + (["BRS"] if flags & 1 else []) + (["ESI"] if flags & 2 else [])
                return "  %s  %s  [%02d]  %s  %s" % (
                    chan, ident, n, " ".join(data[i:i + 2] for i in range(0, len(data), 2)),
                    " ".join(words))
            n = len(rest) // 2
            return "  %s  %s   [%d]  %s" % (
                chan, ident, n, " ".join(rest[i:i + 2] for i in range(0, len(rest), 2)))

        kinds = {}
        for line, (_, chan, frame) in zip(printed, recorded):
            self.assertEqual(line, expected(chan, frame))
            kinds[frame.split("#")[0]] = line
        # Both FD nodes and the classic ones came, each in its own form.
        self.assertIn("2A0  [64]  ", kinds.get("2A0", ""))
        self.assertTrue(kinds.get("2A0", "").endswith("  FD BRS"))
        self.assertIn("2B0  [12]  ", kinds.get("2B0", ""))
        self.assertTrue(kinds.get("2B0", "").endswith("  FD"))
        self.assertTrue(any("   [8]  " in line for line in kinds.values()), kinds)

    def test_monitor_summary_shows_the_bus_status(self):
        cases = [
            ("250", [], "bus status: error warning off, error passive off, bus error off, "
                        "overrun off"),
            ("500", [], "bus status: error warning on (1 change), error passive on (1 change), "
                        "bus error on (1 change), overrun off"),
            ("250", ["--no-status"], "bus status: the adapter refuses the status request (F)"),
        ]
        for rate, sim_args, text in cases:
            with self.subTest(rate=rate, sim=sim_args):
                s = self.sim("--bus-bitrate", "250", "--no-blocks", *sim_args)
                r = self.zorvan("monitor", "--port", s.link, "--bitrate", rate, "--status",
                                "--listen-only", "--duration", "2.2")
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn(text, r.stderr)
                if rate == "500":
                    self.assertEqual(r.stdout, "")  # no frame at the wrong rate


if __name__ == "__main__":
    ZORVAN, SIM = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1] + sys.argv[3:], verbosity=2)

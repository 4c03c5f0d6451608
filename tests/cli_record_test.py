#!/usr/bin/env python3
"""zorvan monitor, send and replay as processes against the stand-alone
simulator, and their recordings read by tools nobody here wrote: python-can's
log readers and can-utils' log2asc.

Usage: cli_record_test.py ZORVAN ZORVAN_ADAPTER_SIM
"""
import os
import pty
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import sim_process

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


def Simulator(workdir, *args):
    return sim_process.Simulator(SIM, workdir, *args)


def zorvan(*args, timeout=60):
    return subprocess.run([ZORVAN, *args], capture_output=True, text=True, timeout=timeout)


def zorvan_started(*args):
    return subprocess.Popen([ZORVAN, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True)


def write_log(path, count, spacing, first_id=0x100, ids=16):
    """A candump log of count 8-byte frames, spacing seconds apart."""
    with open(path, "w") as f:
        for i in range(count):
            f.write("(%.6f) can0 %03X#%016X\n" % (1700000000.0 + i * spacing,
                                                   first_id + i % ids, i))


def asc_frames(path):
    """Frame lines of an .asc file, and whether it has its closing line."""
    with open(path) as f:
        lines = f.read().splitlines()
    return sum(1 for l in lines if " Rx " in l), bool(lines) and lines[-1] == "End TriggerBlock"


class ScriptedAdapter:
    """An adapter on a pseudo-terminal that answers as told: every command of
    the connect sequence with CR, the k-th frame line with answers[k %
    len(answers)] (CR: taken, BEL: refused, empty: no answer). With
    stop_reading it reads nothing after the first frame line, so the
    host's writes fill the terminal and time out."""

    def __init__(self, answers=("\r",), stop_reading=False):
        self.answers = answers
        self.stop_reading = stop_reading
        self.frames = 0
        self.master, self.slave = pty.openpty()  # the slave held open: no EIO
        self.link = os.ttyname(self.slave)
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        pending = b""
        while not self.done.is_set():
            try:
                data = os.read(self.master, 4096)
            except OSError:
                return
            pending += data
            while b"\r" in pending:
                line, pending = pending.split(b"\r", 1)
                if line[:1] in (b"t", b"T", b"r", b"R"):
                    answer = self.answers[self.frames % len(self.answers)]
                    self.frames += 1
                    if self.stop_reading:
                        self.done.wait()
                        return
                else:
                    answer = "\r"
                if answer:
                    os.write(self.master, answer.encode())

    def stop(self):
        self.done.set()
        os.close(self.slave)
        self.thread.join(timeout=5)
        os.close(self.master)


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
        self.assertNotIn("dropped", r.stderr)

    def test_monitor_names_dropped_lines_and_a_lost_adapter_in_its_summary(self):
        self.sim = Simulator(self.dir, "--profile", "demo")
        p = zorvan_started("monitor", "--port", self.sim.link)
        # Should the marker never come, the reads below still end.
        watchdog = threading.Timer(30, p.kill)
        watchdog.start()
        try:
            self.assertTrue(SCREEN.match(p.stdout.readline().rstrip("\n")), "connected")
            # A frame line past the 159 characters a line holds, then a marker.
            self.sim.proc.stdin.write("raw t1238" + "0" * 160 + "\nraw T1ABCDEF00\n")
            self.sim.proc.stdin.flush()
            for line in p.stdout:
                if "1ABCDEF0" in line:
                    break
            self.sim.stop()  # unplugged
            err = p.communicate(timeout=30)[1]
        finally:
            watchdog.cancel()
            if p.poll() is None:
                p.kill()
                p.wait()
        self.assertEqual(p.returncode, 7, err)
        self.assertRegex(err, r"lines that were no frame, 1 line dropped by the receive "
                              r"buffer, [0-9.]+ s; the recording ended early: the adapter "
                              r"was lost \(")

    def test_monitor_summary_reads_a_short_run_at_its_own_load(self):
        # The busiest 100 ms of a run of 50 ms is the run itself: it reads the
        # run's average, not half of it, and no figure is above 100 %.
        self.sim = Simulator(self.dir, "--profile", "flood", "--flood-rate", "2000",
                             "--no-blocks")
        r = zorvan("monitor", "--port", self.sim.link, "--duration", "0.05")
        self.assertEqual(r.returncode, 0, r.stderr)
        m = re.search(r"bus load at \d+ kbit/s: can0 ([\d.]+) % average, ([\d.]+) % highest "
                      r"100 ms; can1 ([\d.]+) % average, ([\d.]+) % highest 100 ms", r.stderr)
        self.assertTrue(m, r.stderr)
        figures = [float(x) for x in m.groups()]
        self.assertGreater(figures[0] + figures[2], 0, r.stderr)
        self.assertEqual(figures[0], figures[1], r.stderr)
        self.assertEqual(figures[2], figures[3], r.stderr)
        self.assertLessEqual(max(figures), 100, r.stderr)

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

    def test_send_and_replay_hold_back_while_the_adapter_is_busy(self):
        # A bus far slower than the frames come: the adapter's queue fills and
        # it signals XOFF again and again; what comes while its queue is full
        # is refused. With --xoff-strict it refuses every frame that comes
        # while XOFF is in force; one-shot send waits for each answer, so it
        # never has a frame on its way then. Replay keeps its recorded times
        # and reads the adapter before each frame. Without holding back, both
        # would overrun the queue many times over.
        dense = self.path("dense.log")
        write_log(dense, 500, 0.001)  # 8-byte frames, eleven times what 20 kbit/s carries
        send = ["send", "--bitrate", "10", "--count", "300", "123#0102"]
        replay = ["replay", "--bitrate", "20", dense]
        cases = [
            ([], send, 300, "300 frames sent, 300 taken, 0 refused"),
            (["--xoff-strict"], send, 300, "300 frames sent, 300 taken, 0 refused"),
            ([], replay, 500, "500 frames sent, 500 taken, 0 refused by the adapter, "
                              "0 not answered"),
        ]
        for sim_args, args, frames, summary in cases:
            with self.subTest(sim=sim_args, command=args[0]):
                sim = Simulator(self.dir, "--profile", "quiet", *sim_args)
                try:
                    r = zorvan(args[0], "--port", sim.link, *args[1:])
                    self.assertEqual(r.returncode, 0, r.stderr)
                    self.assertIn(summary, r.stderr)
                    self.assertTrue(sim.wait_for_host_frames(frames))
                finally:
                    got = sim.stop()
                self.assertEqual(len(got), frames)

    def test_an_adapter_that_stays_busy_ends_the_run(self):
        slow = self.path("slow.log")
        write_log(slow, 10, 0.001)
        for args, line in [
            (["send", "--bitrate", "10", "--count", "20", "123#1122334455667788"],
             "FRAME 1 \"123#1122334455667788\": not sent: the adapter stayed busy (XOFF) "
             "for 2 s"),
            (["send", "--bitrate", "10", "--period", "2", "--count", "500",
              "123#1122334455667788"],
             "ended early: the adapter stayed busy (XOFF) for 2 s"),
            (["replay", "--bitrate", "10", slow],
             "ended early: the adapter stayed busy (XOFF) for 2 s"),
        ]:
            with self.subTest(command=args):
                # XOFF once two frames wait, and XON never.
                sim = Simulator(self.dir, "--profile", "quiet", "--queue", "256,1,0")
                try:
                    t0 = time.monotonic()
                    r = zorvan(args[0], "--port", sim.link, *args[1:])
                    self.assertEqual(r.returncode, 6, r.stderr)
                    self.assertIn(line, r.stderr)
                    self.assertGreater(time.monotonic() - t0, 2.0)
                finally:
                    sim.stop()

    def test_a_refusal_says_when_xoff_was_in_force(self):
        # Four lines due in one pass of the cyclic sender, each on the bus for
        # about 16 ms (long extended frames at 10 kbit/s): whether the
        # simulator reads them in one go or one by one, two of them wait
        # behind the first, XOFF goes out, and a strict adapter refuses the
        # fourth (and the third, when they came in one read).
        self.sim = Simulator(self.dir, "--profile", "quiet", "--queue", "4,1,1", "--xoff-strict")
        r = zorvan("send", "--port", self.sim.link, "--bitrate", "10", "--period", "200",
                   "--count", "2", "10000001#0102030405060708", "10000002#0102030405060708",
                   "10000003#0102030405060708", "10000004#0102030405060708")
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertRegex(r.stderr, r"8 frames sent, \d taken, (\d) refused by the adapter "
                                   r"\(\1 while XOFF was in force\)")

    def test_stopped_runs_and_a_lost_adapter_say_so_in_status_and_summary(self):
        slow = self.path("slow.log")
        write_log(slow, 200, 0.05)
        cases = [
            # (command, signal or None for unplugging the adapter, status, summary)
            (["replay", slow], signal.SIGINT, 130, "; stopped by Ctrl-C"),
            (["replay", slow], signal.SIGTERM, 130, "; stopped by SIGTERM"),
            (["replay", "--loop", "--speed", "20", slow], signal.SIGINT, 0,
             "; stopped by Ctrl-C"),
            (["send", "--period", "10", "--count", "1000", "123#01"], signal.SIGINT, 130,
             "; stopped by Ctrl-C"),
            (["send", "--period", "10", "123#01"], signal.SIGHUP, 0,
             "; stopped by a hang-up (SIGHUP)"),
            (["send", "--count", "100000", "123#01"], signal.SIGTERM, 130,
             "; stopped by SIGTERM"),
            (["send", "--count", "100000", "123#01"], None, 7,
             "; ended early: the adapter was lost ("),
            (["send", "--period", "10", "123#01"], None, 7,
             "; ended early: the adapter was lost ("),
            (["replay", slow], None, 7, "; ended early: the adapter was lost ("),
        ]
        for args, sig, status, text in cases:
            with self.subTest(args=args, signal=sig):
                sim = Simulator(self.dir, "--profile", "quiet")
                try:
                    p = zorvan_started(args[0], "--port", sim.link, *args[1:])
                    self.assertTrue(sim.wait_for_host_frames(3))
                    if sig is None:
                        sim.stop()
                    else:
                        p.send_signal(sig)
                    _, err = p.communicate(timeout=30)
                finally:
                    sim.stop()
                self.assertEqual(p.returncode, status, err)
                self.assertIn(text, err)

    def test_log_files_are_checked_first_and_replaced_only_with_overwrite(self):
        self.sim = Simulator(self.dir, "--profile", "demo")
        keep, new = self.path("keep.log"), self.path("new.asc")
        with open(keep, "w") as f:
            f.write("kept\n")
        cases = [
            # (--log files and flags, status, text on stderr)
            ([keep], 2, keep + ": the file exists; give --overwrite to replace it"),
            ([new, "/nonexistent/x.asc"], 2, "/nonexistent/x.asc: No such file or directory"),
            ([keep, "--overwrite", "/nonexistent/x.asc"], 2, "/nonexistent/x.asc"),
            ([new, new], 2, new + ": given twice"),
        ]
        for logs, status, text in cases:
            with self.subTest(logs=logs):
                args = []
                for item in logs:
                    args += [item] if item.startswith("--") else ["--log", item]
                r = zorvan("monitor", "--port", self.sim.link, "--duration", "0.2", *args)
                self.assertEqual(r.returncode, status, r.stderr)
                self.assertIn(text, r.stderr)
                with open(keep) as f:
                    self.assertEqual(f.read(), "kept\n")
                self.assertFalse(os.path.exists(new))
        r = zorvan("monitor", "--port", self.sim.link, "--count", "5", "--log", keep,
                   "--overwrite")
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(keep) as f:
            self.assertEqual(len(f.read().splitlines()), 5)

    def test_a_hang_up_or_a_closed_pipe_ends_the_recording_whole(self):
        import can
        # A steady stream, not the full flood: tests that run beside this one
        # keep their share of the machine.
        self.sim = Simulator(self.dir, "--profile", "flood", "--flood-rate", "2000",
                             "--no-blocks")
        log, asc = self.path("p.log"), self.path("p.asc")
        for how in ("hang-up", "head"):
            with self.subTest(how=how):
                args = [ZORVAN, "monitor", "--port", self.sim.link, "--bitrate", "1000",
                        "--log", log, "--log", asc, "--overwrite"]
                if how == "head":
                    # zorvan monitor ... | head -5
                    p = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                         text=True)
                    head = [p.stdout.readline() for _ in range(5)]
                    p.stdout.close()
                    self.assertTrue(all(SCREEN.match(l.rstrip("\n")) for l in head), head)
                    err = p.stderr.read()
                    p.wait(30)
                    self.assertIn("the recording ended early: standard output was closed", err)
                else:
                    p = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                         text=True)
                    deadline = time.monotonic() + 10
                    while (not os.path.exists(log) or os.path.getsize(log) < 20_000) and \
                            time.monotonic() < deadline:
                        time.sleep(0.01)
                    p.send_signal(signal.SIGHUP)
                    err = p.communicate(timeout=30)[1]
                    self.assertIn("; stopped by a hang-up (SIGHUP)", err)
                self.assertEqual(p.returncode, 0, err)
                frames = int(re.search(r"(\d+) frames", err).group(1))
                self.assertGreater(frames, 0)
                with open(log, "rb") as f:
                    self.assertTrue(f.read().endswith(b"\n"))
                self.assertEqual(len(list(can.CanutilsLogReader(log))), frames)
                self.assertEqual(asc_frames(asc), (frames, True))

    def test_bus_demo_shows_the_simulated_bus_without_a_display(self):
        build = os.path.dirname(os.path.dirname(os.path.abspath(ZORVAN)))
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts",
                              "bus-demo")
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env["ZORVAN_DEMO_SECONDS"] = "1"
        r = subprocess.run([script, build], capture_output=True, text=True, timeout=60, env=env)
        self.assertEqual(r.returncode, 0, r.stderr)
        shown = [l for l in r.stdout.splitlines() if SCREEN.match(l)]
        self.assertGreater(len(shown), 10, r.stdout)
        self.assertIn("The window needs a display", r.stdout)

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
        # Within 25 ms: a loaded machine holds a thread back that long now
        # and then; a replay that loses its spacing is off by far more.
        for i, off in enumerate(offsets):
            self.assertAlmostEqual(times[i] - times[0], off, delta=0.025)

    def test_replay_counts_the_frames_the_adapter_lost(self):
        # Refused (BEL), never answered, or never written because the adapter
        # took no data: each is counted, and the run exits 1.
        log = self.path("six.log")
        write_log(log, 6, 0.001)
        big = self.path("big.log")
        write_log(big, 8000, 0.001)  # more than a pseudo-terminal holds
        cases = [
            (("\r", "\a", ""), False, ["replay", log],
             r"6 frames sent, 2 taken, 2 refused by the adapter, 2 not answered$"),
            (("\r",), True, ["replay", "--speed", "1000", big],
             r"(\d+) frames sent, 0 taken, 0 refused by the adapter, \1 not answered; "
             r"[1-9]\d* not sent: the adapter took no data for 500 ms$"),
        ]
        for answers, stop_reading, args, summary in cases:
            with self.subTest(answers=answers, stop_reading=stop_reading):
                adapter = ScriptedAdapter(answers, stop_reading)
                try:
                    r = zorvan(args[0], "--port", adapter.link, *args[1:])
                finally:
                    adapter.stop()
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertRegex(r.stderr.strip().splitlines()[-1], summary)

    def test_replay_plays_every_format(self):
        self.sim = Simulator(self.dir, "--profile", "quiet")
        src = self.path("src.log")
        sent = [(0.0, "can0", "123#0102"), (0.040, "can1", "12345678#11223344"),
                (0.060, "can0", "7FF#R2"), (0.100, "can1", "005#"), (0.180, "can0", "400#AA")]
        with open(src, "w") as f:
            for off, chan, frame in sent:
                f.write("(%.6f) %s %s\n" % (1700000000.25 + off, chan, frame))
        for ext in ("log", "asc", "blf", "trc", "csv"):
            with self.subTest(ext=ext):
                path = self.path("src." + ext)
                if ext != "log":
                    r = zorvan("convert", src, path)
                    self.assertEqual(r.returncode, 0, r.stderr)
                before = len(self.sim.host_frames())
                r = zorvan("replay", "--port", self.sim.link, path)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn("5 frames sent, 5 taken, 0 refused by the adapter, "
                              "0 not answered", r.stderr)
                self.assertTrue(self.sim.wait_for_host_frames(before + len(sent)))
                got = self.sim.host_frames()[before:]
                self.assertEqual([g[1:] for g in got], [[c, f] for _, c, f in sent])
                # Each format's times read right: the spacing holds (the
                # margin is for a loaded machine; test_replay_keeps_the_spacing
                # holds it closer), and nothing goes out early.
                times = [float(g[0][1:-1]) for g in got]
                for (off, _, _), t in zip(sent, times):
                    self.assertAlmostEqual(t - times[0], off, delta=0.060)
                self.assertGreater(times[-1] - times[0], sent[-1][0] - 0.005)

        # Cut at the end: every whole frame is played, exit 1. Broken in the
        # middle: nothing is sent, exit 2 with the place.
        cut = self.path("cut.asc")
        self.assertEqual(zorvan("convert", src, cut).returncode, 0)
        with open(cut) as f:
            text = f.read()
        with open(cut, "w") as f:
            f.write(text[:text.index(" d 1 AA") + 4])  # "d 1": its byte cut off
        broken = self.path("broken.trc")
        self.assertEqual(zorvan("convert", src, broken).returncode, 0)
        with open(broken) as f:
            lines = f.read().splitlines(True)
        frame_lines = [i for i, l in enumerate(lines) if not l.startswith(";")]
        lines[frame_lines[2]] = lines[frame_lines[2]].replace(" 07FF ", " 07FG ")
        with open(broken, "w") as f:
            f.writelines(lines)
        cases = [(cut, 1, 4, cut + ":"), (broken, 2, 0, broken + ":%d: " % (frame_lines[2] + 1))]
        for path, status, frames_sent, says in cases:
            with self.subTest(path=path):
                before = len(self.sim.host_frames())
                r = zorvan("replay", "--port", self.sim.link, path)
                self.assertEqual(r.returncode, status, r.stderr)
                self.assertIn(says, r.stderr)
                time.sleep(0.1)
                self.assertEqual(len(self.sim.host_frames()) - before, frames_sent)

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

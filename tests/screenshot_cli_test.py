#!/usr/bin/env python3
"""zorvan-screenshot as a process: --help prints the usage and writes
nothing, a mistaken line is refused with the usage on stderr and writes
nothing, and a good line writes a PNG picture.

Usage: screenshot_cli_test.py ZORVAN_SCREENSHOT
"""
import os
import subprocess
import sys
import tempfile
import unittest

SCREENSHOT = None
EXIT_USAGE = 64  # sysexits' EX_USAGE, as zorvan says it
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def run(folder, *args, timeout=60):
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    return subprocess.run([SCREENSHOT, *args], cwd=folder, env=env, capture_output=True,
                          text=True, timeout=timeout)


class ScreenshotLine(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def files(self):
        return sorted(os.listdir(self.folder.name))

    def test_help_prints_the_usage_and_writes_no_file(self):
        for flag in ("--help", "-h"):
            with self.subTest(flag=flag):
                r = run(self.folder.name, flag)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn("Usage: zorvan-screenshot OUT.png", r.stdout)
                self.assertEqual(r.stderr, "")
                self.assertEqual(self.files(), [])

    def test_mistakes_are_refused_with_the_usage(self):
        cases = [
            ((), "missing"),
            (("--bogus",), "unknown option: --bogus"),
            (("shot.png", "--bogus"), "unknown option: --bogus"),
            (("shot.png", "--ms", "abc"), "--ms abc"),
            (("shot.png", "--ms", "-5"), "--ms -5"),
            (("shot.png", "--ms", "3600000"), "--ms 3600000"),
            (("shot.png", "--tab", "plot"), "--tab plot"),
        ]
        for args, reason in cases:
            with self.subTest(args=args):
                r = run(self.folder.name, *args)
                self.assertEqual(r.returncode, EXIT_USAGE, r.stderr)
                self.assertIn(reason, r.stderr)
                self.assertIn("Usage: zorvan-screenshot", r.stderr)
                self.assertEqual(r.stdout, "")
                self.assertEqual(self.files(), [])

    def test_a_good_line_writes_a_picture(self):
        r = run(self.folder.name, "shot.png", "--ms", "0")
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(os.path.join(self.folder.name, "shot.png"), "rb") as f:
            self.assertEqual(f.read(len(PNG_SIGNATURE)), PNG_SIGNATURE)


if __name__ == "__main__":
    SCREENSHOT = sys.argv.pop(1)
    unittest.main()

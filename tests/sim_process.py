"""The stand-alone simulator as a process for the command-line tests: served
on a pseudo-terminal behind a link, every frame the host sent logged."""
import os
import signal
import subprocess
import time


class Simulator:
    def __init__(self, sim, workdir, *args):
        self.link = os.path.join(workdir, "tty")
        self.log = os.path.join(workdir, "host.log")
        self.proc = subprocess.Popen(
            [sim, "--link", self.link, "--log", self.log, *args],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        deadline = time.monotonic() + 10
        while not os.path.exists(self.link):
            if time.monotonic() > deadline or self.proc.poll() is not None:
                raise RuntimeError("the simulator did not start")
            time.sleep(0.01)
        self.proc.stdout.readline()  # the slave's path
        self.proc.stdout.readline()  # "linked as ..."

    def command(self, line, answer):
        """Sends a stdin command; returns the first output line holding answer."""
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        for out in self.proc.stdout:
            if answer in out:
                return out
        raise RuntimeError("the simulator ended before answering %r" % line)

    def host_frames(self):
        """The host frames logged so far, as [time, channel, frame] each."""
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            return [line.split() for line in f if line.endswith("\n")]

    def wait_for_host_frames(self, n, timeout=10):
        deadline = time.monotonic() + timeout
        while len(self.host_frames()) < n and time.monotonic() < deadline:
            time.sleep(0.01)
        return len(self.host_frames()) >= n

    def stop(self):
        """Ends the simulator; returns every host frame it logged."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            self.proc.wait(10)
        self.proc.stdout.close()
        self.proc.stdin.close()
        return self.host_frames()

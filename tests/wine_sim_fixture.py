#!/usr/bin/env python3
"""The Linux side of the Windows serial tests: starts the stand-alone simulator
on a pseudo-terminal and a second pseudo-terminal that nobody reads, and links
them as COM ports of the Wine prefix; stops them again.

Usage: wine_sim_fixture.py start DIR SIM WINEPREFIX
       wine_sim_fixture.py stop DIR WINEPREFIX

DIR receives:
  tty, stall   links to the two pseudo-terminals' slaves
  control      a FIFO: each line written to it is a command to the simulator
  output       what the simulator prints (its answers to the commands)
  host.log     the frames the host sent, candump log format
  pids         the processes to stop
The COM port numbers are SIM_COM and STALL_COM below (the test reads them from
its environment, set where the test is registered).
"""
import os
import pty
import signal
import subprocess
import sys
import time
import tty

SIM_COM = "com7"
STALL_COM = "com18"


def link(path, target):
    if os.path.lexists(path):
        os.unlink(path)
    os.symlink(target, path)


def wait_for(path, proc, what):
    deadline = time.monotonic() + 10
    while not os.path.exists(path):
        if time.monotonic() > deadline or proc.poll() is not None:
            sys.exit("wine_sim_fixture: %s did not start" % what)
        time.sleep(0.01)


def hold_stall_pty(link_path):
    """Child: a raw pseudo-terminal whose master is never read, so that a
    writer on the slave fills its queue and then waits."""
    signal.pthread_sigmask(signal.SIG_BLOCK, [signal.SIGTERM, signal.SIGINT])
    master, slave = pty.openpty()
    tty.setraw(slave)
    link(link_path, os.ttyname(slave))
    os.close(slave)
    signal.sigwait([signal.SIGTERM, signal.SIGINT])
    os.close(master)


def start(folder, sim, prefix):
    stop(folder, prefix)
    os.makedirs(folder, exist_ok=True)
    control = os.path.join(folder, "control")
    if os.path.exists(control):
        os.unlink(control)
    os.mkfifo(control)
    # Read and write: the simulator holds a writer itself, so its standard
    # input never ends when a test's writer closes the FIFO.
    control_fd = os.open(control, os.O_RDWR)
    output = open(os.path.join(folder, "output"), "w")
    sim_proc = subprocess.Popen(
        [sim, "--profile", "demo", "--link", os.path.join(folder, "tty"), "--log",
         os.path.join(folder, "host.log")],
        stdin=control_fd, stdout=output, stderr=subprocess.STDOUT, start_new_session=True)
    os.close(control_fd)
    output.close()
    stall_link = os.path.join(folder, "stall")
    if os.path.lexists(stall_link):
        os.unlink(stall_link)
    # Neither keeps the caller's output open: ctest waits for its end.
    holder = subprocess.Popen([sys.executable, __file__, "hold", stall_link],
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, start_new_session=True)
    with open(os.path.join(folder, "pids"), "w") as f:
        f.write("%d\n%d\n" % (sim_proc.pid, holder.pid))
    wait_for(os.path.join(folder, "tty"), sim_proc, "the simulator")
    wait_for(stall_link, holder, "the unread pseudo-terminal")
    dosdevices = os.path.join(prefix, "dosdevices")
    os.makedirs(dosdevices, exist_ok=True)
    link(os.path.join(dosdevices, SIM_COM), os.path.join(folder, "tty"))
    link(os.path.join(dosdevices, STALL_COM), stall_link)


def stop(folder, prefix):
    pids = os.path.join(folder, "pids")
    if os.path.exists(pids):
        with open(pids) as f:
            for pid in (int(p) for p in f.read().split()):
                try:
                    os.kill(pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        os.unlink(pids)
    for com in (SIM_COM, STALL_COM):
        path = os.path.join(prefix, "dosdevices", com)
        if os.path.islink(path):
            os.unlink(path)


def main():
    verb = sys.argv[1] if len(sys.argv) > 1 else ""
    if verb == "start" and len(sys.argv) == 5:
        start(os.path.abspath(sys.argv[2]), sys.argv[3], sys.argv[4])
    elif verb == "stop" and len(sys.argv) == 4:
        stop(os.path.abspath(sys.argv[2]), sys.argv[3])
    elif verb == "hold" and len(sys.argv) == 3:
        hold_stall_pty(sys.argv[2])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()

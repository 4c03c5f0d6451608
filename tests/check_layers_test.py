#!/usr/bin/env python3
# scripts/check-layers: the checkout passes; small trees with one include
# that points up a layer fail, naming the file and line.
import os
import subprocess
import sys
import tempfile

SCRIPT = os.path.abspath(sys.argv[1])
CHECKOUT = os.path.join(os.path.dirname(SCRIPT), "..")

GOOD = {
    "can/can_msg.h": "#pragma once\n",
    "link/port.h": '#include "can/can_msg.h"\n',
    "monitor/table.h": '#include "link/port.h"\n#include "table_row.h"\n',
    "monitor/panel.cpp": '#include <QWidget>\n#include "widgets/grid.h"\n',
    "widgets/grid.h": "#include <QTableView>\n",
    "app/connection.h": '#include "monitor/table.h"\n',
    "app/window.h": '#include <QWidget>\n#include "monitor/panel.cpp"\n',
    "cli/cmd.cpp": '#include "app/connection.h"\n#include <CLI/CLI.hpp>\n',
    "tests/anything.cpp": '#include "cli/cmd.cpp"\n',
}

# (what, extra files, the fault's file:line)
BAD = [
    ("link uses monitor", {"link/rx.cpp": '\n#include "monitor/table.h"\n'}, "link/rx.cpp:2"),
    ("subsystems are peers", {"transmit/t.cpp": '#include "monitor/table.h"\n'}, "transmit/t.cpp:1"),
    ("widgets below the panels", {"widgets/g.cpp": '#include "monitor/table.h"\n'}, "widgets/g.cpp:1"),
    ("the window is no part of the command line", {"cli/w.cpp": '#include "app/window.h"\n'},
     "cli/w.cpp:1"),
    ("Qt through another header", {"app/shell.h": '#include "widgets/grid.h"\n',
                                   "cli/s.cpp": '#include "app/shell.h"\n'}, "cli/s.cpp:1"),
    ("app does not use cli", {"app/x.cpp": '#include "cli/cmd.cpp"\n'}, "app/x.cpp:1"),
    ("a folder with no layer", {"plots/p.cpp": '#include "can/can_msg.h"\n'}, "plots/"),
]


def run(root):
    return subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True)


def make(root, files):
    for rel, text in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)


failed = []
r = run(CHECKOUT)
if r.returncode != 0:
    failed.append("the checkout: " + r.stderr)
with tempfile.TemporaryDirectory() as d:
    make(d, GOOD)
    r = run(d)
    if r.returncode != 0:
        failed.append("the good tree: " + r.stderr)
for what, extra, where in BAD:
    with tempfile.TemporaryDirectory() as d:
        make(d, {**GOOD, **extra})
        r = run(d)
        if r.returncode != 1 or where not in r.stderr:
            failed.append(f"{what}: status {r.returncode}, expected a fault at {where}:\n{r.stderr}")
for f in failed:
    print(f, file=sys.stderr)
sys.exit(1 if failed else 0)

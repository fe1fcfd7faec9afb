#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Start and close, again and again: Pellisk started on one Xvfb with openbox and closed by the
window manager (WM_DELETE_WINDOW, as the title bar's close button does), in turns in both orders:
Form2 then Form1, and Form1 directly with Form2 still open. Each cycle must end with exit code 0,
nothing on stderr, no window on the window manager's list and no process of the display left.

As a command it prints the figures of a number of cycles and exits 1 if any cycle broke the rule:
  start_close.py [--cycles N]
"""

import argparse
import collections
import sys
import time

import harness
from harness import DesktopError, XSession, wait_for

ORDERS = ("Form2 then Form1", "Form1 directly")
EXIT_LIMIT = 5.0


class Cycle:
    def __init__(self, order):
        self.order = order
        self.code = None
        self.close_seconds = None  # from the request to close Form1 to the process gone
        self.stderr_lines = []
        self.windows_left = []
        self.processes_left = []
        self.problems = []


def run_cycle(session, order, argv=None, exit_limit=EXIT_LIMIT):
    """One start and close; argv runs Pellisk some other way (under a checker, say)."""
    cycle = Cycle(order)
    run = session.program(argv or [harness.program("PELLISK")])
    try:
        windows = session.wait_for_ids(["Form1", "Form2"], exact=True)
        if order == "Form2 then Form1":
            harness.close_by_window_manager(session, windows["Form2"])
            wait_for(lambda: "Form2" not in [t for _, t in session.managed_windows()], "Form2 to go")
            if not run.running():
                cycle.problems.append("closing Form2 ended the program with %s" % run.proc.returncode)
        asked = time.monotonic()
        harness.close_by_window_manager(session, windows["Form1"])
        cycle.code = run.wait(exit_limit)
        if cycle.code is not None:
            cycle.close_seconds = time.monotonic() - asked
    except DesktopError as error:
        cycle.problems.append(str(error))
    finally:
        run.end()
    cycle.stderr_lines = run.stderr_lines()
    cycle.windows_left = harness.wait_until_no_windows(session)
    cycle.processes_left = harness.processes_on_display(session)
    if cycle.code is None:
        if not cycle.problems:
            cycle.problems.append("still running %.0f s after Form1 was closed" % exit_limit)
    elif cycle.code != 0:
        cycle.problems.append("exit code %s" % cycle.code)
    if cycle.stderr_lines:
        cycle.problems.append("stderr: %r" % cycle.stderr_lines)
    if cycle.windows_left:
        cycle.problems.append("windows left: %r" % cycle.windows_left)
    if cycle.processes_left:
        cycle.problems.append("processes left: %r" % cycle.processes_left)
    return cycle


def run_cycles(count):
    with XSession(dpi=96) as session:
        return [run_cycle(session, ORDERS[i % 2]) for i in range(count)]


def figures(cycles, seconds):
    closes = [c.close_seconds for c in cycles if c.close_seconds is not None]
    lines = [
        "start-and-close cycles: %d in %.0f s (%s)" % (
            len(cycles), seconds,
            ", ".join("%d %s" % (n, order) for order, n in collections.Counter(c.order for c in cycles).items())),
        "exit codes: %s" % dict(collections.Counter("hung" if c.code is None else c.code for c in cycles)),
        "cycles with stderr output: %d" % sum(1 for c in cycles if c.stderr_lines),
        "cycles leaving windows: %d, leaving processes: %d" % (
            sum(1 for c in cycles if c.windows_left), sum(1 for c in cycles if c.processes_left)),
        "close of Form1 to process gone: max %.3f s, mean %.3f s" % (
            max(closes) if closes else float("nan"), sum(closes) / len(closes) if closes else float("nan")),
        "failed cycles: %d" % sum(1 for c in cycles if c.problems),
    ]
    return lines


def main():
    parser = argparse.ArgumentParser(description="Start Pellisk and close it, again and again.")
    parser.add_argument("--cycles", type=int, default=500)
    args = parser.parse_args()
    started = time.monotonic()
    cycles = run_cycles(args.cycles)
    for line in figures(cycles, time.monotonic() - started):
        print(line)
    bad = [(i, c) for i, c in enumerate(cycles) if c.problems]
    for i, cycle in bad[:20]:
        print("FAILED cycle %d (%s): %s" % (i, cycle.order, "; ".join(cycle.problems)))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())

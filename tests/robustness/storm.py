#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""A minimise storm: Pellisk on a fresh Xvfb with a window manager (openbox unless told), Form1 minimised and restored 100 times as
fast as the window manager takes the requests (xdotool windowminimize, then wmctrl -a, as a taskbar
button clicked again and again). Once the desktop has settled after the last restore, Form1 and
Form2 must both be on screen and on the window manager's list, and the program must still follow
one more minimise and restore.

As a command it runs the storm a number of times, prints each failure and the figures, and exits 1
if any run failed:
  storm.py [--runs N] [--cycles N] [--wm NAME]
"""

import argparse
import sys
import time

import harness
from harness import DesktopError, XSession, wait_for

SETTLE_LIMIT = 10.0  # seconds the desktop may take to come to rest after the last restore
QUIET = 1.0          # the windows' states unchanged this long: the desktop is at rest


def desktop_state(session, form1, form2):
    return (session.map_state(form1), session.map_state(form2), "Normal" in session.xprop(form1, "WM_STATE"),
            tuple(session.managed_titles()))


def wait_until_settled(session, form1, form2):
    """The desktop's state once Form1 is back and nothing has changed for QUIET seconds; raises
    DesktopError when that takes longer than SETTLE_LIMIT."""
    deadline = time.monotonic() + SETTLE_LIMIT
    wait_for(lambda: session.map_state(form1) == "IsViewable" and "Normal" in session.xprop(form1, "WM_STATE"),
                     "Form1 back after the last restore", SETTLE_LIMIT)
    state, since = desktop_state(session, form1, form2), time.monotonic()
    while time.monotonic() - since < QUIET:
        if time.monotonic() > deadline:
            raise DesktopError("the windows kept changing for %.0f s after the last restore" % SETTLE_LIMIT)
        time.sleep(0.05)
        now = desktop_state(session, form1, form2)
        if now != state:
            state, since = now, time.monotonic()
    return state


def run_storm(session, cycles=100):
    """One storm on the session's display; returns the problems seen, [] for none."""
    problems = []
    run = session.program([harness.program("PELLISK")])
    try:
        windows = session.wait_for_ids(["Form1", "Form2"], exact=True)
        form1, form2 = windows["Form1"], windows["Form2"]
        for _ in range(cycles):
            session.run(["xdotool", "windowminimize", str(form1)])
            session.run(["wmctrl", "-i", "-a", hex(form1)])
        form1_state, form2_state, _, listed = wait_until_settled(session, form1, form2)
        if form2_state != "IsViewable" or listed != ("Form1", "Form2"):
            problems.append("after %d minimise and restore cycles Form1 is back but Form2 is not (Form2 %s, the "
                            "window manager lists %s): the user sees Form1 alone" % (cycles, form2_state, list(listed)))
        if not run.running():
            problems.append("the program ended with %s during the storm" % run.proc.returncode)
            return problems

        # The program's idea of the windows is still the desktop's: minimising hides Form2 with
        # Form1, restoring shows both.
        session.run(["xdotool", "windowminimize", str(form1)])
        wait_for(lambda: session.map_state(form2) == "IsUnMapped" and "Iconic" in session.xprop(form1, "WM_STATE"),
                         "Form1 iconic and Form2 hidden after one more minimise")
        session.run(["wmctrl", "-i", "-a", hex(form1)])
        _, form2_state, _, listed = wait_until_settled(session, form1, form2)
        if form2_state != "IsViewable" or listed != ("Form1", "Form2"):
            problems.append("after one more minimise and restore Form2 is %s, the window manager lists %s"
                            % (form2_state, list(listed)))
        harness.close_by_window_manager(session, form1)
        code = run.wait(5)
        if code != 0:
            problems.append("closing Form1 ended the program with %s" % ("nothing within 5 s" if code is None else code))
        if run.stderr_lines():
            problems.append("stderr: %r" % run.stderr_lines())
    except DesktopError as error:
        problems.append(str(error))
    finally:
        run.end()
    return problems


def main():
    parser = argparse.ArgumentParser(description="Minimise and restore Form1 in storms, again and again.")
    parser.add_argument("--runs", type=int, default=20)
    parser.add_argument("--cycles", type=int, default=100, help="minimise and restore cycles in each storm")
    parser.add_argument("--wm", default="openbox", help="the window manager (openbox, xfwm4, fluxbox, icewm)")
    args = parser.parse_args()
    started = time.monotonic()
    failed = 0
    for i in range(args.runs):
        with XSession(dpi=96, wm=args.wm) as session:
            problems = run_storm(session, args.cycles)
        if problems:
            failed += 1
            print("FAILED run %d: %s" % (i + 1, "; ".join(problems)), flush=True)
    print("minimise storms under %s: %d runs of %d cycles in %.0f s, %d failed" % (
        args.wm, args.runs, args.cycles, time.monotonic() - started, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

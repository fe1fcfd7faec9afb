#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Losing the display: the X server is killed (SIGKILL, as a crash) under a running program at one
of four moments, each on a fresh Xvfb with openbox:

  start    Pellisk, at a random moment of its first 20 ms (connecting, creating the windows): the
           program is stopped there (SIGSTOP), the server is asked which of its windows it has
           made so far, killed, and the program let go on (SIGCONT), as if the server had died
           at that very instruction
  bracket  the fault probe inside Form2's show-time bracket, which it stretches to 500 ms of
           round trips to the server
  quiet    the same, with the bracket stretched to 300 ms of not talking to the server: the
           program next writes to a dead server before it reads from it
  idle     Pellisk with both windows on screen, waiting for input
  box      the fault probe with its message box up

Each run must end with exit code 1 within a second of the kill, with one line on stderr that names
the display (besides the line a message box writes as it comes up): no hang, no signal (which is
what dumps core), nothing else.

As a command it prints the figures of a number of runs and exits 1 if any run broke the rule:
  display_loss.py [--runs-per-moment N] [--moments start,bracket,...] [--seed S]
"""

import argparse
import collections
import random
import signal
import sys
import time

import harness
from harness import XSession

MOMENTS = ("start", "bracket", "quiet", "idle", "box")
EXIT_LIMIT = 1.0   # seconds from the kill to the exit
HANG_LIMIT = 5.0   # a program still running this long after the kill is counted as hung


class Outcome:
    def __init__(self, moment, code, seconds, stderr_lines, display, note="", stage=""):
        self.moment = moment
        self.stage = stage        # for "start": how many of its windows the server had
        self.code = code          # None: hung
        self.seconds = seconds
        self.stderr_lines = stderr_lines
        self.display = display
        self.note = note

    def problems(self):
        found = []
        if self.code is None:
            found.append("still running %.0f s after the kill" % HANG_LIMIT)
        elif self.code != 1:
            found.append("exit code %s%s" % (self.code, " (a signal)" if self.code < 0 else ""))
        if self.code is not None and self.seconds >= EXIT_LIMIT:
            found.append("took %.3f s to exit" % self.seconds)
        if len(self.stderr_lines) != 1:
            found.append("%d lines on stderr: %r" % (len(self.stderr_lines), self.stderr_lines))
        elif self.display not in self.stderr_lines[0]:
            found.append("the message does not name the display %s: %r" % (self.display, self.stderr_lines[0]))
        if self.note:
            found.append(self.note)
        return found

    def kind(self):
        """What the program was doing when it learned of the loss, as its message tells."""
        text = self.stderr_lines[0] if len(self.stderr_lines) == 1 else ""
        if "cannot open display" in text:
            return "not yet connected"
        if "lost the connection" in text:
            return "connection lost"
        return "other message"


def windows_made(session):
    """How many of Form1 and Form2 the server knows of."""
    tree = session.run(["xwininfo", "-root", "-tree"], check=False).stdout
    return sum(1 for title in ('"Form1"', '"Form2"') if title in tree)


def run_once(moment, rng):
    with XSession() as session:
        note = ""
        stage = ""
        if moment == "start":
            run = session.program([harness.program("PELLISK")])
            time.sleep(rng.uniform(0.0, 0.02))
            run.proc.send_signal(signal.SIGSTOP)
            stage = "%d of 2 windows made" % windows_made(session)
        elif moment == "bracket":
            run = session.program([harness.program("PELLISK_FAULT_PROBE"), "stretch=500"])
            run.line_starting("bracket open")
            time.sleep(rng.uniform(0.0, 0.3))
        elif moment == "quiet":
            run = session.program([harness.program("PELLISK_FAULT_PROBE"), "stretch-quiet=300"])
            run.line_starting("bracket open")
            time.sleep(rng.uniform(0.0, 0.1))
        elif moment == "idle":
            run = session.program([harness.program("PELLISK")])
            session.wait_for_ids(["Form1", "Form2"])
            time.sleep(rng.uniform(0.0, 0.2))
        elif moment == "box":
            run = session.program([harness.program("PELLISK_FAULT_PROBE"), "modal-begin"])
            title = run.line_starting("title=")
            box_line = "pellisk_fault_probe: %s: OnModalBegin failed on purpose." % title
            session.wait_for_ids([title])
            time.sleep(rng.uniform(0.0, 0.2))
        else:
            raise ValueError("unknown moment " + moment)
        try:
            if not run.running():
                note = "the program ended (%s) before the server was killed" % run.proc.returncode
            said = []
            while not run.lines.empty():
                said.append(run.lines.get())
            session.kill_server()
            if moment == "start":
                run.proc.send_signal(signal.SIGCONT)
            killed = time.monotonic()
            code = run.wait(HANG_LIMIT)
            seconds = time.monotonic() - killed
            if moment in ("bracket", "quiet") and "bracket closed" in said:
                # The probe says when it leaves the bracket: the kill must have landed inside it.
                note = "the server was killed after the bracket, not inside it"
            lines = run.stderr_lines()
            if moment == "box":
                # The box's own line, written as it came up, is no word about the loss.
                if box_line in lines:
                    lines.remove(box_line)
                else:
                    note = "the box wrote no line on stderr"
            return Outcome(moment, code, seconds, lines, session.display, note, stage)
        finally:
            run.end()


def run_many(moments, runs_per_moment, seed):
    rng = random.Random(seed)
    return [run_once(moment, rng) for moment in moments for _ in range(runs_per_moment)]


def figures(outcomes):
    lines = []
    by_moment = collections.OrderedDict()
    for outcome in outcomes:
        by_moment.setdefault(outcome.moment, []).append(outcome)
    for moment, group in by_moment.items():
        codes = collections.Counter("hung" if o.code is None else o.code for o in group)
        kinds = collections.Counter(o.kind() for o in group)
        stages = collections.Counter(o.stage for o in group if o.stage)
        finished = [o.seconds for o in group if o.code is not None]
        lines.append("%-8s runs %4d  exit codes %s  messages %s  max time to exit %.3f s  failures %d"
                     % (moment, len(group), dict(codes), dict(kinds), max(finished) if finished else float("nan"),
                        sum(1 for o in group if o.problems())))
        if stages:
            lines.append("%-8s killed with %s" % ("", dict(sorted(stages.items()))))
    finished = [o.seconds for o in outcomes if o.code is not None]
    lines.append("all      runs %4d  exit codes %s  max time to exit %.3f s  failures %d"
                 % (len(outcomes), dict(collections.Counter("hung" if o.code is None else o.code for o in outcomes)),
                    max(finished) if finished else float("nan"), sum(1 for o in outcomes if o.problems())))
    return lines


def main():
    parser = argparse.ArgumentParser(description="Kill the X server under Pellisk at random moments.")
    parser.add_argument("--runs-per-moment", type=int, default=25)
    parser.add_argument("--moments", default=",".join(MOMENTS))
    parser.add_argument("--seed", type=int, default=None)
    args = parser.parse_args()
    seed = args.seed if args.seed is not None else random.SystemRandom().randrange(1 << 30)
    moments = [m for m in args.moments.split(",") if m]
    started = time.monotonic()
    outcomes = run_many(moments, args.runs_per_moment, seed)
    print("display loss: seed %d, %.0f s" % (seed, time.monotonic() - started))
    for line in figures(outcomes):
        print(line)
    bad = [o for o in outcomes if o.problems()]
    for outcome in bad:
        print("FAILED %s: %s" % (outcome.moment, "; ".join(outcome.problems())))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())

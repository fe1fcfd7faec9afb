#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The Windows build again and again under Wine, on one private desktop with a window manager and
a Wine server that stays between runs:

- the close path: Pellisk.exe shows Form1 and Form2; Form1 is closed as its title bar's close
  button does it; the program exits 0 and leaves no window behind;
- the start-up exception path: PelliskBrokenForm.exe (the program's entry with a cut second form
  description) shows the "Application Error" box and no form; the box, found by its title, is
  closed; the program exits 1 and leaves no window behind.

  wine_repeat.py [--runs N]      (default 50 runs of each path, in turns)
Environment: WINEPREFIX (made by wine_prefix.py), PELLISK_EXE, BROKEN_FORM_EXE.
Prints the figures of each path and every failed run; exits 1 if any run failed.
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

from wine_desktop import WAIT, Desktop

BOX = "Application Error"


class Failed(Exception):
    pass


def expect_windows(desktop, titles, what):
    listed = sorted(desktop.windows())
    if listed != sorted(titles):
        raise Failed(f"{what}: the desktop lists {listed}, not {sorted(titles)}")


class Run:
    """One program under Wine. Its output goes to a file, not a pipe: Wine's helper processes,
    started by the first program of a session, inherit it and outlive the program while the
    server stays, so a pipe would never be seen closed."""

    def __init__(self, desktop, exe):
        self.output = tempfile.TemporaryFile(mode="w+")
        self.process = subprocess.Popen(["wine", exe], env=desktop.env, stdout=self.output, stderr=subprocess.STDOUT)

    def running(self):
        return self.process.poll() is None

    def finish(self, code):
        try:
            returned = self.process.wait(timeout=WAIT)
        except subprocess.TimeoutExpired:
            raise Failed(f"still running {WAIT:.0f} s after its last window was closed")
        if returned != code:
            self.output.seek(0)
            raise Failed(f"exit code {returned}, not {code}; output: {self.output.read().strip()[-300:]!r}")

    def end(self):
        if self.running():
            self.process.kill()
            self.process.wait()
        self.output.close()


def close_path(desktop, exe):
    """Start, both forms up, close Form1: exit 0. Returns the seconds to both forms and to the exit."""
    started = time.monotonic()
    run = Run(desktop, exe)
    try:
        windows = desktop.wait_for_windows("Form1", "Form2")
        shown = time.monotonic() - started
        expect_windows(desktop, ["Form1", "Form2"], "with both forms up")
        desktop.close(windows["Form1"])
        run.finish(0)
        ended = time.monotonic() - started
        desktop.wait_for(lambda: not desktop.windows(), "no window left", timeout=10)
        return shown, ended
    finally:
        run.end()


def exception_path(desktop, exe):
    """Start with an unreadable form: the box and no form; close the box: exit 1. Returns the
    seconds to the box and to the exit."""
    started = time.monotonic()
    run = Run(desktop, exe)
    try:
        box = desktop.wait_for_windows(BOX)[BOX]
        shown = time.monotonic() - started
        expect_windows(desktop, [BOX], "with the box up")
        if not run.running():
            raise Failed(f"ended with {run.process.returncode} before its box was dismissed")
        desktop.close(box)
        run.finish(1)
        ended = time.monotonic() - started
        desktop.wait_for(lambda: not desktop.windows(), "no window left", timeout=10)
        return shown, ended
    finally:
        run.end()


def keep_server(desktop):
    """Starts the prefix's server to stay after its last client, as it does for a user who starts
    programs one after another, instead of ending 3 s later. It runs on in the background, so its
    output must not be a pipe that someone waits to see closed."""
    subprocess.run(["wineserver", "-p"], env=desktop.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   timeout=WAIT, check=True)


class Path:
    def __init__(self, name, shown_what, run, exe):
        self.name, self.shown_what, self.run, self.exe = name, shown_what, run, exe
        self.shown, self.ended, self.failures = [], [], []

    def once(self, desktop, number):
        try:
            shown, ended = self.run(desktop, self.exe)
            self.shown.append(shown)
            self.ended.append(ended)
        except (Failed, AssertionError, subprocess.SubprocessError, OSError) as e:
            self.failures.append(f"run {number}: {e}")
            # Start the next run from a clean slate: whatever the failed run left is ended with
            # the prefix's server.
            desktop.run(["wineserver", "-k"], check=False)
            keep_server(desktop)

    def report(self, runs):
        print(f"{self.name}: {runs - len(self.failures)} of {runs} runs held")
        if self.shown:
            print(f"  seconds to {self.shown_what}: median {statistics.median(self.shown):.2f}, max {max(self.shown):.2f}")
            print(f"  seconds from start to exit: median {statistics.median(self.ended):.2f}, max {max(self.ended):.2f}")
        for failure in self.failures:
            print(f"  FAILED {failure}")


def program(variable):
    path = os.environ[variable]
    if not os.path.isfile(path):
        sys.exit(f"{variable}: {path} is not built (cmake --build --preset win32)")
    return path


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=50)
    runs = parser.parse_args().runs
    paths = [Path("close path (Pellisk.exe, close Form1, exit 0)", "Form1 and Form2", close_path, program("PELLISK_EXE")),
             Path("start-up exception path (PelliskBrokenForm.exe, \"Application Error\" dismissed, exit 1)",
                  "the box", exception_path, program("BROKEN_FORM_EXE"))]
    with Desktop(os.environ["WINEPREFIX"]) as desktop:
        keep_server(desktop)
        for number in range(1, runs + 1):
            for path in paths:
                path.once(desktop, number)
    for path in paths:
        path.report(runs)
    return 1 if any(path.failures for path in paths) else 0


if __name__ == "__main__":
    sys.exit(main())

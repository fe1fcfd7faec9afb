#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""A storm of output scale changes under sway headless, with Form1 tiled over a 1600x1000 output:
prints the peak of the machine's shared memory above where it stood before (the window buffers the
program hands the compositor), and how long after the last change the program takes to end once
Form1 is closed. Figures only; nothing is judged.
  scale_storm.py PELLISK [--changes N] [--runs N]"""

import argparse
import os
import statistics
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests"))
import desktops  # noqa: E402
from desktops.process import wait_for  # noqa: E402


def shmem_kb():
    with open("/proc/meminfo") as meminfo:
        for line in meminfo:
            if line.startswith("Shmem:"):
                return int(line.split()[1])
    return 0


def one_storm(program, changes):
    with desktops.session("sway") as sway:
        proc = sway.popen([program], stdout=None, stderr=None)
        try:
            sway.wait_for_windows(["Form1", "Form2"])
            wait_for(lambda: sway.view("Form1")["window_rect"]["width"] > 635, "Form1 tiled")
            time.sleep(0.3)
            base = shmem_kb()
            peak = [base]
            stop = threading.Event()

            def sample():
                while not stop.is_set():
                    peak[0] = max(peak[0], shmem_kb())
                    time.sleep(0.002)
            sampler = threading.Thread(target=sample)
            sampler.start()
            scales = [4, 1, 3, 2]
            for i in range(changes):
                sway.swaymsg("output", "HEADLESS-1", "scale", str(scales[i % len(scales)]))
            sway.close("Form1")
            ended = time.monotonic()
            proc.wait(timeout=120)
            closed = time.monotonic() - ended
            time.sleep(0.2)
            stop.set()
            sampler.join()
            return (peak[0] - base) / 1024.0, closed, proc.returncode
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("program")
    parser.add_argument("--changes", type=int, default=150)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    results = [one_storm(args.program, args.changes) for _ in range(args.runs)]
    peaks = [r[0] for r in results]
    closes = [r[1] for r in results]
    print("%d scale changes between 1 and 4, Form1 tiled on 1600x1000, %d runs (load %s):" % (
        args.changes, args.runs, " ".join(open("/proc/loadavg").read().split()[:3])))
    print("  peak shared memory above the start: median %.1f MB (min %.1f, max %.1f)" % (
        statistics.median(peaks), min(peaks), max(peaks)))
    print("  close to exit after the last change: median %.3f s (min %.3f, max %.3f)" % (
        statistics.median(closes), min(closes), max(closes)))
    print("  exit codes: %s" % ", ".join(str(r[2]) for r in results))


if __name__ == "__main__":
    main()
